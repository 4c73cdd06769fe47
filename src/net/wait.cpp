#include "net/wait.h"

#include "core/system.h"
#include "net/wsock.h"

uint32_t TickNow() { return InetSystem.tickCount(); }

uint32_t ElapsedMs(uint32_t start) { return TickNow() - start; }

int RemainingMs(uint32_t start, int timeoutMs) {
    if (timeoutMs <= 0) return 0;
    uint32_t elapsed = ElapsedMs(start);
    return elapsed >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(elapsed);
}

bool TimedOut(uint32_t start, int timeoutMs) { return RemainingMs(start, timeoutMs) == 0; }

bool WaitForSocket(ws::Socket s, Readiness what, uint32_t start, int timeoutMs) {
    // The test and the remaining time come from the same reading: a tick that passed the time-out
    // between two readings would leave a remainder wrapped to 49 days.
    uint32_t remaining = static_cast<uint32_t>(RemainingMs(start, timeoutMs));
    if (remaining == 0) return false;
    ws::FdSet set{};
    set.fd_count = 1;
    set.fd_array[0] = s;
    ws::TimeVal limit{static_cast<int32_t>(remaining / 1000), static_cast<int32_t>(remaining % 1000 * 1000)};
    // Reads and writes wait without the except set: a pending urgent byte would keep it ready while
    // the call still would-block, so the wait would spin. Errors are left to the repeated call,
    // which reports them itself. A connect needs it (no urgent byte comes before the connection).
    if (what == Readiness::Read) {
        sock::select(0, &set, nullptr, nullptr, &limit);
    } else if (what == Readiness::Write) {
        sock::select(0, nullptr, &set, nullptr, &limit);
    } else {
        ws::FdSet failed = set;
        sock::select(0, nullptr, &set, &failed, &limit);
    }
    return true;
}
