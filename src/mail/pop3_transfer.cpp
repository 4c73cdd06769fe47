// POP3 transfers: sending a command and reading one response up to its terminator.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/detail.h"
#include "core/system.h"
#include "inetcall.h"
#include "mail/pop3.h"
#include "net/connection.h"
#include "net/link.h"
#include "socket/wsock.h"

namespace {

constexpr size_t kFirstSize = 4096;
constexpr size_t kMinRoom = 2048;          // the buffer doubles when less is free
constexpr size_t kMaxReceive = 256 * 1024;  // bytes looked at per receive

// The response being read: a heap block that doubles as it fills, handed out whole at the end.
// When memory runs out the rest of the response is still read, into whatever block there is (a
// spare one of its own when none could be had), keeping only the bytes that a terminator split
// between two receives needs: the session stays in step and the next reply is the next command's.
class ResponseBuffer {
public:
    ~ResponseBuffer() {
        if (data_ != spare_) std::free(data_);
    }
    void MakeRoom() {
        if (size_ - length_ > kMinRoom) return;
        if (!exhausted_) {
            size_t size = size_ ? size_ * 2 : kFirstSize;
            char *grown = static_cast<char *>(data_ ? ReallocateBlock(data_, size) : AllocateBlock(size));
            if (grown) {
                data_ = grown;
                size_ = size;
                return;
            }
            exhausted_ = true;
            if (!data_) {
                data_ = spare_;
                size_ = sizeof spare_;
                return;
            }
        }
        std::memmove(data_, data_ + length_ - kKeep, kKeep);
        dropped_ += length_ - kKeep;
        length_ = kKeep;
    }
    // Keeps no more of the response: the rest is read and let go as when memory runs out.
    void LetGo() { exhausted_ = true; }
    bool Exhausted() const { return exhausted_; }
    char *Data() const { return data_; }
    size_t Length() const { return length_; }
    size_t Dropped() const { return dropped_; }  // bytes let go while out of memory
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

// Finds the terminator in what has arrived; the search starts far enough back to catch a terminator
// split between two receives, so the whole response is scanned once. It runs memchr for one byte of
// the terminator (its period when it has one: rarer in mail than line ends) and compares the rest
// around each hit.
class TerminatorSearch {
public:
    explicit TerminatorSearch(std::string_view terminator) { Reset(terminator); }
    void Reset(std::string_view terminator) {
        terminator_ = terminator;
        size_t dot = terminator.find('.');
        anchor_ = dot == std::string_view::npos ? terminator.size() - 1 : dot;
    }
    bool IsLine() const { return terminator_ == "\r\n"; }
    // The offset just past the terminator in data[0, length), or 0; from is where new bytes begin.
    size_t EndIn(const char *data, size_t from, size_t length) const {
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

private:
    std::string_view terminator_;
    size_t anchor_ = 0;  // the index in the terminator of the byte searched for
};

bool WouldBlock() { return sock::WSAGetLastError() == ws::kWouldBlock; }

// One line to the caller's trace: up to its first line end (the whole text when it has none).
void Trace(const Pop3Channel &channel, int direction, const char *text, size_t length) {
    if (!channel.trace) return;
    const char *end = static_cast<const char *>(std::memchr(text, '\r', length));
    channel.trace(channel.traceContext, direction, text, end ? static_cast<size_t>(end - text) : length);
}

// The detail of a receive or send that failed: over TLS the provider has told its reason already.
void LinkFailure(const Pop3Channel &channel, int n) {
    if (n == 0) {
        SetErrorDetail("the server closed the connection");
    } else if (!channel.link.tls) {
        SetErrorDetail("socket error %d", sock::WSAGetLastError());
    }
}

}  // namespace

int Pop3SendString(const Pop3Channel &channel, const char *text, const char *shown) {
    size_t length = std::strlen(text);
    if (length > INT_MAX) return InetErrInvalidParameter;
    if (length == 0) return InetSuccess;
    Trace(channel, 0, shown ? shown : text, shown ? std::strlen(shown) : length);
    int sent = SendAll(channel.link, text, length, channel.timeoutMs);
    if (sent == InetErrTimeout) SetErrorDetail("no progress sending for %d ms", channel.timeoutMs);
    if (sent == InetErrSocket) LinkFailure(channel, -1);
    return sent < 0 ? sent : InetSuccess;
}

int Pop3SendString(ws::Socket s, const char *text) { return Pop3SendString(Pop3Channel{Link{s}}, text); }

int Pop3ReadResponse(const Pop3Channel &channel, const char *terminator, char **response, size_t *length) {
    *response = nullptr;
    ResponseBuffer buffer;
    TerminatorSearch search(terminator);
    bool refused = false, tooLong = false;
    // A line too long to keep is still read to its end, so that the next command reads its own
    // reply; one whose end never comes leaves the connection out of step for good.
    auto fail = [&tooLong](int code) { return tooLong ? kPop3OutOfStep : code; };
    const Link &link = channel.link;
    uint32_t start = TickNow();
    for (;;) {
        buffer.MakeRoom();
        // Look first, then take only up to the terminator: what follows belongs to the next reader.
        int n = LinkRecv(link, buffer.End(), buffer.Room(), true);
        // A large message that keeps coming never waits: the session's cancel is looked at here too.
        bool stopped = CallStopped();
        if (stopped || (n < 0 && WouldBlock())) {
            if (!stopped && LinkWait(link, Readiness::Read, start, channel.timeoutMs)) continue;
            int failure = WaitFailure();
            if (failure == InetErrCancelled) {
                SetErrorDetail("cancelled by InetPop3Cancel");
                return failure;
            }
            SetErrorDetail("no reply within %d ms", channel.timeoutMs);
            return fail(failure);
        }
        if (n <= 0) {
            LinkFailure(channel, n);
            return fail(InetErrSocket);
        }
        size_t from = buffer.Length(), arrived = from + static_cast<size_t>(n);
        if (!refused && from < 4 && arrived >= 4 && std::memcmp(buffer.Data(), "-ERR", 4) == 0) {
            // A refusal is one line, whatever the command expected: read it to its end.
            refused = true;
            search.Reset("\r\n");
            from = 0;
        }
        size_t end = search.EndIn(buffer.Data(), from, arrived);
        if (!tooLong && search.IsLine() && buffer.Dropped() + (end ? end : arrived) > kMaxReplyBytes) {
            tooLong = true;
            buffer.LetGo();
        }
        size_t take = (end ? end : arrived) - buffer.Length();
        int got = LinkRecv(link, buffer.End(), static_cast<int>(take), false);
        if (got <= 0) {
            LinkFailure(channel, got);
            return fail(InetErrSocket);
        }
        buffer.Add(static_cast<size_t>(got));
        start = TickNow();
        if (end && buffer.Length() == end) break;
    }
    if (tooLong) SetErrorDetail("a reply line longer than %llu bytes", static_cast<unsigned long long>(kMaxReplyBytes));
    if (tooLong || (!refused && buffer.Exhausted())) return InetErrOutOfMemory;
    if (buffer.Dropped() == 0) Trace(channel, 1, buffer.Data(), buffer.Length());
    if (refused) {
        if (buffer.Dropped() == 0) {
            SetErrorDetail("%.*s", static_cast<int>(buffer.Length() - 2), buffer.Data());
        } else {
            SetErrorDetail("a refusal too long to keep");
        }
        return InetErrPop3Server;
    }
    if (length) *length = buffer.Length();
    *response = buffer.Release();
    return InetSuccess;
}

int Pop3ReadResponse(ws::Socket s, const char *terminator, char **response, size_t *length, int timeoutMs) {
    return Pop3ReadResponse(Pop3Channel{Link{s}, timeoutMs}, terminator, response, length);
}

int Pop3Command(const Pop3Channel &channel, const char *command, char **response, const char *shown) {
    int result = Pop3SendString(channel, command, shown);
    char *reply = nullptr;
    if (result == InetSuccess) result = Pop3ReadResponse(channel, "\r\n", &reply);
    if (result != InetSuccess) {
        // "USER x: -ERR no such user", the command without its line end.
        std::string_view text = shown ? shown : command;
        if (text.ends_with("\r\n")) text.remove_suffix(2);
        SetErrorDetail("%.*s: %s", static_cast<int>(text.size()), text.data(), ErrorDetail());
        return result;
    }
    if (response) {
        *response = reply;
    } else {
        std::free(reply);
    }
    return InetSuccess;
}
