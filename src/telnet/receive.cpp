// Receiving: the command state machine, the refusal of every option, the match window, and
// InetTelnetRead.
#include "telnet/receive.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/library.h"
#include "core/system.h"
#include "socket/wsock.h"
#include "telnet/session.h"

namespace {

constexpr unsigned char kIac = 255, kWill = 251, kWont = 252, kDont = 254;  // DO is 253

// The pattern's prefix table: the match window kept as the length of the longest tail of the
// call's data that begins the pattern, so each byte costs constant time whatever the pattern.
// The call matches when the last strlen(pattern) data bytes are the pattern, byte for byte; a zero
// byte, being in no pattern, starts the window afresh.
class MatchWindow {
public:
    ~MatchWindow() { std::free(fallback_); }
    // False when the table cannot be allocated.
    bool Start(const char *pattern) {
        pattern_ = reinterpret_cast<const unsigned char *>(pattern);
        length_ = std::strlen(pattern);
        fallback_ = static_cast<size_t *>(AllocateBlock(length_ * sizeof(size_t)));
        if (!fallback_) return false;
        fallback_[0] = 0;
        for (size_t i = 1, k = 0; i < length_; ++i) {
            while (k > 0 && pattern_[i] != pattern_[k]) k = fallback_[k - 1];
            if (pattern_[i] == pattern_[k]) ++k;
            fallback_[i] = k;
        }
        return true;
    }
    // Takes the next data byte as received; true when the window now equals the pattern.
    bool Push(unsigned char byte) {
        while (matched_ > 0 && pattern_[matched_] != byte) matched_ = fallback_[matched_ - 1];
        if (pattern_[matched_] == byte) ++matched_;
        return matched_ == length_;
    }
    // True while no tail of the data begins the pattern: until the pattern's first byte comes,
    // bytes change nothing.
    bool Idle() const { return matched_ == 0; }
    unsigned char First() const { return pattern_[0]; }

private:
    const unsigned char *pattern_ = nullptr;
    size_t length_ = 0;
    size_t *fallback_ = nullptr;
    size_t matched_ = 0;
};

enum class Stop { None, Matched, Full, Failed };

// The state of one call: the command state machine and where data bytes go.
class Engine {
public:
    Engine(ws::Socket s, char *buffer, size_t limit, MatchWindow *window, WhenFull whenFull)
        : s_(s), buffer_(buffer), limit_(limit), window_(window), whenFull_(whenFull) {}

    // The data bytes stored, or taken where nothing is stored.
    size_t Count() const { return stored_ ? stored_ : count_; }
    // How many more data bytes the call may take.
    size_t Left() const { return limit_ != 0 ? limit_ - count_ : SIZE_MAX; }

    // Feeds n received bytes through the machine and returns how many it used: all of them, or
    // up to the byte that ends the call (*stop then says why). in may be the buffer's free end.
    size_t Walk(const unsigned char *in, size_t n, Stop *stop) {
        size_t i = 0;
        while (i < n) {
            if (state_ == State::Data && (!window_ || window_->Idle())) {
                size_t run = PlainRun(in + i, n - i, window_ ? window_->First() : 0);
                if (run > 0) {
                    // Already in place, unless commands came before it in this chunk or it was peeked.
                    if (buffer_ && buffer_ + count_ != reinterpret_cast<const char *>(in + i))
                        std::memmove(buffer_ + count_, in + i, run);
                    count_ += run;
                    i += run;
                    if (limit_ != 0 && count_ == limit_ && Filled(stop)) return i;
                    continue;
                }
            }
            unsigned char byte = in[i++];
            switch (state_) {
            case State::Data:
                if (byte == kIac) {
                    state_ = State::Command;
                    continue;
                }
                break;
            case State::Command:
                if (byte >= kWill && byte <= kDont) {
                    verb_ = byte;
                    state_ = State::Option;
                    continue;
                }
                state_ = State::Data;
                if (byte != kIac) continue;  // a command without an option, dropped
                break;                       // IAC IAC: the data byte 255
            case State::Option:
                if (byte == kIac) {          // the pending command is abandoned
                    state_ = State::Command;
                    continue;
                }
                state_ = State::Data;
                if (!Refuse(byte)) return *stop = Stop::Failed, i;
                continue;
            }
            if (DataByte(byte, stop)) return i;
        }
        return i;
    }

private:
    enum class State { Data, Command, Option };

    // How many of the next bytes are data that needs nothing done (no IAC, no zero byte, not
    // also), at most up to the limit.
    size_t PlainRun(const unsigned char *in, size_t n, unsigned char also) const {
        if (limit_ != 0 && n > limit_ - count_) n = limit_ - count_;
        size_t run = 0;
        while (run < n && in[run] != kIac && in[run] != 0 && in[run] != also) ++run;
        return run;
    }

    // The client accepts no option: an offer (WILL) is answered DONT, a request (DO) WONT, and
    // WONT and DONT need no answer. One send of the three bytes; anything less is a failure.
    bool Refuse(unsigned char option) {
        if (verb_ == kWont || verb_ == kDont) return true;
        const char answer[3] = {static_cast<char>(kIac), static_cast<char>(verb_ == kWill ? kDont : kWont),
                                static_cast<char>(option)};
        return sock::send(s_, answer, 3, 0) == 3;
    }

