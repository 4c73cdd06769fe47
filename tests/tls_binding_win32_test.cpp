// The Schannel provider binds secur32 (or sspicli) and crypt32 at run time, or is not available; it
// asks for SCH_CREDENTIALS first and falls back to SCHANNEL_CRED where the system refuses them or
// does not keep their limits.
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
    // This text also becomes part of the gtest name, with each character that is no letter or
    // digit turned into an underscore, so "no crypt32" runs as no_crypt32. Two rows must still
    // differ after that change, since gtest wants parameter names to be unique.
    const char *what;
    std::vector<std::string> modules;
    // Null when the row takes no function away; the findFunction hook tests for that before it
    // compares names.
    const char *function;
    bool available;
    const char *bound;  // the security library that the binding took, when available
};

// The hooks below are lambdas without captures, so a row's losses reach them, and the load
// attempts come back, through these file-level variables. Each test that uses them has to set them
// before the first call that binds.
std::vector<std::string> g_missingModules;
const char *g_missingFunction = nullptr;
std::vector<std::string> g_loads;

class TlsBinding : public ::testing::TestWithParam<Missing> {
protected:
    // The binding outlives a single call, as the loads-once test below shows. Without the reset, a
    // binding left by an earlier test would answer TlsAvailable and the hooks would not be asked
    // at all.
    void SetUp() override {
        ResetTlsBindingForTest();
        g_missingModules = GetParam().modules;
        g_missingFunction = GetParam().function;
        g_loads.clear();
        InetSystem.loadModule = [](const char *name) -> platform::Module {
            // Recorded before the refusal is decided, so g_loads lists attempts and not successes:
            // a module that the row takes away still shows up here.
            g_loads.push_back(name);
            for (const std::string &gone : g_missingModules)
                if (gone == name) return nullptr;
            return platform::LoadModule(name);
        };
        // The module is not looked at, so a function named by the row is missing wherever the
        // provider looks for it. All other names go to the platform's own lookup.
        InetSystem.findFunction = [](platform::Module module, const char *name) -> void * {
            if (g_missingFunction && std::strcmp(name, g_missingFunction) == 0) return nullptr;
            return platform::FindFunction(module, name);
        };
    }
    // The system table goes back before the binding is dropped, so whatever binds next finds the
    // real loader and not a hook that still reads this row's variables.
    void TearDown() override {
        RestoreSystemTable();
        ResetTlsBindingForTest();
    }
    test::SystemOverride restore;
};

TEST_P(TlsBinding, IsAvailableOnlyWithEveryFunction) {
    const Missing &row = GetParam();
    EXPECT_EQ(TlsAvailable(), row.available);
    // Only the rows that end up available name a library. A count of exactly one shows that the
    // library was reached, and that it was not loaded again for a second group of functions.
    if (row.bound) {
        EXPECT_EQ(std::count(g_loads.begin(), g_loads.end(), row.bound), 1);
    }
    if (!row.available) {
        // An address that is not null and is no stream: the check for nullptr below then proves
        // that the refused handshake wrote to the out parameter. A pointer that began as null
        // would pass even if it were left alone.
        TlsStream *stream = reinterpret_cast<TlsStream *>(&g_loads);
        TlsSettings settings;
        // The socket is invalid on purpose. With a bound provider such a handshake ends in
        // InetErrSocket, as the credentials test below expects, so this result shows that the
        // provider is checked before the socket is used.
        EXPECT_EQ(TlsHandshake(ws::kInvalidSocket, settings, 1000, &stream), InetErrTlsUnavailable);
        EXPECT_EQ(stream, nullptr);
        EXPECT_NE(std::string(ErrorDetail()), "");
    }
    // Once the system is whole again, the next call binds.
    RestoreSystemTable();
    // No reset comes in between, so for the rows that failed this shows that a failed binding is
    // not remembered. A row that did bind is merely asked a second time.
    EXPECT_TRUE(TlsAvailable());
}

