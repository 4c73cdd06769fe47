// The command-line client's frame: option parsing for a command family, and the password rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "cli/common.h"
#include "cli/progress.h"
#include "cli/script.h"
#include "cli/terminal.h"
#include "inetcall.h"
#include "kit/host.h"

namespace {

const CliOption kOptions[] = {
    CLI_TIMEOUT_OPTION,
    CLI_QUIET_OPTION,
    CLI_PASSWORD_FILE_OPTION,
    {"attach", CliText, "FILE", "attach FILE", nullptr},
    {nullptr, CliFlag, nullptr, nullptr, nullptr},
};
int Run(const CliArgs *) { return 0; }
const CliCommand kCommand = {"test", "HOST [VERB]", "A test family", nullptr, kOptions, 1, 2, Run, nullptr, 0};

// A command line parsed for kCommand; the words live as long as the arguments that point into them.
struct Parsed {
    explicit Parsed(std::vector<std::string> list) : words(std::move(list)) {
        for (std::string &word : words) argv.push_back(word.data());
        status = CliParse(&kCommand, static_cast<int>(argv.size()), argv.data(), &args);
    }
    std::vector<std::string> words;
    std::vector<char *> argv;
    CliArgs args;
    int status;
};

std::string Joined(const CliArgs &args) {
    std::string text;
    for (int i = 0; i < args.count; ++i) text += (i ? " " : "") + std::string(args.arguments[i]);
    return text;
}

TEST(CliParse, ArgumentsOptionsAndUsageErrors) {
    const struct {
        std::vector<std::string> words;
        int status;
        const char *arguments = "";  // when parsed
        int timeout = -7;            // CliTimeout with the fallback -7
        bool quiet = false;
    } cases[] = {
        {{"host"}, CliExitOk, "host", -7, false},
        {{"host", "ls"}, CliExitOk, "host ls", -7, false},
        {{}, CliExitUsage},
        {{"host", "ls", "extra"}, CliExitUsage},
        {{"--timeout", "500", "host"}, CliExitOk, "host", 500, false},
        {{"host", "--timeout=1", "--quiet"}, CliExitOk, "host", 1, true},
        {{"host", "--timeout=0"}, CliExitUsage},  // the library's default of minutes, never asked for
        {{"host", "--timeout", "5", "--timeout=9"}, CliExitOk, "host", 9, false},
        {{"host", "--timeout=2147483647"}, CliExitOk, "host", 2147483647, false},
        {{"host", "--timeout"}, CliExitUsage},
        {{"host", "--timeout", "-1"}, CliExitUsage},
        {{"host", "--timeout=2147483648"}, CliExitUsage},
        {{"host", "--timeout=12x"}, CliExitUsage},
        {{"host", "--timeout="}, CliExitUsage},
        {{"host", "--quiet=yes"}, CliExitUsage},
        {{"host", "--quie"}, CliExitUsage},
        {{"host", "--password"}, CliExitUsage},
        {{"host", "-q"}, CliExitUsage},
        {{"--", "--quiet", "-q"}, CliExitOk, "--quiet -q", -7, false},
        {{"-31", "-"}, CliExitOk, "-31 -", -7, false},
        {{"host", "--help"}, CliHelpShown},
        {{"--help", "--nope"}, CliHelpShown},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &word : c.words) shown += " " + word;
        SCOPED_TRACE(shown);
        Parsed parsed(c.words);
        ASSERT_EQ(parsed.status, c.status);
        if (c.status != CliExitOk) continue;
        EXPECT_EQ(Joined(parsed.args), c.arguments);
        EXPECT_EQ(CliTimeout(&parsed.args, -7), c.timeout);
        EXPECT_EQ(CliQuiet(&parsed.args) != 0, c.quiet);
    }
}

