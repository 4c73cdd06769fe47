// The frame every export runs in: the error detail starts empty with each call, so that a text an
// earlier call left never survives into a later one, whether that one succeeds or fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/detail.h"
#include "inetcall.h"
#include "kit/server.h"
#include "pop3_support.h"
#include "support.h"

namespace {

using pop3test::LoggedIn;
using pop3test::OnPop3Port;
using pop3test::Quit;
using pop3test::Take;

constexpr char kMessage[] = "+OK\r\nFrom: a@example.org\r\nSubject: s\r\n\r\nbody\r\n.\r\n";

// Each POP3 session call, succeeding after an earlier failure left its text, and failing with a
// text of its own only.
TEST(ExportFrame, EveryPop3SessionCallStartsItsDetailAfresh) {
    POP3_NEEDS_TEST_NETWORK();
    std::vector<kit::Step> script = {
        kit::Expect("STAT\r\n"), kit::Send("+OK 2 100\r\n"), kit::Expect("LIST 1\r\n"), kit::Send("+OK 1 50\r\n"),
        kit::Expect("RETR 1\r\n"), kit::Send(kMessage), kit::Expect("RETR 1\r\n"), kit::Send(kMessage),
        kit::Expect("DELE 2\r\n"), kit::Send("+OK marked\r\n"), kit::Expect("DELE 2\r\n"), kit::Send("-ERR gone\r\n"),
    };
    for (const kit::Step &step : Quit()) script.push_back(step);
    kit::Server server(LoggedIn(script), OnPop3Port());
    int h = -1;
    SetErrorDetail("left from before");
    ASSERT_EQ(InetPop3Open("127.0.0.1", "u", "p", &h), InetSuccess);
    EXPECT_EQ(Detail(), "") << "InetPop3Open";
    int value = 0;
    char *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr;
    const struct {
        const char *call;
        std::function<int()> run;
    } calls[] = {
        {"InetPop3GetNumMessages", [&] { return InetPop3GetNumMessages(h, &value); }},
        {"InetPop3GetMessageSize", [&] { return InetPop3GetMessageSize(h, 0, &value); }},
        {"InetPop3GetMessage", [&] { return InetPop3GetMessage(h, 0, -1, &a, &b); }},
        {"InetPop3GetMessageInfo", [&] { return InetPop3GetMessageInfo(h, 0, -1, &a, &b, &c, &d, &e); }},
        {"InetPop3ParseMessageHeader", [&] { return InetPop3ParseMessageHeader("From: x\r\n", "From", &a); }},
        {"InetPop3DeleteMessage", [&] { return InetPop3DeleteMessage(h, 1); }},
        {"InetPop3Cancel", [&] { return InetPop3Cancel(h); }},
    };
    for (const auto &call : calls) {
        SetErrorDetail("left from before");
        EXPECT_EQ(call.run(), InetSuccess) << call.call << ": " << Detail();
        EXPECT_EQ(Detail(), "") << call.call;
        for (char **block : {&a, &b, &c, &d, &e}) Take(*block);
    }
    SetErrorDetail("left from before");
    EXPECT_EQ(InetPop3DeleteMessage(h, 1), InetErrPop3Server);
    EXPECT_EQ(Detail().find("left from before"), std::string::npos) << Detail();
    EXPECT_EQ(Detail().rfind("DELE 2", 0), 0u) << Detail();
    SetErrorDetail("left from before");
    EXPECT_EQ(InetPop3Close(h), InetSuccess);
    EXPECT_EQ(Detail(), "") << "InetPop3Close";
    EXPECT_TRUE(server.Finish());
}

// The calls that refuse at once, each after an earlier call's text: the detail is the refusal's
// own, or none where the call gives none.
TEST(ExportFrame, RefusalsLeaveNoEarlierText) {
    const struct {
        const char *call;
        std::function<int()> run;
        int result;
    } calls[] = {
        {"InetTelnetOpenEx", [] { return InetTelnetOpenEx(nullptr, nullptr); }, InetErrInvalidParameter},
        {"InetTelnetCancel", [] { return InetTelnetCancel(-1); }, InetErrInvalidParameter},
        {"InetFTPCancel", [] { return InetFTPCancel(100); }, InetErrInvalidParameter},
        {"InetPop3OpenEx", [] { int h; return InetPop3OpenEx("", "u", "p", nullptr, &h); }, InetErrInvalidParameter},
        {"InetSendMailEx", [] { return InetSendMailEx(nullptr, nullptr); }, InetErrInvalidParameter},
        {"InetFTPOpen", [] { return InetFTPOpen("h:0", "u", "p", nullptr); }, InetErrInvalidParameter},
    };
    for (const auto &call : calls) {
        SetErrorDetail("left from before");
        EXPECT_EQ(call.run(), call.result) << call.call;
        EXPECT_EQ(Detail().find("left from before"), std::string::npos) << call.call << ": " << Detail();
    }
    ClearErrorDetail();
}

}  // namespace
