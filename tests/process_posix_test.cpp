// Starting programs on posix: the Windows command-line split and a start that leaves no child.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kit/host.h"
#include "platform/platform.h"
#include "platform/posix/command_line.h"

namespace {

using Words = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRules) {
    struct Case {
        const char *line;
        Words expected;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"prog", {"prog"}},
        {"  \tprog a  b\t", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\web.exe\" -x", {"C:\\Program Files\\web.exe", "-x"}},
        {"pro\"g ra\"m arg", {"prog ram", "arg"}},
        {"C:\\dir\\\"x y\" a", {"C:\\dir\\x y", "a"}},  // no escapes in the program part
        {"\"\" a", {"", "a"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p a\\b c\\\\d", {"p", "a\\b", "c\\\\d"}},            // backslashes before no quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},                    // 2n backslashes: n, quote toggles
        {"p a\\\"b c", {"p", "a\"b", "c"}},                     // 2n+1: n and a literal quote
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},                      // three backslashes, then a quote
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},                   // escaped backslash ends the quote
        {"p \"a\"\"b\" c", {"p", "a\"b", "c"}},                 // doubled quote inside quotes
        {"p \"a \"\" b\"", {"p", "a \" b"}},                    // and quoting goes on
        {"p a\"\"b", {"p", "ab"}},                              // outside quotes: open and close
        {"p \"\" x", {"p", "", "x"}},
        {"p \"\"", {"p", ""}},
        {"p\ta\t\"b\tc\"", {"p", "a", "b\tc"}},
        {"p \"unclosed arg", {"p", "unclosed arg"}},
        {"p a\\", {"p", "a\\"}},
        {"p a   ", {"p", "a"}},
    };
    for (const Case &c : cases) EXPECT_EQ(platform::posix::SplitCommandLine(c.line), c.expected) << c.line;
}

// With the code page 932 (the "dbcs" test run): the trail byte of "\x95\x5c" is no backslash.
TEST(DbcsCommandLine, SplitsDoubleByteCharactersWhole) {
    if (!std::getenv("INETCALL_EXPECT_ACP")) GTEST_SKIP() << "runs with a double-byte code page (the dbcs test)";
    ASSERT_TRUE(platform::IsLeadByte(0x95));
    struct Case {
        const char *line;
        Words expected;
    } cases[] = {
        {"p \"a\x95\x5c\"", {"p", "a\x95\x5c"}},
        {"p \"\x95\x5c\\\"q\"", {"p", "\x95\x5c\"q"}},
        {"p \x95\x5c\\\\\"a b\"", {"p", "\x95\x5c\\a b"}},
        {"p a\x95", {"p", "a\x95"}},  // a lead byte at the end stands alone
    };
    for (const Case &c : cases) EXPECT_EQ(platform::posix::SplitCommandLine(c.line), c.expected) << c.line;
}

// A zombie among our children, seen without reaping it.
bool HasZombieChild() {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;  // no children
    return info.si_pid != 0;
}

constexpr std::chrono::seconds kWait{10};

TEST(PosixProcess, StartsAProgramThroughPathAndKeepsNoChild) {
    std::string file = kit::TempPath("started.txt");
    kit::RemoveFile(file);
    ASSERT_TRUE(platform::StartProcess(("sh -c \"echo $$ > '" + file + "'\"").c_str()));
    EXPECT_FALSE(HasZombieChild());
    std::string content;
    ASSERT_TRUE(kit::WaitForFile(file, &content, kWait));
    pid_t program = static_cast<pid_t>(std::stol(content));
    // The program is not a child of ours, whether it has ended yet or not.
    siginfo_t info{};
    errno = 0;
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(HasZombieChild());
    kit::RemoveFile(file);
}

TEST(PosixProcess, PassesTheArgumentsAndTheEnvironment) {
    std::string file = kit::TempPath("arguments.txt");
    kit::RemoveFile(file);
    kit::SetEnv("INETCALL_RECORD_FILE", file.c_str());
    std::string line = std::string("\"") + INETCALL_TEST_BINDIR + "/record_args\" plain \"two words\" "
                       "quote\\\"in back\\\\slash \"\" \"end\\\\\"";
    ASSERT_TRUE(platform::StartProcess(line.c_str()));
    std::string content;
    ASSERT_TRUE(kit::WaitForFile(file, &content, kWait));
    EXPECT_EQ(content, "6\nplain\ntwo words\nquote\"in\nback\\\\slash\n\nend\\\n");
    kit::RemoveFile(file);
}

TEST(PosixProcess, TheProgramInheritsNoDescriptorOfTheCaller) {
    std::string held = kit::TempPath("held.txt");
    std::FILE *open = std::fopen(held.c_str(), "wb");  // inheritable, as sockets of a host may be
    ASSERT_NE(open, nullptr);
    std::string file = kit::TempPath("descriptor.txt");
    kit::RemoveFile(file);
    std::string check = "[ -e /proc/$$/fd/" + std::to_string(fileno(open)) + " ] && r=open";
    bool started = platform::StartProcess(("sh -c \"r=closed; " + check + "; echo $r > '" + file + "'\"").c_str());
    std::string content;
    bool written = kit::WaitForFile(file, &content, kWait);
    std::fclose(open);
    ASSERT_TRUE(started);
    ASSERT_TRUE(written);
    EXPECT_EQ(content, "closed\n");
    kit::RemoveFile(file);
    kit::RemoveFile(held);
}

TEST(PosixProcess, ReportsAProgramThatCannotStart) {
    std::string script = kit::TempPath("not-executable.sh");  // a script without the permission
    std::ofstream(script) << "#!/bin/sh\necho started\n";
    ASSERT_EQ(chmod(script.c_str(), 0644), 0);
    const std::string lines[] = {
        "", "   ", "\"\" arg", "inetcall-no-such-program arg", "/no/such/dir/program", script,
        kit::TempPath(""),  // a folder
    };
    for (const std::string &line : lines) {
        EXPECT_FALSE(platform::StartProcess(line.c_str())) << line;
        EXPECT_FALSE(HasZombieChild()) << line;
    }
    kit::RemoveFile(script);
}

TEST(PosixProcess, WorksWhenTheHostIgnoresChildSignalsAndChangesNoDisposition) {
    struct sigaction ignore {}, saved {}, after {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    std::string file = kit::TempPath("ignored.txt");
    kit::RemoveFile(file);
    bool started = platform::StartProcess(("/bin/sh -c \"echo ok > '" + file + "'\"").c_str());
    bool refused = platform::StartProcess("inetcall-no-such-program");
    sigaction(SIGCHLD, nullptr, &after);
    sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_TRUE(started);
    EXPECT_FALSE(refused);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    std::string content;
    EXPECT_TRUE(kit::WaitForFile(file, &content, kWait));
    EXPECT_EQ(content, "ok\n");
    kit::RemoveFile(file);
}

}  // namespace
