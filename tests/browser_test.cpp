// The browser launch against a registry fixture, with a recording program as the browser.
#include <gtest/gtest.h>

#include <cstring>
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
        {"no class at all", "-", "-", quoted, "", "u"},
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
