// The endpoint reader of the extension opens: host forms, the port by one rule for every protocol
// and TLS mode, the TLS settings, and the one wording of its refusals.
#include <gtest/gtest.h>

#include <string>

#include "core/detail.h"
#include "net/endpoint.h"
#include "support.h"

namespace {

constexpr EndpointService kWithTls{"FTP", "host", 21, 990};
constexpr EndpointService kWithoutTls{"Telnet", "host", 23, 0};

InetOptions Options(int tls = InetTlsNone, int port = 0) {
    InetOptions options{};
    options.size = sizeof options;
    options.tls = tls;
    options.port = port;
    return options;
}

TEST(Endpoint, HostFormsAndThePortRule) {
    const struct {
        const char *text;
        int tls;
        int optionsPort;
        const char *host;
        int port;
    } cases[] = {
        {"files.example", InetTlsNone, 0, "files.example", 21},
        {"files.example", InetTlsExplicit, 0, "files.example", 21},
        {"files.example", InetTlsImplicit, 0, "files.example", 990},
        {"files.example:2121", InetTlsImplicit, 0, "files.example", 2121},  // the host's port before the default
        {"files.example:2121", InetTlsNone, 99, "files.example", 99},       // the options' port before the host's
        {"192.0.2.1:65535", InetTlsNone, 0, "192.0.2.1", 65535},
        {"[2001:db8::1]:8021", InetTlsNone, 0, "2001:db8::1", 8021},
        {"[::1]", InetTlsImplicit, 0, "::1", 990},
        {"::1", InetTlsNone, 0, "::1", 21},  // two colons: all of it is the host
        {"fe80::1:21", InetTlsNone, 0, "fe80::1:21", 21},
    };
    for (const auto &c : cases) {
        InetOptions options = Options(c.tls, c.optionsPort);
        Endpoint endpoint;
        ASSERT_EQ(ReadEndpoint(kWithTls, &options, c.text, &endpoint), InetSuccess) << c.text << ": " << Detail();
        EXPECT_EQ(endpoint.host, c.host) << c.text;
        EXPECT_EQ(endpoint.port, c.port) << c.text;
        EXPECT_EQ(endpoint.options.tls, c.tls) << c.text;
        EXPECT_STREQ(endpoint.tls.serverName, c.host) << c.text;
    }
    Endpoint defaults;  // no options at all: every default
    ASSERT_EQ(ReadEndpoint(kWithoutTls, nullptr, "terminal.example", &defaults), InetSuccess);
    EXPECT_EQ(defaults.port, 23);
    EXPECT_EQ(defaults.options.timeoutMs, kDefaultTimeoutMs);
}

TEST(Endpoint, TheTlsSettingsComeFromTheOptions) {
    InetOptions options = Options(InetTlsExplicit);
    options.serverName = "certificate.example";
    options.tlsFlags = InetTlsNoVerifyUnsafe;
    Endpoint endpoint;
    ASSERT_EQ(ReadEndpoint(kWithTls, &options, "192.0.2.1", &endpoint), InetSuccess) << Detail();
    EXPECT_STREQ(endpoint.tls.serverName, "certificate.example");
    EXPECT_FALSE(endpoint.tls.verify);
    EXPECT_EQ(endpoint.tls.caFile, nullptr);
    EXPECT_EQ(endpoint.tls.resume, nullptr);
    options.tlsFlags = 0;
    Endpoint verified;
    ASSERT_EQ(ReadEndpoint(kWithTls, &options, "192.0.2.1", &verified), InetSuccess) << Detail();
    EXPECT_TRUE(verified.tls.verify);
}

TEST(Endpoint, RefusalsSayWhatAndWhy) {
    const auto refused = [](const EndpointService &service, InetOptions options, const char *host, int result,
                            const std::string &detail) {
        Endpoint endpoint;
        SetErrorDetail("left from before");
        EXPECT_EQ(ReadEndpoint(service, &options, host, &endpoint), result) << detail;
        EXPECT_EQ(Detail(), detail);
    };
    const std::string forms =
        "': not name, name:port, [IPv6 address] or [IPv6 address]:port with a port from 1 to 65535";
    for (const char *host : {"", ":21", "files.example:", "files.example:0", "files.example:65536",
                             "files.example:+21", "files.example:21x", "[::1", "[]", "[::1]21", "[::1]:"})
        refused(kWithTls, Options(), host, InetErrInvalidParameter, std::string("host '") + host + forms);
    refused(kWithTls, Options(), nullptr, InetErrInvalidParameter, "host: none given");
    refused(kWithTls, Options(InetTlsNone, 70000), "files.example", InetErrInvalidParameter,
            "options: port is not from 0 to 65535 (70000)");
    refused(kWithoutTls, Options(InetTlsExplicit), "terminal.example", InetErrNotSupported,
            "options: Telnet has no TLS (tls must be InetTlsNone)");
    refused(kWithoutTls, Options(InetTlsImplicit), "terminal.example", InetErrNotSupported,
            "options: Telnet has no TLS (tls must be InetTlsNone)");
    // The CA file is checked before anything goes out (TlsReadyToConnect): its detail names the path.
    InetOptions withCa = Options(InetTlsImplicit);
    withCa.caFile = "no-such-dir/ca.pem";
    Endpoint endpoint;
    EXPECT_EQ(ReadEndpoint(kWithTls, &withCa, "files.example", &endpoint), InetErrCaFile);
    EXPECT_NE(Detail().find("no-such-dir/ca.pem"), std::string::npos) << Detail();
    ClearErrorDetail();
}

}  // namespace
