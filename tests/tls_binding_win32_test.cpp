// The Schannel provider binds secur32 (or sspicli) and crypt32 at run time, or is not available; it
// asks for SCH_CREDENTIALS first and falls back to SCHANNEL_CRED where the system refuses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/detail.h"
#include "inetcall.h"
#include "platform/platform.h"
#include "support.h"
#include "tls/schannel.h"
#include "tls/tls.h"

namespace {

// What a row takes away: modules that do not load, a function that a module lacks.
struct Missing {
    // The generator below makes the test name from this text, so it must stay unique after
    // everything but letters and digits has become an underscore.
    const char *what;
    std::vector<std::string> modules;
    // Null when the row takes no function away; the fake lookup tests for that before it compares
    // names.
    const char *function;
    bool available;
    const char *bound;  // the security library that the binding took, when available
};

// The fakes are lambdas without captures, so what they read and what they record has to live in
// globals.
std::vector<std::string> g_missingModules;
const char *g_missingFunction = nullptr;
std::vector<std::string> g_loads;

class TlsBinding : public ::testing::TestWithParam<Missing> {
protected:
    void SetUp() override {
        // A binding is kept from call to call, so one made by an earlier test would hide what this
        // row takes away.
        ResetTlsBindingForTest();
        g_missingModules = GetParam().modules;
        g_missingFunction = GetParam().function;
        g_loads.clear();
        InetSystem.loadModule = [](const char *name) -> platform::Module {
            // The name is noted before the check, so loads that fail are listed too.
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
        // The table is restored first, then the binding made through the fakes is dropped, so that
        // the next test binds through the real functions.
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
        // The address is only a non-null marker and is not used as a stream; it lets the check
        // below prove that a failed handshake stores null.
        TlsStream *stream = reinterpret_cast<TlsStream *>(&g_loads);
        TlsSettings settings;
        EXPECT_EQ(TlsHandshake(ws::kInvalidSocket, settings, 1000, &stream), InetErrTlsUnavailable);
        EXPECT_EQ(stream, nullptr);
        EXPECT_NE(std::string(ErrorDetail()), "");
    }
    // Once the system is whole again, the next call binds.
    RestoreSystemTable();
    // No reset comes in between, so this also shows that a failed binding is not remembered.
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
        // The cast keeps isalnum defined for negative char values. The row "no crypt32" gives the
        // name no_crypt32, as GoogleTest accepts no spaces there.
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
    // Three calls leave one load of each module, in the order of binding. sspicli.dll is absent
    // because it is tried only when secur32.dll does not load.
    EXPECT_EQ(g_loads, (std::vector<std::string>{"secur32.dll", "crypt32.dll"}));
    RestoreSystemTable();
}

// AcquireCredentialsHandleA as the x64 ABI passes it; the fake refuses the credential versions
// in g_refusedVersions and hands the others to the system's function.
using AcquireFn = long (*)(const char *, const char *, unsigned long, void *, void *, void *, void *, void *,
                           void *);
AcquireFn g_realAcquire = nullptr;
std::vector<unsigned long> g_refusedVersions;
std::vector<unsigned long> g_askedVersions;

long FakeAcquire(const char *principal, const char *package, unsigned long use, void *logonId, void *authData,
                 void *getKey, void *getKeyArgument, void *credentials, void *expiry) {
    unsigned long version = *static_cast<const uint32_t *>(authData);  // dwVersion leads both layouts
    // Noted before the refusal, so that the list shows each attempt in order, the refused ones
    // included.
    g_askedVersions.push_back(version);
    if (std::count(g_refusedVersions.begin(), g_refusedVersions.end(), version)) {
        // A long has 32 bits on Windows, so the cast gives a negative number, which is how a
        // SECURITY_STATUS tells failure.
        return static_cast<long>(0x8009030DL);  // SEC_E_UNKNOWN_CREDENTIALS
    }
    return g_realAcquire(principal, package, use, logonId, authData, getKey, getKeyArgument, credentials, expiry);
}

TEST(TlsCredentials, FallBackToTheOlderLayoutWhereTheNewerIsRefused) {
    // These are the dwVersion values that tell the two credential layouts apart in FakeAcquire.
    constexpr unsigned long kSchannelCred = 4, kSchCredentials = 5;
    const struct {
        const char *what;
        std::vector<unsigned long> refused;
        std::vector<unsigned long> asked;
        int result;  // over a socket that is no socket: the hello cannot be sent
    } cases[] = {
        {"SCH_CREDENTIALS taken", {}, {kSchCredentials}, InetErrSocket},
        {"SCH_CREDENTIALS refused", {kSchCredentials}, {kSchCredentials, kSchannelCred}, InetErrSocket},
        {"both refused", {kSchCredentials, kSchannelCred}, {kSchCredentials, kSchannelCred}, InetErrTlsUnavailable},
    };
    // In the first two rows one layout is accepted, so the handshake gets as far as the invalid
    // socket and fails there. With both refused it has no credentials and reports TLS as
    // unavailable.
    for (const auto &c : cases) {
        test::SystemOverride restore;
        ResetTlsBindingForTest();
        // Looked up through the platform layer and not through InetSystem, so the fake gets the
        // system's function and can never be handed itself.
        g_realAcquire = reinterpret_cast<AcquireFn>(
            platform::FindFunction(platform::LoadModule("secur32.dll"), "AcquireCredentialsHandleA"));
        ASSERT_NE(g_realAcquire, nullptr);
        // The binding was reset above, so the handshake looks its functions up again and picks up
        // the fake for this one name.
        InetSystem.findFunction = [](platform::Module module, const char *name) -> void * {
            if (std::strcmp(name, "AcquireCredentialsHandleA") == 0) return reinterpret_cast<void *>(&FakeAcquire);
            return platform::FindFunction(module, name);
        };
        g_refusedVersions = c.refused;
        g_askedVersions.clear();
        TlsSettings settings;
        settings.serverName = "localhost";
        TlsStream *stream = nullptr;
        EXPECT_EQ(TlsHandshake(ws::kInvalidSocket, settings, 1000, &stream), c.result) << c.what << ": " << ErrorDetail();
        EXPECT_EQ(stream, nullptr) << c.what;
        EXPECT_EQ(g_askedVersions, c.asked) << c.what;
        RestoreSystemTable();
        // Without this, later tests would go on calling FakeAcquire through the pointer bound
        // here.
        ResetTlsBindingForTest();
    }
}

}  // namespace
