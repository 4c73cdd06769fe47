// The browser launch against a registry fixture, with a recording program as the browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "inetcall.h"
#include "kit/host.h"
#include "support.h"
#include "util/browser.h"

namespace {

#if defined(_WIN32)
const std::string kRecorder = kit::NativePath(test::BinaryPath("record_args.exe"));
#else
const std::string kRecorder = test::BinaryPath("record_args");
#endif

// A REGEDIT4 string: backslashes and quotes escaped.
std::string RegString(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return "\"" + escaped + "\"";
}

// Classes for ".html" and ".htm" (empty: no key, "-": key without a value) and the open commands of
// the two test classes (empty: no command key).
std::string Registry(const std::string &html, const std::string &htm, const std::string &firstCommand,
                     const std::string &secondCommand = "") {
    std::string text = "REGEDIT4\n\n"
                       "[-HKEY_CLASSES_ROOT\\.html]\n\n[-HKEY_CLASSES_ROOT\\.htm]\n\n"
                       "[-HKEY_CLASSES_ROOT\\inetcall.first]\n\n[-HKEY_CLASSES_ROOT\\inetcall.second]\n\n";
    auto classKey = [&](const char *extension, const std::string &name) {
        if (name.empty()) return;
        text += std::string("[HKEY_CLASSES_ROOT\\") + extension + "]\n";
        text += name == "-" ? "\"Other\"=\"x\"\n\n" : "@=" + RegString(name) + "\n\n";
    };
    classKey(".html", html);
    classKey(".htm", htm);
    auto command = [&](const char *name, const std::string &line) {
        if (line.empty()) return;
        text += std::string("[HKEY_CLASSES_ROOT\\") + name + "\\shell\\open\\command]\n@=" + RegString(line) + "\n\n";
    };
    command("inetcall.first", firstCommand);
    command("inetcall.second", secondCommand);
    return text;
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        record = kit::TempPath("browser-args.txt");
        kit::RemoveFile(record);
        kit::SetEnv("INETCALL_RECORD_FILE", record.c_str());
    }
    void TearDown() override { kit::InstallRegistry(Registry("", "", "")); }

    // The arguments the recording browser was started with.
    std::vector<std::string> Arguments() {
        std::string content;
        if (!kit::WaitForFile(record, &content, std::chrono::seconds(20))) return {"(not started)"};
        kit::RemoveFile(record);
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = content.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(content.substr(start, end - start));
        if (lines.empty() || std::to_string(lines.size() - 1) != lines[0]) return {"(bad record)"};
        lines.erase(lines.begin());
        return lines;
    }
    std::string record;
    const std::string quoted = "\"" + kRecorder + "\"";
};

TEST_F(Browser, StartsTheProgramPartOfTheOpenCommandWithTheAddressAsOneArgument) {
    const struct {
        const char *what;
        std::string html, htm, first, second;
        const char *url;
        std::vector<std::string> arguments;
    } cases[] = {
        {"quoted program with arguments", "inetcall.first", "", quoted + " -osint -url \"%1\"", "",
         "http://example.test/a?b=1&c=2", {"http://example.test/a?b=1&c=2"}},
        {"unquoted program", "inetcall.first", "", kRecorder + " %1", "", "http://x/", {"http://x/"}},
        {"leading blanks and tabs", "inetcall.first", "", " \t " + quoted + "\t%1", "", "u", {"u"}},
        {"no address", "inetcall.first", "", quoted + " %1", "", nullptr, {}},
        {"address with blanks, quotes and backslashes", "inetcall.first", "", quoted, "",
         "a b\" -c \\\"d\\\\ e\\", {"a b\" -c \\\"d\\\\ e\\"}},
        {"an address that looks like a flag", "inetcall.first", "", quoted, "", "--help", {"--help"}},
        {".htm when .html is missing", "", "inetcall.second", "", quoted, "h", {"h"}},
        {".htm when .html has no class", "-", "inetcall.second", "", quoted, "h", {"h"}},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(kit::InstallRegistry(Registry(c.html, c.htm, c.first, c.second))) << c.what;
        ASSERT_EQ(InetLaunchDefaultWebBrowser(c.url), InetSuccess) << c.what;
        EXPECT_EQ(Arguments(), c.arguments) << c.what;
    }
}

