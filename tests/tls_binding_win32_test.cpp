// The Schannel provider binds secur32 (or sspicli) and crypt32 at run time, or is not available.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/detail.h"
#include "inetcall.h"
#include "support.h"
#include "tls/schannel.h"
#include "tls/tls.h"

namespace {

// What a row takes away: modules that do not load, a function that a module lacks.
struct Missing {
    const char *what;
    std::vector<std::string> modules;
    const char *function;
    bool available;
    const char *bound;  // the security library that the binding took, when available
};

std::vector<std::string> g_missingModules;
const char *g_missingFunction = nullptr;
std::vector<std::string> g_loads;

class TlsBinding : public ::testing::TestWithParam<Missing> {
protected:
    void SetUp() override {
        ResetTlsBindingForTest();
        g_missingModules = GetParam().modules;
        g_missingFunction = GetParam().function;
        g_loads.clear();
        InetSystem.loadModule = [](const char *name) -> platform::Module {
            g_loads.push_back(name);
            for (const std::string &gone : g_missingModules)
                if (gone == name) return nullptr;
            return platform::LoadModule(name);
        };
        InetSystem.findFunction = [](platform::Module module, const char *name) -> void * {
            if (g_missingFunction && std::strcmp(name, g_missingFunction) == 0) return nullptr;
            return platform::FindFunction(module, name);
        };
    }
    void TearDown() override {
        RestoreSystemTable();
        ResetTlsBindingForTest();
    }
    test::SystemOverride restore;
};

TEST_P(TlsBinding, IsAvailableOnlyWithEveryFunction) {
    const Missing &row = GetParam();
    EXPECT_EQ(TlsAvailable(), row.available);
    if (row.bound) {
        EXPECT_EQ(std::count(g_loads.begin(), g_loads.end(), row.bound), 1);
    }
    if (!row.available) {
        TlsStream *stream = reinterpret_cast<TlsStream *>(&g_loads);
        TlsSettings settings;
        EXPECT_EQ(TlsHandshake(ws::kInvalidSocket, settings, 1000, &stream), InetErrTlsUnavailable);
        EXPECT_EQ(stream, nullptr);
        EXPECT_NE(std::string(ErrorDetail()), "");
    }
    // Once the system is whole again, the next call binds.
    RestoreSystemTable();
    EXPECT_TRUE(TlsAvailable());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsBinding,
    ::testing::Values(Missing{"whole", {}, nullptr, true, "secur32.dll"},
                      Missing{"sspicli in place of secur32", {"secur32.dll"}, nullptr, true, "sspicli.dll"},
                      Missing{"no security library", {"secur32.dll", "sspicli.dll"}, nullptr, false, nullptr},
                      Missing{"no crypt32", {"crypt32.dll"}, nullptr, false, nullptr},
                      Missing{"no DecryptMessage", {}, "DecryptMessage", false, nullptr},
                      Missing{"no CertGetCertificateChain", {}, "CertGetCertificateChain", false, nullptr}),
    [](const ::testing::TestParamInfo<Missing> &info) {
        std::string name;
        for (const char *c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(TlsBindingOnce, LoadsEachModuleOnceForManyCalls) {
    test::SystemOverride restore;
    ResetTlsBindingForTest();
    g_loads.clear();
    InetSystem.loadModule = [](const char *name) -> platform::Module {
        g_loads.push_back(name);
        return platform::LoadModule(name);
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(TlsAvailable());
    EXPECT_EQ(g_loads, (std::vector<std::string>{"secur32.dll", "crypt32.dll"}));
    RestoreSystemTable();
}

}  // namespace