// The second and third rows belong together: losing secur32 alone is made good by sspicli, losing
// both is not. The crypt32 row has no such substitute, and one missing function is enough to give
// up the whole provider.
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
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        for (const char *c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// Every call that needs the provider says the same when it cannot be bound: the open's check,
// the CA file's check and the handshake, each before anything else (the CA file is never opened).
TEST(TlsBindingMissing, EveryCallGivesOneDetail) {
    test::SystemOverride restore;
    ResetTlsBindingForTest();
    // Only crypt32 is withheld while the security library still loads. The expected text names
    // both libraries all the same, so the detail does not depend on which of them failed.
    InetSystem.loadModule = [](const char *name) -> platform::Module {
        return std::strcmp(name, "crypt32.dll") == 0 ? nullptr : platform::LoadModule(name);
    };
    const std::string expected = "TLS is not available on this system: secur32.dll or crypt32.dll cannot be bound";
    // Static, so that the lambda of the handshake row can use it without a capture; a lambda with
    // a capture would not convert to the plain function pointer in run.
    static TlsStream *s_stream;
    const struct {
        const char *call;
        int (*run)();
    } rows[] = {
        {"TlsReadyToConnect, explicit", [] { return TlsReadyToConnect(InetTlsExplicit, "no-such-ca.pem"); }},
        {"TlsReadyToConnect, implicit", [] { return TlsReadyToConnect(InetTlsImplicit, nullptr); }},
        {"TlsCheckCaFile", [] { return TlsCheckCaFile("no-such-ca.pem"); }},
        {"TlsHandshake", [] {
             TlsSettings settings;
             settings.serverName = "localhost";
             return TlsHandshake(ws::kInvalidSocket, settings, 1000, &s_stream);
         }},
    };
    for (const auto &row : rows) {
        ClearErrorDetail();
        // Set to a non-null value before each row. Only the handshake row passes it on, and that
        // row is the last, so the check after the loop sees what the handshake wrote.
        s_stream = reinterpret_cast<TlsStream *>(&s_stream);
        EXPECT_EQ(row.run(), InetErrTlsUnavailable) << row.call;
        EXPECT_EQ(ErrorDetail(), expected) << row.call;
    }
    EXPECT_EQ(s_stream, nullptr);
    RestoreSystemTable();
    ResetTlsBindingForTest();
}

TEST(TlsBindingOnce, LoadsEachModuleOnceForManyCalls) {
    test::SystemOverride restore;
    ResetTlsBindingForTest();
    g_loads.clear();
    InetSystem.loadModule = [](const char *name) -> platform::Module {
        g_loads.push_back(name);
        return platform::LoadModule(name);
    };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(TlsAvailable());
    // Three calls leave two entries. The order counts too: the security library comes first, and
    // sspicli is absent because it is tried only when secur32 does not load.
    EXPECT_EQ(g_loads, (std::vector<std::string>{"secur32.dll", "crypt32.dll"}));
    RestoreSystemTable();
}

// AcquireCredentialsHandleA as the x64 ABI passes it; the fake refuses the credential versions
// in g_refusedVersions and hands the others to the system's function.
using AcquireFn = long (*)(const char *, const char *, unsigned long, void *, void *, void *, void *, void *,
                           void *);
// Has to be set before a handshake runs with the fake installed, because FakeAcquire calls through
// it without a check for each version it does not refuse.
AcquireFn g_realAcquire = nullptr;
std::vector<unsigned long> g_refusedVersions;
std::vector<unsigned long> g_askedVersions;

long FakeAcquire(const char *principal, const char *package, unsigned long use, void *logonId, void *authData,
                 void *getKey, void *getKeyArgument, void *credentials, void *expiry) {
    unsigned long version = *static_cast<const uint32_t *>(authData);  // dwVersion leads both layouts
    // Noted before the refusal, so the list holds the refused versions as well, in the order in
    // which the provider tried them.
    g_askedVersions.push_back(version);
    if (std::count(g_refusedVersions.begin(), g_refusedVersions.end(), version)) {
        // A long has 32 bits on Windows, so the cast turns this code into a negative number, the
        // form in which SSPI functions return their errors.
        return static_cast<long>(0x8009030DL);  // SEC_E_UNKNOWN_CREDENTIALS
    }
    return g_realAcquire(principal, package, use, logonId, authData, getKey, getKeyArgument, credentials, expiry);
}

// QueryCredentialsAttributesA as the x64 ABI passes it; the fake answers SECPKG_ATTR_SUPPORTED_PROTOCOLS
// with g_protocols, or fails when g_queryFails.
using QueryFn = long (*)(void *, unsigned long, void *);
unsigned long g_protocols = 0;
bool g_queryFails = false;

// Stands in for the system's function completely: the credentials are ignored, and the answer is
// whatever the case put into g_protocols. A question about another attribute fails just as
// g_queryFails does.
long FakeQuery(void *, unsigned long attribute, void *buffer) {
    constexpr unsigned long kSupportedProtocols = 0x58;
    if (g_queryFails || attribute != kSupportedProtocols) return static_cast<long>(0x80090302L);  // unsupported
    *static_cast<uint32_t *>(buffer) = static_cast<uint32_t>(g_protocols);
    return 0;
}

// Each case lets the handshake run until it has to send over an invalid socket. InetErrSocket
// therefore means that some credentials were accepted, and InetErrTlsUnavailable that none were;
// g_askedVersions tells which layouts were tried on the way.
TEST(TlsCredentials, FallBackToTheOlderLayoutWhereTheNewerIsRefusedOrItsLimitsAreNotKept) {
    constexpr unsigned long kSchannelCred = 4, kSchCredentials = 5;
    // The masks come to 0x2800 and 0xA80. The second holds 0x280 below TLS 1.2, and those bits are
    // what sends the wine 8 case from layout 5 on to layout 4.
    constexpr unsigned long kTls12And13 = 0x800 | 0x2000, kTls10To12 = 0x80 | 0x200 | 0x800;
    const struct {
        const char *what;
        std::vector<unsigned long> refused;
        unsigned long protocols;  // what the credentials say they enable
        // A failing query does not count against the credentials: that case expects layout 5
        // alone, with no second attempt.
        bool queryFails;
        std::vector<unsigned long> asked;
        int result;  // over a socket that is no socket: the hello cannot be sent
    } cases[] = {
        {"SCH_CREDENTIALS taken and kept", {}, kTls12And13, false, {kSchCredentials}, InetErrSocket},
        {"SCH_CREDENTIALS taken, TLS 1.2 only", {}, 0x800, false, {kSchCredentials}, InetErrSocket},
        {"SCH_CREDENTIALS taken, the credentials not asked", {}, 0, true, {kSchCredentials}, InetErrSocket},
        {"SCH_CREDENTIALS taken with older versions (wine 8)", {}, kTls10To12, false,
         {kSchCredentials, kSchannelCred}, InetErrSocket},
        {"SCH_CREDENTIALS refused", {kSchCredentials}, kTls12And13, false, {kSchCredentials, kSchannelCred},
         InetErrSocket},
        {"both refused", {kSchCredentials, kSchannelCred}, kTls12And13, false, {kSchCredentials, kSchannelCred},
         InetErrTlsUnavailable},
    };
    for (const auto &c : cases) {
        test::SystemOverride restore;
        ResetTlsBindingForTest();
        // Looked up through platform directly and not through InetSystem, so the pointer is the
        // system's function whatever hooks the table holds.
        g_realAcquire = reinterpret_cast<AcquireFn>(
            platform::FindFunction(platform::LoadModule("secur32.dll"), "AcquireCredentialsHandleA"));
        ASSERT_NE(g_realAcquire, nullptr);
        InetSystem.findFunction = [](platform::Module module, const char *name) -> void * {
            if (std::strcmp(name, "AcquireCredentialsHandleA") == 0) return reinterpret_cast<void *>(&FakeAcquire);
            if (std::strcmp(name, "QueryCredentialsAttributesA") == 0) return reinterpret_cast<void *>(&FakeQuery);
            return platform::FindFunction(module, name);
        };
        // The fakes read these during the handshake, so they are filled in first. The asked
        // versions are cleared for each case, or the list would still hold those of the case
        // before.
        g_refusedVersions = c.refused;
        g_protocols = c.protocols;
        g_queryFails = c.queryFails;
        g_askedVersions.clear();
        TlsSettings settings;
        settings.serverName = "localhost";
        TlsStream *stream = nullptr;
        EXPECT_EQ(TlsHandshake(ws::kInvalidSocket, settings, 1000, &stream), c.result) << c.what << ": " << ErrorDetail();
        EXPECT_EQ(stream, nullptr) << c.what;
        EXPECT_EQ(g_askedVersions, c.asked) << c.what;
        RestoreSystemTable();
        ResetTlsBindingForTest();
    }
}

// The system's own Schannel: whichever layout it keeps, the credentials enable nothing below TLS 1.2.
TEST(TlsCredentials, TheSystemsCredentialsEnableNothingBelowTls12) {
    test::SystemOverride restore;
    ResetTlsBindingForTest();
    g_realAcquire = reinterpret_cast<AcquireFn>(
        platform::FindFunction(platform::LoadModule("secur32.dll"), "AcquireCredentialsHandleA"));
    auto realQuery = reinterpret_cast<QueryFn>(
        platform::FindFunction(platform::LoadModule("secur32.dll"), "QueryCredentialsAttributesA"));
    ASSERT_NE(g_realAcquire, nullptr);
    ASSERT_NE(realQuery, nullptr);
    // The credentials the provider made last, caught on their way out.
    static void *g_made = nullptr;
    // Room for a credentials handle on x64, which is two values of pointer size. It is static
    // because the fake that fills it has no captures.
    static unsigned char g_handle[16];
    InetSystem.findFunction = [](platform::Module module, const char *name) -> void * {
        if (std::strcmp(name, "AcquireCredentialsHandleA") == 0)
            return reinterpret_cast<void *>(+[](const char *principal, const char *package, unsigned long use,
                                                void *logonId, void *authData, void *getKey, void *getKeyArgument,
                                                void *credentials, void *expiry) -> long {
                long status = g_realAcquire(principal, package, use, logonId, authData, getKey, getKeyArgument,
                                            credentials, expiry);
                // The handle is copied by value, which works only as long as the credentials
                // behind it live; that is why FreeCredentialsHandle is replaced below. When the
                // provider falls back to the older layout, the later handle overwrites the first,
                // so the question goes to the credentials it kept.
                if (status == 0) std::memcpy(g_handle, credentials, sizeof g_handle);
                g_made = status == 0 ? g_handle : nullptr;
                return status;
            });
        if (std::strcmp(name, "FreeCredentialsHandle") == 0)
            return reinterpret_cast<void *>(+[](void *) -> long { return 0; });  // kept for the question below
        return platform::FindFunction(module, name);
    };
    TlsSettings settings;
    settings.serverName = "localhost";
    TlsStream *stream = nullptr;
    // The handshake is expected to fail at the socket. By then the credentials have been made and
    // caught, and no server is needed.
    EXPECT_EQ(TlsHandshake(ws::kInvalidSocket, settings, 1000, &stream), InetErrSocket) << ErrorDetail();
    ASSERT_NE(g_made, nullptr);
    uint32_t protocols = 0;
    ASSERT_EQ(realQuery(g_made, 0x58, &protocols), 0);
    // The client protocols are the odd bits; TLS 1.2 is 0x800, TLS 1.3 0x2000.
    EXPECT_EQ(protocols & 0xAAAAu & ~(0x800u | 0x2000u), 0u) << std::hex << protocols;
    // Rules out an empty mask, which would pass the check above. That check in numbers: 0xA80 (TLS
    // 1.0 to 1.2) leaves 0x280 once 0x2800 is masked out and so fails, while 0x2800 leaves 0.
    EXPECT_NE(protocols & (0x800u | 0x2000u), 0u) << std::hex << protocols;
    RestoreSystemTable();
    ResetTlsBindingForTest();
}

}  // namespace