TEST_F(Browser, RefusesWhatCannotBeStarted) {
    const struct {
        const char *what;
        std::string html, htm, first, second;
        const char *url;
    } cases[] = {
#if defined(_WIN32)
        {"no class at all", "-", "-", quoted, "", "u"},  // on Linux the desktop opener serves
#endif
        {".html class without an open command, even with a working .htm", "inetcall.first", "inetcall.second", "",
         quoted, "u"},
        {"open quote", "inetcall.first", "", "\"" + kRecorder, "", "u"},
        {"only white space", "inetcall.first", "", "  \t ", "", "u"},
        {"unstartable program", "inetcall.first", "", "\"" + kRecorder + "-missing\" %1", "", "u"},
        {"command longer than the buffer", "inetcall.first", "", quoted + std::string(600, 'x'), "", "u"},
        {"address with a line feed", "inetcall.first", "", quoted, "", "http://x/\nDELE y"},
        {"address with a carriage return", "inetcall.first", "", quoted, "", "http://x/\r"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(kit::InstallRegistry(Registry(c.html, c.htm, c.first, c.second))) << c.what;
        EXPECT_EQ(InetLaunchDefaultWebBrowser(c.url), InetErrBrowserLaunch) << c.what;
    }
}

TEST_F(Browser, RunningOutOfMemoryIsAFailedLaunch) {
    ASSERT_TRUE(kit::InstallRegistry(Registry("inetcall.first", "", quoted + " %1")));
    test::SystemOverride restore;
    InetSystem.allocate = [](size_t) -> void * { return nullptr; };
    EXPECT_EQ(InetLaunchDefaultWebBrowser("http://x/"), InetErrBrowserLaunch);
    EXPECT_EQ(InetLaunchDefaultWebBrowser(nullptr), InetErrBrowserLaunch);
}

#if !defined(_WIN32)
TEST_F(Browser, WithoutAPageClassTheDesktopOpenerStarts) {
    // The recording browser is the desktop's opener, found first on the path.
    const std::filesystem::path folder = kit::TempPath("opener");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(kRecorder, folder / "xdg-open");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    kit::SetEnv("PATH", (folder.string() + ":" + path).c_str());
    const struct {
        const char *what;
        std::string html, htm;
    } cases[] = {
        {"no page keys", "", ""},
        {"both keys without a class", "-", "-"},
        {".html without a class", "-", ""},
        {".htm without a class", "", "-"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(kit::InstallRegistry(Registry(c.html, c.htm, ""))) << c.what;
        EXPECT_EQ(InetLaunchDefaultWebBrowser("http://x/a b"), InetSuccess) << c.what;
        EXPECT_EQ(Arguments(), std::vector<std::string>{"http://x/a b"}) << c.what;
    }
    kit::SetEnv("PATH", path.c_str());
    std::filesystem::remove_all(folder);
}
#endif

// Double-byte addresses, with the code page 932 (the "dbcs" test run sets it up): the trail byte of
// "\x95\x5c" looks like a backslash.
class DbcsBrowser : public Browser {
protected:
    void SetUp() override {
        const char *expected = std::getenv("INETCALL_EXPECT_ACP");
        if (!expected) GTEST_SKIP() << "runs with a double-byte code page (the dbcs test)";
        ASSERT_STREQ(expected, "932");
        Browser::SetUp();
    }
};

TEST_F(DbcsBrowser, QuotingStepsOverDoubleByteCharacters) {
    const struct {
        const char *text, *quoted;
    } cases[] = {
        {"http://x/\x95\x5c", "\"http://x/\x95\x5c\""},
        {"\x95\x5c\"q", "\"\x95\x5c\\\"q\""},
        {"\x95\x5c\\", "\"\x95\x5c\\\\\""},     // a real backslash after the character is doubled
        {"a\\\x95\x5c\"", "\"a\\\x95\x5c\\\"\""},  // one before it is not
        {"a\x95", "\"a\x95\""},                    // a lead byte without its trail
        {"a\x95\"c", "\"a\x95\"c\""},              // the split pairs a lead byte with a quote too
    };
    for (const auto &c : cases) {
        std::vector<char> out(QuotedArgumentRoom(c.text), 'X');
        char *end = WriteQuotedArgument(out.data(), c.text);
        EXPECT_EQ(std::string(out.data()), c.quoted) << c.text;
        EXPECT_EQ(end, out.data() + std::strlen(c.quoted)) << c.text;
    }
}

// The program's own split pairs a lead byte with whatever follows it, so a lead byte at the end of
// the address would take the closing quote and run the argument on.
TEST_F(DbcsBrowser, AnAddressEndingInALoneLeadByteIsRefused) {
    ASSERT_TRUE(kit::InstallRegistry(Registry("inetcall.first", "", quoted + " \"%1\"")));
    EXPECT_EQ(InetLaunchDefaultWebBrowser("http://x/a\x95"), InetErrBrowserLaunch);
    EXPECT_EQ(InetLaunchDefaultWebBrowser("http://x/\x95\x5c\x95"), InetErrBrowserLaunch);
    EXPECT_EQ(InetLaunchDefaultWebBrowser("http://x/\x95\x5c"), InetSuccess);
    EXPECT_EQ(Arguments(), std::vector<std::string>{"http://x/\x95\x5c"});
}

TEST_F(DbcsBrowser, TheBrowserGetsTheAddressUnchanged) {
    ASSERT_TRUE(kit::InstallRegistry(Registry("inetcall.first", "", quoted + " \"%1\"")));
    for (const char *url : {"http://x/\x95\x5c", "http://x/\x95\x5c\"q", "http://x/\x95\x5c\\", "http://x/\x95\x5c \x95\x5c"}) {
        ASSERT_EQ(InetLaunchDefaultWebBrowser(url), InetSuccess) << url;
        EXPECT_EQ(Arguments(), std::vector<std::string>{url}) << url;
    }
}

TEST(CutCommandToProgram, KeepsTheProgramPartWithItsQuotes) {
    const struct {
        const char *command, *program;
        int result;
    } cases[] = {
        {"\"C:\\Program Files\\B\\b.exe\" -url \"%1\"", "\"C:\\Program Files\\B\\b.exe\"", 1},
        {"C:\\Program Files\\B\\b.exe %1", "C:\\Program", 1},
        {"\n\v\f\r \tb.exe\t%1", "b.exe", 1},
        {"b.exe", "b.exe", 1},
        {"a\"b c\"d e", "a\"b c\"d", 1},
        {"\"b.exe", "\"b.exe", 0},
        {" \t ", "", 0},
    };
    for (const auto &c : cases) {
        char command[kRegistryValueSize];
        std::strcpy(command, c.command);
        EXPECT_EQ(CutCommandToProgram(command), c.result) << c.command;
        if (c.result) {
            EXPECT_STREQ(command, c.program) << c.command;
        }
    }
}

}  // namespace
