// The client's proxy: --proxy, then the environment as curl reads it (<scheme>_proxy, all_proxy,
// each also in capitals), and no_proxy's names, domains and "*".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/common.h"
#include "inetcall.h"
#include "kit/host.h"

extern "C" const CliCommand kFtpCommand;

namespace {

const char *const kVariables[] = {"ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

struct Environment {
    Environment(std::vector<std::pair<const char *, const char *>> set) {
        for (const char *name : kVariables) kit::SetEnv(name, "");
        for (const auto &[name, value] : set) kit::SetEnv(name, value);
    }
    ~Environment() {
        for (const char *name : kVariables) kit::SetEnv(name, "");
    }
};

using Variables = std::vector<std::pair<const char *, const char *>>;

// The proxy that the client gives a connection to host, "" for none.
std::string ProxyFor(std::vector<std::string> words, const char *host) {
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    CliArgs args;
    EXPECT_EQ(CliParse(&kFtpCommand, static_cast<int>(argv.size()), argv.data(), &args), CliExitOk);
    InetOptions options{};
    EXPECT_EQ(CliProxy(&args, "ftp", host, &options), CliExitOk);
    return options.proxy ? options.proxy : "";
}

// A password in --proxy is refused as one in a server's URL is: the command line shows in the
// shell's history and the process list. The environment's URL keeps its password.
TEST(CliProxy, APasswordOnTheCommandLineIsAUsageError) {
    const struct {
        const char *proxy;
        int status;
    } rows[] = {
        {"socks5h://alice:S3CRETpw@127.0.0.1:7620", CliExitUsage},
        {"http://alice:@proxy.example", CliExitUsage},
        {"alice:pw@proxy.example:3128", CliExitUsage},
        {"socks5://alice@127.0.0.1:1080", CliExitOk},
        {"http://proxy.example:3128/a:b@c", CliExitOk},
        {"http://[::1]:3128", CliExitOk},
    };
    for (const auto &row : rows) {
        Environment environment(Variables{});
        std::string words[] = {"h", "ls", "--proxy", row.proxy};
        char *argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
        CliArgs args;
        ASSERT_EQ(CliParse(&kFtpCommand, 4, argv, &args), CliExitOk);
        InetOptions options{};
        EXPECT_EQ(CliProxy(&args, "ftp", "h", &options), row.status) << row.proxy;
        if (row.status != CliExitOk) {
            EXPECT_EQ(options.proxy, nullptr) << row.proxy;
        }
    }
    Environment environment(Variables{{"ftp_proxy", "socks5h://alice:S3CRETpw@127.0.0.1:7620"}});
    EXPECT_EQ(ProxyFor({"h", "ls"}, "h"), "socks5h://alice:S3CRETpw@127.0.0.1:7620") << "the environment's URL";
    std::string words[] = {"h", "ls"};
    char *argv[] = {words[0].data(), words[1].data()};
    CliArgs args;
    ASSERT_EQ(CliParse(&kFtpCommand, 2, argv, &args), CliExitOk);
    InetOptions options{};
    ASSERT_EQ(CliProxy(&args, "ftp", "h", &options), CliExitOk);
    ASSERT_NE(options.proxy, nullptr);
    CliProxyWipe();
    EXPECT_EQ(std::string(options.proxy), "") << "the client's copy is wiped when the command is done";
}

// A URL longer than the client's room is refused whole: cut, it would name another port.
TEST(CliProxy, AUrlPastItsRoomIsAUsageError) {
    for (size_t length : {2047u, 2048u, 4000u}) {
        const std::string head = "http://u:", tail = "@127.0.0.1:7608";
        const std::string url = head + std::string(length - head.size() - tail.size(), 'p') + tail;
        Environment environment(Variables{{"all_proxy", url.c_str()}});
        std::string words[] = {"h", "ls"};
        char *argv[] = {words[0].data(), words[1].data()};
        CliArgs args;
        ASSERT_EQ(CliParse(&kFtpCommand, 2, argv, &args), CliExitOk);
        InetOptions options{};
        const int status = CliProxy(&args, "ftp", "h", &options);
        if (length <= 2047) {
            EXPECT_EQ(status, CliExitOk) << length;
            ASSERT_NE(options.proxy, nullptr);
            EXPECT_EQ(std::string(options.proxy), url) << "whole, with its port";
        } else {
            EXPECT_EQ(status, CliExitUsage) << length;
            EXPECT_EQ(options.proxy, nullptr) << length;
        }
    }
}

TEST(CliProxy, TheOptionThenTheEnvironmentAsCurlReadsIt) {
    const struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> environment;
        std::vector<std::string> words;
        const char *host;
        const char *proxy;
    } rows[] = {
        {"none anywhere", {}, {"files.example", "ls"}, "files.example", ""},
        {"the option", {}, {"files.example", "ls", "--proxy", "socks5h://p:1080"}, "files.example", "socks5h://p:1080"},
        {"the option before the environment", {{"ftp_proxy", "socks5://e"}}, {"h", "ls", "--proxy", "socks4a://o"}, "h", "socks4a://o"},
        {"an empty option: none", {{"ALL_PROXY", "socks5://e"}}, {"h", "ls", "--proxy", ""}, "h", ""},
        {"the scheme's variable", {{"ftp_proxy", "socks5://f"}, {"all_proxy", "socks5://a"}}, {"h", "ls"}, "h", "socks5://f"},
        {"in capitals", {{"FTP_PROXY", "socks5://F"}}, {"h", "ls"}, "h", "socks5://F"},
#ifndef _WIN32  // Windows has one variable for both spellings
        {"lower case first", {{"ftp_proxy", "socks5://f"}, {"FTP_PROXY", "socks5://F"}}, {"h", "ls"}, "h", "socks5://f"},
#endif
        {"all_proxy", {{"ALL_PROXY", "socks5://a"}}, {"h", "ls"}, "h", "socks5://a"},
        {"no scheme: http", {{"all_proxy", "proxy.example:3128"}}, {"h", "ls"}, "h", "http://proxy.example:3128"},
        {"no_proxy names the host", {{"all_proxy", "socks5://a"}, {"no_proxy", "other, files.example"}}, {"h", "ls"},
         "files.example", ""},
        {"no_proxy names a domain", {{"all_proxy", "socks5://a"}, {"NO_PROXY", ".example"}}, {"h", "ls"}, "ftp.EXAMPLE", ""},
        {"a domain is no suffix of a name", {{"all_proxy", "socks5://a"}, {"no_proxy", "example"}}, {"h", "ls"},
         "badexample", "socks5://a"},
        {"no_proxy *", {{"all_proxy", "socks5://a"}, {"no_proxy", "*"}}, {"h", "ls"}, "10.0.0.1", ""},
        {"no_proxy takes the option too", {{"no_proxy", "10.0.0.1"}}, {"h", "ls", "--proxy", "socks5://o"}, "10.0.0.1", ""},
        {"* only as the whole value", {{"all_proxy", "socks5://a"}, {"no_proxy", "*,foo"}}, {"h", "ls"}, "localhost",
         "socks5://a"},
        {"an entry's trailing dot", {{"all_proxy", "socks5://a"}, {"no_proxy", "localhost."}}, {"h", "ls"}, "localhost", ""},
        {"the host's trailing dot", {{"all_proxy", "socks5://a"}, {"no_proxy", "files.example"}}, {"h", "ls"},
         "files.example.", ""},
        {"an IPv4 range", {{"all_proxy", "socks5://a"}, {"no_proxy", "127.0.0.0/8"}}, {"h", "ls"}, "127.0.0.1", ""},
        {"an IPv4 /32", {{"all_proxy", "socks5://a"}, {"no_proxy", "127.0.0.1/32"}}, {"h", "ls"}, "127.0.0.1", ""},
        {"outside an IPv4 range", {{"all_proxy", "socks5://a"}, {"no_proxy", "10.0.0.0/8"}}, {"h", "ls"}, "11.0.0.1",
         "socks5://a"},
        {"an IPv6 /128", {{"all_proxy", "socks5://a"}, {"no_proxy", "::1/128"}}, {"h", "ls"}, "::1", ""},
        {"an IPv6 range", {{"all_proxy", "socks5://a"}, {"no_proxy", "fd00::/8"}}, {"h", "ls"}, "fd12:3::4", ""},
        {"outside an IPv6 range", {{"all_proxy", "socks5://a"}, {"no_proxy", "fd00::/8"}}, {"h", "ls"}, "fe80::1",
         "socks5://a"},
        {"an address is no domain suffix", {{"all_proxy", "socks5://a"}, {"no_proxy", "0.0.1"}}, {"h", "ls"}, "127.0.0.1",
         "socks5://a"},
        {"an address is no dotted domain", {{"all_proxy", "socks5://a"}, {"no_proxy", ".0.0.1"}}, {"h", "ls"}, "127.0.0.1",
         "socks5://a"},
        {"an IPv6 address in brackets", {{"all_proxy", "socks5://a"}, {"no_proxy", "::1"}}, {"h", "ls"}, "[::1]", ""},
    };
    for (const auto &row : rows) {
        Environment environment(row.environment);
        EXPECT_EQ(ProxyFor(row.words, row.host), row.proxy) << row.what;
    }
}

}  // namespace