    // Stores and matches one data byte; true when it ends the call.
    bool DataByte(unsigned char byte, Stop *stop) {
        // A zero byte is stored as a line feed, so the text never holds one before its NUL and
        // CR NUL reaches the caller as CR LF.
        if (buffer_) buffer_[count_] = byte ? static_cast<char>(byte) : '\n';
        ++count_;
        if (window_ && window_->Push(byte)) return *stop = Stop::Matched, true;
        return limit_ != 0 && count_ == limit_ && Filled(stop);
    }

    // The limit is reached: true when that ends the call; otherwise storing stops there and the
    // call goes on, its match window fed as before.
    bool Filled(Stop *stop) {
        if (whenFull_ == WhenFull::Ends) return *stop = Stop::Full, true;
        stored_ = count_;
        buffer_ = nullptr;
        limit_ = 0;
        return false;
    }

    ws::Socket s_;
    char *buffer_;
    size_t limit_;
    MatchWindow *window_;
    WhenFull whenFull_;
    size_t count_ = 0;
    size_t stored_ = 0;  // once storing has stopped, the bytes stored
    State state_ = State::Data;
    unsigned char verb_ = 0;
};

}  // namespace

int TelnetReceive(ws::Socket s, char *buffer, size_t bufferSize, size_t limit, const char *pattern, int timeoutMs,
                  size_t *count, WhenFull whenFull) {
    constexpr size_t kChunk = 65536;
    constexpr size_t kLargestReceive = size_t(1) << 30;
    // A full buffer acts as the limit, whatever limit the caller passed (the refusal below looks
    // at the caller's limit).
    const size_t callerLimit = limit;
    if (bufferSize == 0) buffer = nullptr;  // no room: nothing is stored
    if (buffer && (limit == 0 || limit > bufferSize)) limit = bufferSize;
    MatchWindow window;
    Engine engine(s, buffer, limit, pattern ? &window : nullptr, pattern ? whenFull : WhenFull::Ends);
    auto finish = [&](int result) {
        if (buffer && engine.Count() < bufferSize) buffer[engine.Count()] = '\0';
        if (count) *count = engine.Count();
        return result;
    };
    if (timeoutMs < -1 || (pattern && !*pattern) || (callerLimit == 0 && !pattern && timeoutMs == -1))
        return finish(InetErrInvalidParameter);
    if (pattern && !window.Start(pattern)) return finish(InetErrOutOfMemory);
    uint32_t start = timeoutMs != -1 ? TickNow() : 0;

    // Where the call may end inside what has arrived (a pattern can complete anywhere), it peeks
    // and then takes exactly the bytes it used. Otherwise it takes no more than can be used: each
    // data byte costs at least one byte received, so limit - count bytes never overshoot; these
    // go straight into the caller's buffer and are walked there.
    const bool peek = pattern != nullptr;
    const bool inPlace = buffer && !peek && limit != 0;
    unsigned char scratch[kChunk];
    // Once the time has run out, the byte at hand is the last one the call takes.
    bool lastByte = TelnetTimedOut(start, timeoutMs);
    for (;;) {
        // Data that keeps coming never waits: the session's cancel is looked at here too.
        if (CallStopped()) return finish(InetErrCancelled);
        size_t want = inPlace ? kLargestReceive : kChunk;
        if (want > engine.Left()) want = engine.Left();
        if (lastByte) want = 1;
        unsigned char *target = inPlace ? reinterpret_cast<unsigned char *>(buffer + engine.Count()) : scratch;
        int n = sock::recv(s, reinterpret_cast<char *>(target), static_cast<int>(want), peek ? ws::kMsgPeek : 0);
        if (n == 0) return finish(InetErrSocket);
        if (n < 0) {
            if (sock::WSAGetLastError() != ws::kWouldBlock) return finish(InetErrSocket);
            if (lastByte) return finish(InetErrTimeout);
            if (!TelnetWait(s, Readiness::Read, start, timeoutMs)) return finish(WaitFailure());
            lastByte = TelnetTimedOut(start, timeoutMs);
            continue;
        }
        Stop stop = Stop::None;
        size_t used = engine.Walk(target, static_cast<size_t>(n), &stop);
        if (peek && sock::recv(s, reinterpret_cast<char *>(scratch), static_cast<int>(used), 0) != static_cast<int>(used))
            return finish(InetErrSocket);
        if (stop == Stop::Failed) return finish(InetErrSocket);
        if (stop != Stop::None) return finish(InetSuccess);
        if (lastByte || TelnetTimedOut(start, timeoutMs)) return finish(InetErrTimeout);
    }
}

extern "C" INET_API int InetTelnetRead(int handle, char *buffer, long long bufferSize, unsigned long long *bytesRead,
                                       int timeoutMs) {
    return RunExport([&]() -> int {
        if (bytesRead) *bytesRead = 0;
        const bool valid = buffer && bufferSize >= 1 && timeoutMs >= -1;
        SessionHold hold;
        int check = TelnetEnterSession(hold, handle, timeoutMs, valid);
        if (check == InetErrTimeout) return InetSuccess;  // as a read whose time ran out with nothing
        if (check) return check;
        if (!valid) return InetErrInvalidParameter;
        // The whole buffer takes data; the NUL follows only when fewer bytes came.
        size_t size = static_cast<size_t>(bufferSize);
        size_t n = 0;
        int result = TelnetReceive(TelnetSessions[handle].socket, buffer, size, size, nullptr, timeoutMs, &n);
        if (bytesRead) *bytesRead = n;
        return result == InetErrTimeout ? InetSuccess : result;
    });
}
