// The line-protocol engine: the reply buffer, the end tests, the receive loop, the trace rule and
// the send-and-read step.
#include "net/lines.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "core/text.h"
#include "core/watch.h"
#include "net/link.h"
#include "socket/wait.h"
#include "socket/wsock.h"

namespace {

constexpr size_t kFirstSize = 4096;
constexpr size_t kMinRoom = 2048;           // the buffer doubles when less is free
constexpr size_t kMaxReceive = 256 * 1024;  // bytes looked at per receive

// The reply being read: a heap block that doubles as it fills, handed out whole at the end. A
// reader that drains keeps reading when memory runs out (or the reply passes its limit), into
// whatever block there is (a spare one of its own when none could be had), keeping only the few
// bytes that an end split between two receives needs.
class LineBuffer {
public:
    ~LineBuffer() {
        if (data_ != spare_) std::free(data_);
    }
    // Room for the next receive: false when memory ran out and the reader does not drain.
    bool MakeRoom(bool drain) {
        if (size_ - length_ > kMinRoom) return true;
        if (!exhausted_) {
            size_t size = size_ ? size_ * 2 : kFirstSize;
            char *grown = static_cast<char *>(data_ ? ReallocateBlock(data_, size) : AllocateBlock(size));
            if (grown) {
                data_ = grown;
                size_ = size;
                return true;
            }
            if (!drain) return false;
            exhausted_ = true;
            if (!data_) {
                data_ = spare_;
                size_ = sizeof spare_;
                return true;
            }
        }
        std::memmove(data_, data_ + length_ - kKeep, kKeep);
        dropped_ += length_ - kKeep;
        length_ = kKeep;
        return true;
    }
    // Keeps no more of the reply: the rest is read and let go as when memory runs out.
    void LetGo() { exhausted_ = true; }
    bool Exhausted() const { return exhausted_; }
    char *Data() const { return data_; }
    size_t Length() const { return length_; }
    size_t Dropped() const { return dropped_; }  // bytes let go while draining
    char *End() const { return data_ + length_; }
    int Room() const { return static_cast<int>(std::min(size_ - length_ - 1, kMaxReceive)); }
    void Add(size_t n) { length_ += n; }
    char *Release() {
        data_[length_] = '\0';
        char *data = data_;
        data_ = nullptr;
        return data;
    }

private:
    static constexpr size_t kKeep = 4;  // one byte less than the longest terminator
    char *data_ = nullptr;
    size_t size_ = 0;
    size_t length_ = 0;
    size_t dropped_ = 0;
    bool exhausted_ = false;
    char spare_[kMinRoom * 2];
};

// The reply code at the start of a line, read as atoi reads it but within the line; 0 when there
// is no usable number (a negative or oversized number could be mistaken for a library error).
int ParseReplyCode(const char *line, size_t length) {
    char head[32];
    size_t n = std::min(length, sizeof head - 1);
    std::memcpy(head, line, n);
    head[n] = '\0';
    long long value = ReadDecimal(head, INT_MAX);
    return value < 0 || value > INT_MAX ? 0 : static_cast<int>(value);
}

}  // namespace

bool WouldBlock() { return sock::WSAGetLastError() == ws::kWouldBlock; }

int SendAll(ws::Socket s, const char *data, size_t length, int timeoutMs) {
    return SendAll(Link{s}, data, length, timeoutMs);
}

int SendAll(const Link &link, const char *data, size_t length, int timeoutMs) {
    // Each call offers all that is left and the socket takes what its buffer holds: under wine
    // every send is a round trip to the wine server (and on Windows a call into the kernel), so a
    // large block goes faster in few calls than cut into small ones.
    constexpr size_t kMostPerCall = INT_MAX;
    size_t sent = 0;
    uint32_t start = TickNow();
    while (sent < length) {
        size_t chunk = length - sent < kMostPerCall ? length - sent : kMostPerCall;
        int n = LinkSend(link, data + sent, static_cast<int>(chunk));
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            start = TickNow();
            continue;
        }
        if (!WouldBlock()) return InetErrSocket;
        if (!LinkWait(link, Readiness::Write, start, timeoutMs)) return WaitFailure();
    }
    return sent > INT_MAX ? INT_MAX : static_cast<int>(sent);
}

size_t NumericReplyEnd::Find(const char *data, size_t from, size_t length) {
    for (size_t at = std::max(from, lineStart_); at < length;) {
        const char *newline = static_cast<const char *>(std::memchr(data + at, '\n', length - at));
        if (!newline) return 0;
        size_t lineEnd = static_cast<size_t>(newline - data) + 1;
        const char *line = data + lineStart_;
        if (lineStart_ == 0) {
            code_ = ParseReplyCode(line, lineEnd);
            if (code_ == 0 || lineEnd < 4 || line[3] != '-') return lineEnd;
            terminatorLength_ = static_cast<size_t>(std::snprintf(terminator_, sizeof terminator_, "%d ", code_));
        } else if (lineStart_ >= 2 && line[-2] == '\r' && lineEnd - lineStart_ >= terminatorLength_ &&
                   std::memcmp(line, terminator_, terminatorLength_) == 0) {
            return lineEnd;  // "\r\n<code> ": the final line, now whole
        }
        lineStart_ = at = lineEnd;
    }
    return 0;
}

TerminatedEnd::TerminatedEnd(std::string_view terminator, std::string_view errorPrefix) : errorPrefix_(errorPrefix) {
    Reset(terminator);
}

void TerminatedEnd::Reset(std::string_view terminator) {
    terminator_ = terminator;
    size_t dot = terminator.find('.');
    anchor_ = dot == std::string_view::npos ? terminator.size() - 1 : dot;
}

