// The command-line client's frame: option parsing for a command family, and the password rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cli/common.h"
#include "kit/host.h"

namespace {

const CliOption kOptions[] = {
    CLI_TIMEOUT_OPTION,
    CLI_QUIET_OPTION,
    CLI_PASSWORD_FILE_OPTION,
    {"attach", CliText, "FILE", "attach FILE"},
    {nullptr, CliFlag, nullptr, nullptr},
};
int Run(const CliArgs *) { return 0; }
const CliCommand kCommand = {"test", "HOST [VERB]", "A test family", nullptr, kOptions, 1, 2, Run};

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
        {{"host", "--timeout=0", "--quiet"}, CliExitOk, "host", 0, true},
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
        {"p4", "", "", 64, CliExitOk, ""},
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

}  // namespace
