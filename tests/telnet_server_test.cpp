// A real Telnet server (tests/servers/telnet.sh): every option it asks for is refused, a script
// logs in, a command runs and its output is read up to the prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "inetcall.h"
#include "socket/wsock.h"
#include "support.h"
#include "telnet_support.h"

namespace {

using namespace telnet_test;

// Keeps every byte the library sends while it lives.
struct SendRecorder {
    SendRecorder() {
        real = WSockWrapper.send;
        sent.clear();
        WSockWrapper.send = [](ws::Socket s, const char *data, int n, int flags) {
            int result = real(s, data, n, flags);
            if (result > 0) sent.append(data, static_cast<size_t>(result));
            return result;
        };
    }
    test::SystemOverride restore;
    static inline ws::SendFn real;
    static inline std::string sent;
};

TEST(TelnetServer, RefusesItsOptionsLogsInByScriptAndRunsACommand) {
    const std::string host = Env("INETCALL_TELNET_HOST");
    if (host.empty()) GTEST_SKIP() << "no Telnet server (run under tests/servers/run.sh)";
    const std::string user = Env("INETCALL_TELNET_USER"), password = Env("INETCALL_TELNET_PASSWORD"),
                      prompt = Env("INETCALL_TELNET_PROMPT"), home = Env("INETCALL_TELNET_HOME");
    int handle =
        InetTelnetOpen(host.c_str(), static_cast<unsigned short>(std::atoi(Env("INETCALL_TELNET_PORT").c_str())), 0);
    ASSERT_GE(handle, 0);

    // The server asks for echo and window size and offers echo and suppress-go-ahead at once; the
    // library declines and refuses each, and nothing else.
    char text[4096];
    std::string answers;
    {
        SendRecorder recorder;
        ASSERT_EQ(InetTelnetReadUntil(handle, text, sizeof text, "inetcall test host", 5000), InetSuccess);
        answers = SendRecorder::sent;
    }
    EXPECT_EQ(answers, IAC + WONT + Byte(1) + IAC + WONT + Byte(31) + IAC + DONT + Byte(1) + IAC + DONT + Byte(3));
    EXPECT_EQ(std::string(text).find('\xff'), std::string::npos);  // no command byte among the data

    const char *login[] = {"login: ", user.c_str(), "Password: ", password.c_str()};
    char transcript[1024];
    ASSERT_EQ(InetTelnetRunScript(handle, login, "\r\n", 2, transcript, sizeof transcript, 5000), InetSuccess);
    // The shell's terminal echoes the user name, not the password.
    EXPECT_EQ(std::string(transcript), "\r\n\r\nlogin: " + user + "\r\n" + user + "\r\nPassword: " + password + "\r\n");
    ASSERT_EQ(InetTelnetReadUntil(handle, text, sizeof text, prompt.c_str(), 5000), InetSuccess);
    EXPECT_EQ(std::string(text), "\r\nWelcome, " + user + "\r\n" + prompt);

    const std::string command = "echo $((6 * 7)) answers; pwd";
    unsigned long long written = 0;
    ASSERT_EQ(InetTelnetWrite(handle, command.c_str(), "\r\n", -1, &written, 5000), InetSuccess);
    EXPECT_EQ(written, command.size() + 2);
    ASSERT_EQ(InetTelnetReadUntil(handle, text, sizeof text, prompt.c_str(), 5000), InetSuccess);
    EXPECT_EQ(std::string(text), command + "\r\n42 answers\r\n" + home + "\r\n" + prompt);

    // A pattern that never comes: the time-out with data is told apart from one without.
    ASSERT_EQ(InetTelnetWrite(handle, "echo no prompt here", "\r\n", -1, nullptr, 5000), InetSuccess);
    EXPECT_EQ(InetTelnetReadUntil(handle, text, sizeof text, "never", 300), InetErrTelnetTimeoutNoMatch);
    EXPECT_EQ(std::string(text), "echo no prompt here\r\nno prompt here\r\n" + prompt);
    EXPECT_EQ(InetTelnetReadUntil(handle, text, sizeof text, "never", 100), InetErrTelnetTimeoutNoData);

    // After exit the server closes the connection: the read ends with -4 and the rest of the output.
    ASSERT_EQ(InetTelnetWrite(handle, "exit", "\r\n", -1, nullptr, 5000), InetSuccess);
    unsigned long long n = 0;
    EXPECT_EQ(InetTelnetRead(handle, text, sizeof text, &n, 5000), InetErrSocket);
    EXPECT_EQ(std::string(text, n), "exit\r\n");
    EXPECT_EQ(InetTelnetClose(handle), InetSuccess);
}

}  // namespace
