// The line engine against the scripted server: end tests, the trace rule, the send-and-read step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inetcall.h"
#include "kit/server.h"
#include "net/connection.h"
#include "net/lines.h"
#include "net/link.h"
#include "socket/wsock.h"

namespace {

using namespace std::chrono_literals;

struct Client {
    explicit Client(const kit::Server &server) { result = ConnectToServer("127.0.0.1", server.Port(), 0, &link.socket); }
    ~Client() { LinkClose(link); }
    int result;
    Link link;
};

// What a trace was handed: one entry per call, "<direction>:<line>".
struct Traced {
    std::vector<std::string> lines;
    static void Take(void *context, int direction, const char *line, size_t length) {
        static_cast<Traced *>(context)->lines.push_back(std::to_string(direction) + ":" + std::string(line, length));
    }
};

TEST(TraceLines, OneCallPerLineWithoutItsLineEnd) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"220 ready\r\n", {"1:220 ready"}},
        {"250-a\r\n250 b\r\n", {"1:250-a", "1:250 b"}},
        {"a bare\nline feed\n", {"1:a bare", "1:line feed"}},
        {"no line end", {"1:no line end"}},
        {"a last line\r\nwithout its end", {"1:a last line", "1:without its end"}},
        {"\r\n", {"1:"}},
        {"a CR\rinside\r\n", {"1:a CR\rinside"}},
        {"two CRs\r\r\n", {"1:two CRs\r"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        Traced traced;
        TraceLines(&Traced::Take, &traced, 1, c.text.data(), c.text.size());
        EXPECT_EQ(traced.lines, c.lines) << c.text;
    }
    TraceLines(nullptr, nullptr, 1, "x\r\n", 3);  // no trace: nothing to call
}

// An end test of a tagged protocol with literals, as IMAP's (RFC 9051 4.3): a line that ends in
// "{n}" is followed by n bytes of any kind, then the line goes on; the reply ends with the line
// that starts with the command's tag. It holds state between calls, which the interface allows.
class TaggedEnd final : public ReplyEnd {
public:
    explicit TaggedEnd(std::string tag) : tag_(std::move(tag) + " ") {}
    size_t Find(const char *data, size_t from, size_t length) override {
        size_t at = std::max(from, scan_);
        while (at < length) {
            if (literal_ > 0) {
                size_t n = std::min(literal_, length - at);
                literal_ -= n;
                at += n;
                continue;
            }
            const char *newline = static_cast<const char *>(std::memchr(data + at, '\n', length - at));
            if (!newline) break;
            size_t lineEnd = static_cast<size_t>(newline - data) + 1;
            std::string line(data + lineStart_, lineEnd - lineStart_);
            at = lineEnd;
            size_t open = line.rfind('{');
            if (line.size() >= 4 && line.compare(line.size() - 3, 3, "}\r\n") == 0 && open != std::string::npos) {
                literal_ = std::stoul(line.substr(open + 1));
                continue;  // the line goes on after the literal
            }
            if (line.compare(0, tag_.size(), tag_) == 0) return lineEnd;
            lineStart_ = lineEnd;
        }
        scan_ = at;
        return 0;
    }

private:
    std::string tag_;
    size_t scan_ = 0, lineStart_ = 0, literal_ = 0;
};

// A read with an end test of kind End made from arguments.
template <class End, class... Arguments>
std::function<int(const LineChannel &, LineReply *)> Reads(Arguments... arguments) {
    return [=](const LineChannel &channel, LineReply *reply) {
        End end(arguments...);
        return ReadLines(channel, end, ReadRules{}, reply);
    };
}

TEST(ReadLines, EachProtocolsEndTest) {
    const std::string block = "+OK 12 octets\r\nline\r\n..dot\r\n.\r\n";
    const std::string tagged = "* 1 FETCH (BODY[] {14}\r\nA1 OK inside\r\n)\r\nA1 OK done\r\n";
    const struct {
        const char *what;
        std::string sent;
        std::vector<size_t> cuts;  // the server's pieces
        std::function<int(const LineChannel &, LineReply *)> read;  // with the protocol's end test
        std::string reply;  // what the read returns; the rest stays on the connection
    } cases[] = {
        {"numeric, multi-line", "220-a\r\n220 b\r\n331 next\r\n", {3, 9, 16}, Reads<NumericReplyEnd>(),
         "220-a\r\n220 b\r\n"},
        {"status line", "+OK ready\r\n+OK next\r\n", {}, Reads<TerminatedEnd>("\r\n"), "+OK ready\r\n"},
        {"dot-terminated block", block + "+OK next\r\n", {}, Reads<TerminatedEnd>("\r\n.\r\n"), block},
        {"dot-terminated block, one byte a piece", block + "+OK next\r\n",
         {1, 2, 3, 14, 15, 16, 20, 21, 22, 27, 28, 29, 30, 31}, Reads<TerminatedEnd>("\r\n.\r\n"), block},
        {"a refusal ends a block at its line", "-ERR no such message\r\n+OK next\r\n", {2},
         Reads<TerminatedEnd>("\r\n.\r\n", "-ERR"), "-ERR no such message\r\n"},
        {"tagged with a literal that holds the tag", tagged + "A2 OK next\r\n", {20, 25, 40},
         Reads<TaggedEnd>("A1"), tagged},
    };
    for (const auto &c : cases) {
        std::vector<kit::Step> steps;
        if (c.cuts.empty()) {
            steps.push_back(kit::Send(c.sent));
        } else {
            steps.push_back(kit::SendSplit(c.sent, c.cuts));
        }
        steps.push_back(kit::WaitForClose());
        kit::Server server(steps);
        Client client(server);
        ASSERT_EQ(client.result, InetSuccess) << c.what;
        LineReply reply;
        EXPECT_EQ(c.read(LineChannel{client.link, 2000}, &reply), InetSuccess) << c.what;
        EXPECT_EQ(std::string(reply.text ? reply.text : "", reply.length), c.reply) << c.what;
        // Nothing past the reply was taken: the next read finds the next reply whole.
        TerminatedEnd line("\r\n");
        LineReply next;
        EXPECT_EQ(ReadLines(LineChannel{client.link, 2000}, line, ReadRules{}, &next), InetSuccess) << c.what;
        EXPECT_EQ(std::string(next.text ? next.text : ""), c.sent.substr(c.reply.size())) << c.what;
    }
}