TEST(CliParse, RepeatedOptionsKeepTheirOrder) {
    Parsed parsed({"--attach", "a b", "host", "--attach=c=d", "--attach", "--quiet"});
    ASSERT_EQ(parsed.status, CliExitOk);
    const CliArgs &args = parsed.args;
    EXPECT_STREQ(CliValueAt(&args, "attach", 0), "a b");
    EXPECT_STREQ(CliValueAt(&args, "attach", 1), "c=d");
    EXPECT_STREQ(CliValueAt(&args, "attach", 2), "--quiet");  // a value may look like an option
    EXPECT_EQ(CliValueAt(&args, "attach", 3), nullptr);
    EXPECT_STREQ(CliValue(&args, "attach"), "--quiet");
    EXPECT_EQ(CliValue(&args, "password-file"), nullptr);
    EXPECT_FALSE(CliQuiet(&args));
}

void WriteFile(const std::string &path, const std::string &content) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

TEST(CliPassword, FromTheFileElseTheEnvironment) {
    const struct {
        const char *file;  // nullptr: no --password-file; "-": a file that does not exist
        std::string content;
        const char *environment;
        size_t size;
        int status;
        const char *password = "";
    } cases[] = {
        {"p1", "secret\nsecond line\n", "", 64, CliExitOk, "secret"},
        {"p2", "secret\r\n", "", 64, CliExitOk, "secret"},
        {"p3", "no line end", "", 64, CliExitOk, "no line end"},
        {"p4", "", "", 64, CliExitFailure},  // a file that holds no password is an error
        {"p4b", "\r\nsecond line\n", "", 64, CliExitFailure},
        {"p5", "from file", "from environment", 64, CliExitOk, "from file"},
        {nullptr, "", "from environment", 64, CliExitOk, "from environment"},
        {nullptr, "", "", 64, CliExitOk, ""},
        {"-", "", "from environment", 64, CliExitFailure},
        {"p6", std::string(2000, 'x'), "", 4096, CliExitFailure},
        {"p7", "12345678\n", "", 8, CliExitFailure},
        {"p8", "1234567\n", "", 8, CliExitOk, "1234567"},
        {nullptr, "", "12345678", 8, CliExitFailure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file ? c.file : c.environment);
        std::vector<std::string> words = {"host"};
        if (c.file) {
            bool missing = c.file[0] == '-';
            std::string path = kit::TempPath(missing ? "no-such-password-file" : c.file);
            if (!missing) WriteFile(path, c.content);
            words.insert(words.end(), {"--password-file", path});
        }
        kit::SetEnv("INETCALL_PASSWORD", c.environment);
        Parsed parsed(words);
        ASSERT_EQ(parsed.status, CliExitOk);
        std::string buffer(c.size, '?');
        ASSERT_EQ(CliPassword(&parsed.args, buffer.data(), c.size), c.status);
        if (c.status == CliExitOk) {
            EXPECT_STREQ(buffer.c_str(), c.password);
        }
    }
    kit::SetEnv("INETCALL_PASSWORD", "");
}

// A script as "wait|reply" items, a reply that is NULL shown as "-", or the error message.
std::string ParsedScript(const std::string &source) {
    CliScript script;
    char error[160];
    if (!CliParseScript(source.data(), source.size(), &script, error, sizeof error)) return error;
    std::string shown;
    for (int i = 0; i < script.pairCount; ++i) {
        const char *reply = script.items[2 * i + 1];
        if (reply == kCliScriptPassword) reply = "PASSWORD";
        shown += (i ? ";" : "") + std::string(script.items[2 * i]) + "|" + (reply ? reply : "-");
    }
    CliFreeScript(&script);
    return shown;
}