// The search starts far enough back to catch a terminator split between two receives, so the whole
// reply is scanned once. It runs memchr for one byte of the terminator (its period when it has one:
// rarer in mail than line ends) and compares the rest around each hit.
size_t TerminatedEnd::Find(const char *data, size_t from, size_t length) {
    size_t prefix = errorPrefix_.size();
    if (!refused_ && prefix && from < prefix && length >= prefix &&
        std::memcmp(data, errorPrefix_.data(), prefix) == 0) {
        // A refusal is one line, whatever the command expected: read it to its end.
        refused_ = true;
        Reset("\r\n");
        from = 0;
    }
    size_t size = terminator_.size();
    if (length < size) return 0;
    size_t at = (from >= size - 1 ? from - (size - 1) : 0) + anchor_;  // the first anchor not yet looked at
    size_t last = length - size + anchor_;                             // the last one that fits
    while (at <= last) {
        const char *hit = static_cast<const char *>(std::memchr(data + at, terminator_[anchor_], last + 1 - at));
        if (!hit) return 0;
        size_t begin = static_cast<size_t>(hit - data) - anchor_;
        if (std::memcmp(data + begin, terminator_.data(), size) == 0) return begin + size;
        at = begin + anchor_ + 1;
    }
    return 0;
}

size_t TerminatedEnd::Traced(const char *data, size_t length) const {
    const char *end = static_cast<const char *>(std::memchr(data, '\n', length));
    return end ? static_cast<size_t>(end - data) + 1 : length;
}

LineReply::~LineReply() { std::free(text); }

char *LineReply::Release() {
    char *released = text;
    text = nullptr;
    return released;
}

void TraceLines(InetTraceCallback trace, void *traceContext, int direction, const char *text, size_t length) {
    if (!trace || !text) return;
    for (size_t at = 0; at < length;) {
        const char *newline = static_cast<const char *>(std::memchr(text + at, '\n', length - at));
        size_t end = newline ? static_cast<size_t>(newline - text) : length;
        size_t shown = end - at;
        if (newline && shown > 0 && text[end - 1] == '\r') --shown;
        trace(traceContext, direction, text + at, shown);
        at = end + 1;
    }
}

int SendLines(const LineChannel &channel, std::string_view lines, std::string_view shown) {
    if (lines.empty()) return InetSuccess;
    const std::string_view traced = shown.empty() ? lines : shown;
    TraceLines(channel.trace, channel.traceContext, 0, traced.data(), traced.size());
    int sent = SendAll(channel.link, lines.data(), lines.size(), channel.timeoutMs);
    return sent < 0 ? sent : InetSuccess;
}

int ReadLines(const LineChannel &channel, ReplyEnd &end, const ReadRules &rules, LineReply *reply) {
    using Failure = LineReply::Failure;
    auto fail = [reply](Failure failure, int result) {
        reply->failure = failure;
        return result;
    };
    LineBuffer buffer;
    const Link &link = channel.link;
    uint32_t start = TickNow();
    for (;;) {
        if (!buffer.MakeRoom(rules.drain)) return fail(Failure::Memory, InetErrOutOfMemory);
        // Look first, then take only up to the reply's end: what follows belongs to the next reader.
        int n = LinkRecv(link, buffer.End(), buffer.Room(), true);
        // A large reply that keeps coming never waits: the call's cancel is looked at here too.
        bool stopped = rules.watchCancel && CallStopped();
        if (stopped || (n < 0 && WouldBlock())) {
            if (!stopped && LinkWait(link, Readiness::Read, start, channel.timeoutMs)) continue;
            return fail(Failure::Wait, WaitFailure());
        }
        if (n <= 0) return fail(n == 0 ? Failure::Closed : Failure::Socket, InetErrSocket);
        size_t from = buffer.Length(), arrived = from + static_cast<size_t>(n);
        size_t found = end.Find(buffer.Data(), from, arrived);
        size_t upTo = found ? found : arrived;
        if (!reply->tooLong && buffer.Dropped() + upTo > end.Limit()) {
            if (!rules.drain) return fail(Failure::Limit, InetErrOutOfMemory);
            reply->tooLong = true;
            buffer.LetGo();
        }
        int got = LinkRecv(link, buffer.End(), static_cast<int>(upTo - from), false);
        if (got <= 0) return fail(got == 0 ? Failure::Closed : Failure::Socket, InetErrSocket);
        buffer.Add(static_cast<size_t>(got));
        if (!rules.wholeBound) start = TickNow();
        if (found && buffer.Length() == upTo) break;
    }
    if (reply->tooLong) return fail(Failure::Limit, InetErrOutOfMemory);
    if (buffer.Exhausted()) return fail(Failure::Memory, InetErrOutOfMemory);
    if (!end.Valid()) return fail(Failure::Socket, InetErrSocket);
    TraceLines(channel.trace, channel.traceContext, 1, buffer.Data(), end.Traced(buffer.Data(), buffer.Length()));
    reply->length = buffer.Length();
    reply->text = buffer.Release();
    return InetSuccess;
}

int ReadNumericReply(const LineChannel &channel, const ReadRules &rules, char **text) {
    NumericReplyEnd end;
    LineReply reply;
    int read = ReadLines(channel, end, rules, &reply);
    *text = reply.Release();
    return read < 0 ? read : end.Code();
}

int LineStep(const LineChannel &channel, std::string_view line, std::string_view shown, ReplyEnd &end,
             const ReadRules &rules, LineReply *reply) {
    if (int sent = SendLines(channel, line, shown)) {
        reply->failure = LineReply::Failure::Send;
        return sent;
    }
    return ReadLines(channel, end, rules, reply);
}
