// The session gates: the slot's lock made on first use, the timed wait for it.
#include "core/sessions.h"

#include "core/system.h"

bool EnsureSessionLock(SessionGate &gate) {
    AssertLibraryLockHeld();
    if (!gate.lock) gate.lock = InetSystem.createNamedMutex(nullptr);
    return gate.lock != nullptr;
}

bool ReserveSessionSlot(SessionGate &gate) {
    AssertLibraryLockHeld();
    if (!EnsureSessionLock(gate)) return false;
    gate.reserved = true;
    return true;
}

bool SessionHold::Wait(platform::Mutex lock, int waitMs) {
    if (waitMs == kSessionWaitForever) {
        platform::WaitMutex(lock);
        return true;
    }
    // Other negative limits become 0, so -5 does not turn into a huge unsigned wait.
    return platform::WaitMutexFor(lock, waitMs < 0 ? 0u : static_cast<uint32_t>(waitMs));
}

void SessionHold::Watch(SessionGate &gate) {
    CallWatch *watch = CurrentWatch();
    if (!watch) return;
    bool nested = false;
    for (CallWatch *outer = watch->outer; outer; outer = outer->outer) nested = nested || outer->cancel == &gate.cancel;
    if (!nested) gate.cancel.store(false, std::memory_order_relaxed);
    watch->cancel = &gate.cancel;
}

SessionHold::~SessionHold() {
    if (held_) platform::ReleaseMutex(held_);
}

SlotReservation::~SlotReservation() {
    // Reserve sets gate_ and then waits for its lock, so a set gate_ means this thread holds that
    // lock.
    if (!gate_) return;
    if (!published_) {
        // Taken while the session lock is held, so a wait for a session lock must stay outside
        // InetLibraryLock to avoid deadlock.
        LibraryLockGuard guard;
        gate_->reserved = false;
    }
    platform::ReleaseMutex(gate_->lock);
}