TEST(CliScript, PairsEscapesAndFaults) {
    const struct {
        std::string source;
        const char *parsed;
    } cases[] = {
        {"wait login: \nsend guest\nwait $\\s\nsend exit\n", "login: |guest;$ |exit"},
        {"wait login:\r\nsend guest\r\n", "login:|guest"},
        {"# a comment\n\nwait >\nsend\nwait bye", ">|;bye|-"},
        {"wait a\nwait b\nsend c", "a|-;b|c"},
        {"wait login:\nsend me\nwait Password:\npassword\nwait >", "login:|me;Password:|PASSWORD;>|-"},
        {"wait a\npassword\npassword", "line 3: 'password' must follow a 'wait' (each wait has at most one reply)"},
        {"wait a\npassword x", "line 2: expected 'wait TEXT', 'send TEXT', 'password' or a '#' comment"},
        {R"(wait \\x\\)" "\n" R"(send \t\r\x41\x7e)", "\\x\\|\t\rA~"},
        {"", ""},
        {"wait a\nsend b\nsend c\n", "line 3: 'send' must follow a 'wait' (each wait has at most one reply)"},
        {"send hello", "line 1: 'send' must follow a 'wait' (each wait has at most one reply)"},
        {"wait\n", "line 1: 'wait' needs the text to wait for"},
        {"wait \\s", " |-"},
        {"wait a\nsend \\q", "line 2: a bad escape (\\\\ \\r \\n \\t \\s \\xHH)"},
        {"wait \\x4", "line 1: a bad escape (\\\\ \\r \\n \\t \\s \\xHH)"},
        {"wait \\x00", "line 1: a bad escape (\\\\ \\r \\n \\t \\s \\xHH)"},
        {"waits a", "line 1: expected 'wait TEXT', 'send TEXT', 'password' or a '#' comment"},
        {" wait a", "line 1: expected 'wait TEXT', 'send TEXT', 'password' or a '#' comment"},
        {std::string("wait a\0b", 8), "the script holds a NUL byte"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(ParsedScript(c.source), c.parsed);
    }
}

TEST(CliScript, PasswordMaskTellsNoLength) {
    const struct {
        const char *text, *secret, *shown;
    } cases[] = {
        {"Password: hunter2\r\n$ ", "hunter2", "Password: ********\r\n$ "},
        {"Password: x\r\n", "x", "Password: ********\r\n"},
        {"pw correct-horse-battery-staple ok", "correct-horse-battery-staple", "pw ******** ok"},
        {"s3cret and s3cret", "s3cret", "******** and ********"},
        {"aaa", "aa", "********a"},
        {"no secret here", "hunter2", "no secret here"},
        {"an empty password masks nothing", "", "an empty password masks nothing"},
        {"", "hunter2", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char *shown = CliMaskSecret(c.text, c.secret);
        ASSERT_NE(shown, nullptr);
        EXPECT_STREQ(shown, c.shown);
        free(shown);
    }
}

TEST(CliScript, TextShownAsTheScriptWritesIt) {
    const struct {
        const char *text;
        size_t size;
        const char *shown;
    } cases[] = {
        {"login: ", 64, "login: "},
        {"a\\b\r\n\t\x01\x7f", 64, "a\\\\b\\r\\n\\t\\x01\\x7f"},
        {"Grüße", 64, "Grüße"},
        {"0123456789", 11, "0123456789"},
        {"0123456789", 10, "012345..."},
        {"\r\r\r", 7, "\\r\\r\\r"},
        {"\r\r\r", 6, "\\r..."},
        {"abc", 3, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char shown[64];
        CliScriptText(c.text, shown, c.size);
        EXPECT_STREQ(shown, c.shown);
    }
}

TEST(CliProgress, TheLineForKnownAndUnknownSizes) {
    const long long MiB = 1024 * 1024;
    const struct {
        long long done, total;
        double seconds;
        const char *line;
    } cases[] = {
        {12 * MiB, 48 * MiB, 3.0, "  12.0 MiB / 48.0 MiB   25%   4.0 MiB/s   0:09 left"},
        {48 * MiB, 48 * MiB, 2.0, "  48.0 MiB / 48.0 MiB  100%   24.0 MiB/s"},
        {0, 1000, 0.0, "  0 B / 1000 B    0%   0 B/s"},
        {0, 0, 0.1, "  0 B / 0 B  100%   0 B/s"},
        {1536, -1, 1.0, "  1.5 KiB   1.5 KiB/s"},
        {MiB, 10000 * MiB, 1.0, "  1.0 MiB / 9.8 GiB    0%   1.0 MiB/s   166:39 left"},
        {1, 1LL << 50, 1e6, "  1 B / 1024.0 TiB    0%   0 B/s   99999:59 left"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        char line[128];
        CliFormatProgress(line, sizeof line, c.done, c.total, c.seconds);
        EXPECT_STREQ(line, c.line);
    }
}

}  // namespace

// An address as the families take it: what goes to the library, the bare machine, the URL's user,
// path, port and scheme, or the usage error.
TEST(CliEndpoint, HostsAndUrls) {
    const struct {
        const char *text;
        int status;
        const char *host = "", *machine = "", *user = "", *path = "";
        int port = 0, secure = 0;
    } cases[] = {
        {"ftp.example.test", CliExitOk, "ftp.example.test", "ftp.example.test"},
        {"ftp.example.test:2121", CliExitOk, "ftp.example.test:2121", "ftp.example.test", "", "", 2121},
        {"[::1]", CliExitOk, "[::1]:21", "::1"},
        {"[::1]:2121", CliExitOk, "[::1]:2121", "::1", "", "", 2121},
        {"ftp://host", CliExitOk, "host", "host"},
        {"ftp://host/", CliExitOk, "host", "host"},
        {"FTP://ann@host:2121/pub/a%20b.txt", CliExitOk, "host:2121", "host", "ann", "pub/a b.txt", 2121},
        {"ftp://ann%40example.test@host//etc/x", CliExitOk, "host", "host", "ann@example.test", "/etc/x"},
        {"ftps://host/x", CliExitOk, "host", "host", "", "x", 0, 1},
        {"ftps://[::1]/x", CliExitOk, "[::1]:990", "::1", "", "x", 0, 1},
        {"ftp://[fe80::1%25eth0]:21/", CliExitOk, "[fe80::1%eth0]:21", "fe80::1%eth0", "", "", 21},
        {"ftp://h%6Fst/", CliExitOk, "host", "host"},
        {"ftp://ann:secret@host/", CliExitUsage},
        {"ftp://ann:@host/", CliExitUsage},
        {"pop3://host/", CliExitUsage},
        {"ftpx://host/", CliExitUsage},
        {"ftp://host:0/", CliExitUsage},
        {"ftp://host:65536/", CliExitUsage},
        {"ftp://host:2x/", CliExitUsage},
        {"host:", CliExitUsage},
        {"::1", CliExitUsage},
        {"[::1", CliExitUsage},
        {"[::1]2121", CliExitUsage},
        {"ftp://", CliExitUsage},
        {"ftp://host/a%2", CliExitUsage},
        {"ftp://host/a%g0", CliExitUsage},
        {"ftp://host/a%0Ab", CliExitUsage},
        {"ftp://host/a%0db", CliExitUsage},
        {"ftp://host/a%00b", CliExitUsage},
        {"ftp://a%0d@host/", CliExitUsage},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CliEndpoint endpoint;
        ASSERT_EQ(CliParseEndpoint(&kCommand, c.text, "ftp", 21, 990, &endpoint), c.status);
        if (c.status != CliExitOk) continue;
        EXPECT_STREQ(endpoint.host, c.host);
        EXPECT_STREQ(endpoint.machine, c.machine);
        EXPECT_STREQ(endpoint.user, c.user);
        EXPECT_STREQ(endpoint.path, c.path);
        EXPECT_EQ(endpoint.port, c.port);
        EXPECT_EQ(endpoint.secure, c.secure);
    }
}

TEST(CliNetrc, EntriesByMachineAndLogin) {
    const char *netrc =
        "# not a comment token, a word\n"
        "machine ftp.example.test login ann password first\n"
        "machine FTP.example.test login bob password \"two words \\\" quoted\"\n"
        "macdef init\ncd pub\nmachine inside.macro login mallory password nope\n\n"
        "machine mail.example.test\n  login carl\n  account acct\n  password third\n"
        "machine bare.example.test password onlypassword\n"
        "default login anonymous password guest@\n";
    const struct {
        const char *machine, *login;
        int found;
        const char *foundLogin = "", *foundPassword = "";
    } cases[] = {
        {"ftp.example.test", nullptr, 1, "ann", "first"},
        {"ftp.example.test", "", 1, "ann", "first"},
        {"ftp.EXAMPLE.test", "bob", 1, "bob", "two words \" quoted"},
        {"mail.example.test", nullptr, 1, "carl", "third"},
        {"bare.example.test", nullptr, 1, "", "onlypassword"},
        {"inside.macro", nullptr, 1, "anonymous", "guest@"},
        {"elsewhere.test", nullptr, 1, "anonymous", "guest@"},
        {"elsewhere.test", "anonymous", 1, "anonymous", "guest@"},
        {"elsewhere.test", "dora", 0},
        {"ftp.example.test", "dora", 0},
        {"ftp.example", nullptr, 1, "anonymous", "guest@"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " " + (c.login ? c.login : "(any)"));
        char login[64] = "?", password[64] = "?";
        ASSERT_EQ(CliNetrcFind(netrc, c.machine, c.login, login, sizeof login, password, sizeof password), c.found);
        if (!c.found) continue;
        EXPECT_STREQ(login, c.foundLogin);
        EXPECT_STREQ(password, c.foundPassword);
    }
    char login[64], password[64];
    EXPECT_EQ(CliNetrcFind("machine a login x", "b", nullptr, login, sizeof login, password, sizeof password), 0);
    EXPECT_EQ(CliNetrcFind("", "b", nullptr, login, sizeof login, password, sizeof password), 0);
    EXPECT_EQ(CliNetrcFind("machine", "b", nullptr, login, sizeof login, password, sizeof password), 0);
    // A file cut after a keyword gives what came before it.
    EXPECT_EQ(CliNetrcFind("machine b login x password", "b", nullptr, login, sizeof login, password, sizeof password), 1);
    EXPECT_STREQ(login, "x");
    // A macro ends at its empty line whatever the line ends, and the entries after it count.
    for (const char *text : {"macdef init\r\ncd pub\r\n\r\nmachine b login x password y\r\n",
                             "macdef init\ncd pub\n\nmachine b login x password y\n",
                             "machine b login x password y macdef init\r\ncd pub\r\n\r\n"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(CliNetrcFind(text, "b", nullptr, login, sizeof login, password, sizeof password), 1);
        EXPECT_STREQ(login, "x");
        EXPECT_STREQ(password, "y");
    }
    EXPECT_EQ(CliNetrcFind("macdef init\r\ncd pub\r\nmachine b login x\r\n", "b", nullptr, login, sizeof login,
                           password, sizeof password), 0);
}

// The options block of a family that talks to a server: one time-out default for every family,
// and the certificate's name.
TEST(CliTlsOptions, TimeOutDefaultAndServerName) {
    static const CliOption options[] = {CLI_TLS_OPTIONS, CLI_TIMEOUT_OPTION, {nullptr, CliFlag, nullptr, nullptr, nullptr}};
    static const CliCommand command = {"server", "HOST", "A server family", nullptr, options, 1, 1, ::Run, nullptr, 0};
    const struct {
        std::vector<std::string> words;
        int status;
        int timeoutMs = 0;
        const char *serverName = nullptr;
    } cases[] = {
        {{"host"}, CliExitOk, 30000},
        {{"host", "--timeout", "500"}, CliExitOk, 500},
        {{"host", "--tls", "--server-name", "localhost"}, CliExitOk, 30000, "localhost"},
        {{"host", "--tls-implicit", "--server-name=mail.example.test"}, CliExitOk, 30000, "mail.example.test"},
        {{"host", "--server-name", "localhost"}, CliExitUsage},
        {{"host", "--tls", "--server-name="}, CliExitUsage},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &word : c.words) shown += " " + word;
        SCOPED_TRACE(shown);
        std::vector<std::string> words = c.words;
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(word.data());
        CliArgs args;
        ASSERT_EQ(CliParse(&command, static_cast<int>(argv.size()), argv.data(), &args), CliExitOk);
        InetOptions block;
        ASSERT_EQ(CliTlsOptions(&args, 0, &block), c.status);
        if (c.status != CliExitOk) continue;
        EXPECT_EQ(block.timeoutMs, c.timeoutMs);
        EXPECT_STREQ(block.serverName, c.serverName);
    }
}

// Each library failure's exit status: one per cause.
TEST(CliExit, OnePerCause) {
    const struct {
        int code, status;
    } cases[] = {
        {InetErrHostNotFound, CliExitNotResolved}, {InetErrTimeout, CliExitTimeout},
        {InetErrTelnetTimeoutNoMatch, CliExitTimeout}, {InetErrFtpConnect, CliExitUnreachable},
        {InetErrSocket, CliExitUnreachable}, {InetErrFtpConnectionLost, CliExitUnreachable},
        {InetErrAuthRefused, CliExitLoginRefused}, {InetErrFtpFile, CliExitRemoteMissing},
        {InetErrFileOperation, CliExitLocalFile}, {InetErrCertExpired, CliExitTls},
        {InetErrTlsNotOffered, CliExitTls}, {InetErrFtpCommandFailed, CliExitRefused},
        {InetErrPop3Server, CliExitRefused}, {InetErrSendMail, CliExitRefused},
        {InetErrCancelled, CliExitCancelled}, {InetErrInvalidParameter, CliExitFailure},
        {InetErrOutOfMemory, CliExitFailure},
    };
    for (const auto &c : cases) EXPECT_EQ(CliExitFor(c.code), c.status) << c.code;
}

// Decoded header values on the terminal: escape sequences, line breaks and C1 controls shown as
// U+FFFD (a forged line or a colour cannot get through), a cell cut between characters.
TEST(CliShowable, ControlsVisibleCutsBetweenCharacters) {
    const struct {
        const char *text;
        int max;
        const char *shown;
        int chars;
    } rows[] = {
        {"\x1b[31mRED\x1b[0m", -1, "\xEF\xBF\xBD[31mRED\xEF\xBF\xBD[0m", 12},
        {"a\r\nX-Forged: yes", -1, "a\xEF\xBF\xBD\xEF\xBF\xBDX-Forged: yes", 16},
        {"tab\tkept\x7f", -1, "tab\tkept\xEF\xBF\xBD", 9},
        {"csi \xC2\x9B" "2J, nbsp \xC2\xA0", -1, "csi \xEF\xBF\xBD" "2J, nbsp \xC2\xA0", 15},
        {"\xD0\x96\xD0\x96\xD0\x96", 2, "\xD0\x96\xD0\x96", 2},
        {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80", 1},
        {"short", 30, "short", 5},
        {"", 5, "", 0},
    };
    for (const auto &r : rows) {
        int chars = -1;
        char *shown = CliShowable(r.text, r.max, &chars);
        ASSERT_NE(shown, nullptr);
        EXPECT_STREQ(shown, r.shown) << r.text;
        EXPECT_EQ(chars, r.chars) << r.text;
        free(shown);
    }
}

// The names the library's file calls take: UTF-8 itself, or on a Windows that keeps its ANSI code
// page (the test program has no manifest that asks for UTF-8) that code page's bytes, and a name
// with a character it lacks is refused rather than passed on mangled.
TEST(CliFiles, LibraryNames) {
    char name[64];
    ASSERT_TRUE(CliLibraryName("plain.bin", name, sizeof name));
    EXPECT_STREQ(name, "plain.bin");
    EXPECT_FALSE(CliLibraryName("0123456789", name, 10));  // no room for the NUL
#ifdef _WIN32
    if (GetACP() == 1252) {
        ASSERT_TRUE(CliLibraryName("Gr\xc3\xbc\xc3\x9f" "e.bin", name, sizeof name));
        EXPECT_STREQ(name, "Gr\xfc\xdf" "e.bin");
        EXPECT_FALSE(CliLibraryName("l-\xf0\x9f\x98\x80.bin", name, sizeof name));
    }
#else
    ASSERT_TRUE(CliLibraryName("l-\xf0\x9f\x98\x80.bin", name, sizeof name));
    EXPECT_STREQ(name, "l-\xf0\x9f\x98\x80.bin");
#endif
}
