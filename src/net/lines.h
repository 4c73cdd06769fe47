// The engine of the line protocols (FTP, SMTP, POP3, and the ones to come): one receive loop over a
// Link that reads a reply up to the end that the protocol's end test finds, one buffer, one rule for
// the trace, and the send-and-read step that every dialogue takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inetcall.h"
#include "platform/wsock_abi.h"

struct Link;

// True when the last socket call of this thread reported would-block (WSAEWOULDBLOCK).
bool WouldBlock();

// Sends the whole buffer; the time-out limits the time without progress. The number of bytes sent,
// InetErrTimeout or InetErrSocket.
int SendAll(ws::Socket s, const char *data, size_t length, int timeoutMs);
int SendAll(const Link &link, const char *data, size_t length, int timeoutMs);

// A reply longer than this is refused as if memory had run out (a status line of POP3 likewise).
constexpr size_t kMaxReplyBytes = size_t(1) << 20;

// Where a protocol's reply ends. The reader hands Find the reply so far, data[0, length), of which
// [from, length) came since the last call; Find returns the offset just past the reply's end, or 0
// when the end has not come yet. An end test may keep state between calls (the line it is in, a
// literal's count of bytes still to come). A reader that drains keeps only the last few bytes of
// what it has read, and the offsets are those of what it keeps: an end test that holds offsets
// (NumericReplyEnd) is read without draining.
class ReplyEnd {
public:
    virtual size_t Find(const char *data, size_t from, size_t length) = 0;
    // The most bytes the reply may take: beyond, InetErrOutOfMemory.
    virtual size_t Limit() const { return kMaxReplyBytes; }
    // False when what was read is no reply of the protocol (the reader fails with InetErrSocket).
    virtual bool Valid() const { return true; }
    // How much of the reply the trace shows: all of it unless the protocol says less (POP3 shows a
    // message's status line, not the message).
    virtual size_t Traced(const char *, size_t length) const { return length; }

protected:
    ~ReplyEnd() = default;
};

// FTP and SMTP (RFC 959 4.2, RFC 5321 4.2): a line that starts with a code, and when a '-' follows
// the code, every line up to the one that starts with the same code and a space.
class NumericReplyEnd final : public ReplyEnd {
public:
    size_t Find(const char *data, size_t from, size_t length) override;
    bool Valid() const override { return code_ != 0; }
    int Code() const { return code_; }

private:
    int code_ = 0;              // read from the first line once it is whole; 0: no usable number
    char terminator_[16] = "";  // "<code> " at the start of the final line of a multi-line reply
    size_t terminatorLength_ = 0;
    size_t lineStart_ = 0;  // where the line being read starts
};

// An end marked by a fixed sequence: "\r\n" ends a status line, "\r\n.\r\n" a dot-terminated block.
// A status line that starts with errorPrefix ends the reply at its own end, whatever was asked for
// (POP3's "-ERR" answers a command that would have had a block).
class TerminatedEnd final : public ReplyEnd {
public:
    explicit TerminatedEnd(std::string_view terminator, std::string_view errorPrefix = {});
    size_t Find(const char *data, size_t from, size_t length) override;
    // A status line is a line and bounded as one; a block is as long as it is.
    size_t Limit() const override { return IsLine() ? kMaxReplyBytes : SIZE_MAX; }
    size_t Traced(const char *data, size_t length) const override;
    bool Refused() const { return refused_; }

private:
    bool IsLine() const { return terminator_ == "\r\n"; }
    void Reset(std::string_view terminator);
    std::string_view terminator_, errorPrefix_;
    size_t anchor_ = 0;  // the index in the terminator of the byte searched for
    bool refused_ = false;
};

// How a reader goes about a reply.
struct ReadRules {
    bool wholeBound = false;   // the time-out bounds the whole reply, however its bytes trickle in
    bool drain = false;        // past the limit or the memory the reply is still read to its end,
                               // keeping nothing of it: the connection stays in step
    bool watchCancel = false;  // a cancelled call stops even while bytes keep coming
};

// The lines that cross a connection, and the caller's trace of them.
struct LineChannel {
    const Link &link;
    int timeoutMs;
    InetTraceCallback trace = nullptr;
    void *traceContext = nullptr;
};

// What a read brought.
struct LineReply {
    char *text = nullptr;  // the whole reply, ended by a NUL, for std::free; null on failure
    size_t length = 0;
    // What a failure was: the line did not go out (LineStep; nothing was read), the wait ended (the
    // time-out or a cancel, as the result tells), the peer closed, a receive failed, the reply
    // passed its limit or the memory ran out.
    enum class Failure { None, Send, Wait, Closed, Socket, Limit, Memory } failure = Failure::None;
    bool tooLong = false;  // the reply passed its limit: drained (its end may never have come)
    LineReply() = default;
    LineReply(const LineReply &) = delete;
    LineReply &operator=(const LineReply &) = delete;
    ~LineReply();
    char *Release();
};

// Hands the lines of text to the trace, one call per line, its CR LF (or a bare LF) left out: the
// one rule for every line a protocol sends or receives. A secret is masked by the caller, who
// passes the line as it may be shown.
void TraceLines(InetTraceCallback trace, void *traceContext, int direction, const char *text, size_t length);

// Sends lines (one or more, each with its CR LF) in one piece within the channel's time-out and
// traces them, each line in its own call (shown in their place when given: a line with a secret
// masked). 0, InetErrTimeout or InetErrSocket; nothing is sent for an empty text.
int SendLines(const LineChannel &channel, std::string_view lines, std::string_view shown = {});

// Reads one reply up to the end that end finds and takes nothing off the connection past it; a
// reply read whole is traced. 0, InetErrOutOfMemory, InetErrTimeout, InetErrCancelled (as the wait
// tells) or InetErrSocket; reply->text holds the reply on success.
int ReadLines(const LineChannel &channel, ReplyEnd &end, const ReadRules &rules, LineReply *reply);

// A numeric reply (FTP, SMTP) through ReadLines: its code, or the failure. On success *text holds the
// whole reply for std::free; null on failure.
int ReadNumericReply(const LineChannel &channel, const ReadRules &rules, char **text);

// The step of every dialogue: sends line (none when empty: a greeting), then reads its reply.
// reply->failure tells a line that did not go out from a reply that did not come.
int LineStep(const LineChannel &channel, std::string_view line, std::string_view shown, ReplyEnd &end,
             const ReadRules &rules, LineReply *reply);
