#include "net/wait.h"

#include "core/system.h"
#include "net/wsock.h"

uint32_t TickNow() { return InetSystem.tickCount(); }

uint32_t ElapsedMs(uint32_t start) { return TickNow() - start; }

bool TimedOut(uint32_t start, int timeoutMs) {
    return timeoutMs <= 0 || ElapsedMs(start) >= static_cast<uint32_t>(timeoutMs);
}

bool WaitForSocket(ws::Socket s, Readiness what, uint32_t start, int timeoutMs) {
    if (TimedOut(start, timeoutMs)) return false;
    uint32_t remaining = static_cast<uint32_t>(timeoutMs) - ElapsedMs(start);
    ws::FdSet set{};
    set.fd_count = 1;
    set.fd_array[0] = s;
    ws::TimeVal limit{static_cast<int32_t>(remaining / 1000), static_cast<int32_t>(remaining % 1000 * 1000)};
    // Errors and exceptional states are left to the repeated call, which reports them itself.
    ws::FdSet failed = set;
    if (what == Readiness::Read) {
        sock::select(0, &set, nullptr, &failed, &limit);
    } else {
        sock::select(0, nullptr, &set, &failed, &limit);
    }
    return true;
}