TEST(ReadLines, FailuresSayWhatBroke) {
    using Failure = LineReply::Failure;
    const std::string longLine = "+OK " + std::string(kMaxReplyBytes, 'x') + "\r\n";
    const struct {
        const char *what;
        std::vector<kit::Step> steps;
        ReadRules rules;
        int result;
        Failure failure;
        bool tooLong;
    } cases[] = {
        {"no reply in time", {kit::Pause(400ms), kit::WaitForClose()}, {}, InetErrTimeout, Failure::Wait, false},
        {"closed before the end", {kit::Send("+OK half"), kit::Close()}, {}, InetErrSocket, Failure::Closed, false},
        {"a status line past the limit", {kit::Send(longLine), kit::WaitForClose()}, {}, InetErrOutOfMemory,
         Failure::Limit, false},
        {"drained past the limit", {kit::Send(longLine), kit::WaitForClose()}, {.drain = true}, InetErrOutOfMemory,
         Failure::Limit, true},
        {"drained past the limit, then closed", {kit::Send(longLine.substr(0, longLine.size() - 2)), kit::Close()},
         {.drain = true}, InetErrSocket, Failure::Closed, true},
    };
    for (const auto &c : cases) {
        kit::Server server(c.steps);
        Client client(server);
        ASSERT_EQ(client.result, InetSuccess) << c.what;
        TerminatedEnd end("\r\n");
        LineReply reply;
        EXPECT_EQ(ReadLines(LineChannel{client.link, 200}, end, c.rules, &reply), c.result) << c.what;
        EXPECT_EQ(reply.failure, c.failure) << c.what;
        EXPECT_EQ(reply.tooLong, c.tooLong) << c.what;
        EXPECT_EQ(reply.text, nullptr) << c.what;
    }
}

TEST(ReadLines, AReplyThatIsNoNumericReplyIsASocketFailureAndNotTraced) {
    kit::Server server({kit::Send("hello\r\n"), kit::WaitForClose()});
    Client client(server);
    Traced traced;
    NumericReplyEnd end;
    LineReply reply;
    EXPECT_EQ(ReadLines(LineChannel{client.link, 2000, &Traced::Take, &traced}, end, ReadRules{}, &reply), InetErrSocket);
    EXPECT_TRUE(traced.lines.empty());
}

// The bytes on the wire and the trace of a step: the lines go out in one piece as given, the trace
// shows them one by one (the masked form in their place), then the reply's lines.
TEST(LineStep, SendsTheLinesAsTheyAreAndTracesEachByOneRule) {
    const struct {
        const char *what;
        std::string lines, shown;
        std::vector<std::string> trace;
    } cases[] = {
        {"one command", "NOOP\r\n", "", {"0:NOOP", "1:250-fine", "1:250 done"}},
        {"pipelined commands", "MAIL FROM:<a@x>\r\nRCPT TO:<b@x>\r\n", "",
         {"0:MAIL FROM:<a@x>", "0:RCPT TO:<b@x>", "1:250-fine", "1:250 done"}},
        {"a secret masked", "PASS s3cret\r\n", "PASS ****", {"0:PASS ****", "1:250-fine", "1:250 done"}},
    };
    for (const auto &c : cases) {
        kit::Server server({kit::Expect(c.lines), kit::Send("250-fine\r\n250 done\r\n"), kit::WaitForClose()});
        Client client(server);
        ASSERT_EQ(client.result, InetSuccess) << c.what;
        Traced traced;
        NumericReplyEnd end;
        LineReply reply;
        EXPECT_EQ(LineStep(LineChannel{client.link, 2000, &Traced::Take, &traced}, c.lines, c.shown, end, ReadRules{},
                           &reply),
                  InetSuccess)
            << c.what;
        EXPECT_EQ(end.Code(), 250) << c.what;
        EXPECT_EQ(traced.lines, c.trace) << c.what;
        LinkClose(client.link);
        EXPECT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received(), c.lines) << c.what;
    }
}

TEST(LineStep, AGreetingSendsNothing) {
    kit::Server server({kit::Send("220 hi\r\n"), kit::WaitForClose()});
    Client client(server);
    NumericReplyEnd end;
    LineReply reply;
    EXPECT_EQ(LineStep(LineChannel{client.link, 2000}, {}, {}, end, ReadRules{}, &reply), InetSuccess);
    EXPECT_EQ(end.Code(), 220);
    LinkClose(client.link);
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(server.Received(), "");
}

}  // namespace
