#include "socket/wait.h"

#include "core/system.h"
#include "core/watch.h"
#include "inetcall.h"
#include "socket/wsock.h"

uint32_t TickNow() { return InetSystem.tickCount(); }

uint32_t ElapsedMs(uint32_t start) { return TickNow() - start; }

int RemainingMs(uint32_t start, int timeoutMs) {
    if (timeoutMs <= 0) return 0;
    uint32_t elapsed = ElapsedMs(start);
    return elapsed >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(elapsed);
}

bool TimedOut(uint32_t start, int timeoutMs) { return RemainingMs(start, timeoutMs) == 0; }

namespace {

// One select over the sockets for at most limitMs: the count of ready sockets, 0 when the time ran
// out, -1 when select failed or a signal ended it (the caller's repeated call tells which).
int SelectFor(const ws::Socket *sockets, int count, Readiness what, uint32_t limitMs, bool *ready) {
    ws::FdSet set{};
    set.fd_count = static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i) set.fd_array[i] = sockets[i];
    ws::FdSet failed = set;
    ws::TimeVal limit{static_cast<int32_t>(limitMs / 1000), static_cast<int32_t>(limitMs % 1000 * 1000)};
    // Reads and writes wait without the except set: a pending urgent byte would keep it ready while
    // the call still would-block, so the wait would spin. Errors are left to the repeated call,
    // which reports them itself. A connect needs it (no urgent byte comes before the connection).
    int result;
    if (what == Readiness::Read) {
        result = sock::select(0, &set, nullptr, nullptr, &limit);
    } else if (what == Readiness::Write) {
        result = sock::select(0, nullptr, &set, nullptr, &limit);
    } else {
        result = sock::select(0, nullptr, &set, &failed, &limit);
    }
    if (result <= 0) return result;
    int found = 0;
    for (int i = 0; i < count; ++i) {
        bool hit = false;
        for (uint32_t k = 0; k < set.fd_count && !hit; ++k) hit = set.fd_array[k] == sockets[i];
        for (uint32_t k = 0; what == Readiness::Connect && k < failed.fd_count && !hit; ++k)
            hit = failed.fd_array[k] == sockets[i];
        ready[i] = hit;
        found += hit ? 1 : 0;
    }
    return found;
}

}  // namespace

bool WaitForSockets(const ws::Socket *sockets, int count, Readiness what, uint32_t start, int timeoutMs, bool *ready) {
    CallWatch *watch = CurrentWatch();
    if (watch && !watch->Watching()) watch = nullptr;  // nothing to look at (or quieted)
    for (int i = 0; i < count; ++i) ready[i] = false;
    for (;;) {
        // The test and the remaining time come from the same reading: a tick that passed the
        // time-out between two readings would leave a remainder wrapped to 49 days.
        uint32_t remaining = static_cast<uint32_t>(RemainingMs(start, timeoutMs));
        if (remaining == 0) return false;
        if (watch && watch->Stopped()) return false;
        bool sliced = watch && remaining > static_cast<uint32_t>(kWatchSliceMs);
        int result = SelectFor(sockets, count, what, sliced ? kWatchSliceMs : remaining, ready);
        if (result > 0) return true;
        // A failed select leaves the error to the repeated call, unless a signal ended the wait
        // (the posix layer reports it, as Winsock reports WSAEINTR): the watch looks, and the
        // wait goes on for what remains.
        if (result < 0 && sock::WSAGetLastError() != ws::kInterrupted) return true;
        if (result == 0 && !sliced) return true;
        if (watch && watch->Idle()) return false;
    }
}

bool WaitForSocket(ws::Socket s, Readiness what, uint32_t start, int timeoutMs) {
    bool ready;
    return WaitForSockets(&s, 1, what, start, timeoutMs, &ready);
}

int WaitFailure() {
    CallWatch *watch = CurrentWatch();
    return watch && watch->stopped ? InetErrCancelled : InetErrTimeout;
}
