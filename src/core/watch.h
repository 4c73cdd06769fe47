// The watch that every export keeps over its waits: the cancel flag of the session it holds, set
// from any thread by the cancel exports, and the hook that runs while a wait goes on with nothing
// arriving (the transfers' progress at its cadence).
#pragma once

#include <atomic>

// How often a watched wait looks at its flag and runs its hook: the bound on how late a cancel is
// noticed.
constexpr int kWatchSliceMs = 100;

struct CallWatch {
    const std::atomic<bool> *cancel = nullptr;  // the held session's flag; null: nothing cancels
    bool (*idle)(void *context) = nullptr;      // after a slice without readiness; false: stop
    void *idleContext = nullptr;
    bool stopped = false;    // a wait ended early: the call winds down, its result InetErrCancelled
    bool byFlag = false;     // stopped by the cancel flag rather than by the hook
    CallWatch *outer = nullptr;

    // True when a wait must slice its time to look at the flag or run the hook.
    bool Watching() const { return cancel || idle; }
    // Looks at the flag: true once the call is to stop (from then on, every time).
    bool Stopped() {
        if (!stopped && cancel && cancel->load(std::memory_order_acquire)) stopped = byFlag = true;
        return stopped;
    }
    // After a slice in which nothing became ready: runs the hook; true once the call is to stop.
    bool Idle() {
        if (Stopped()) return true;
        if (idle && !idle(idleContext)) stopped = true;
        return stopped;
    }
    // From here on the call's waits run to their own limits, unwatched: a cancelled FTP transfer's
    // ABOR and its replies, within their bound. The call still ends as cancelled.
    void Quiet() {
        cancel = nullptr;
        idle = nullptr;
    }
};

// The watch of the export running on this thread; null outside exports.
CallWatch *CurrentWatch();

// Makes watch the current one for a scope (an export's frame), the outer one restored after.
class WatchScope {
public:
    explicit WatchScope(CallWatch &watch);
    ~WatchScope();
    WatchScope(const WatchScope &) = delete;
    WatchScope &operator=(const WatchScope &) = delete;

private:
    CallWatch &watch_;
};

// Puts hook in the current watch for a scope (a transfer's data loop), taking it out after.
class IdleHook {
public:
    IdleHook(bool (*hook)(void *context), void *context);
    ~IdleHook();
    IdleHook(const IdleHook &) = delete;
    IdleHook &operator=(const IdleHook &) = delete;
};

// True when the export under way on this thread was stopped by its session's cancel flag or by
// the idle hook.
inline bool CallStopped() {
    CallWatch *watch = CurrentWatch();
    return watch && watch->Stopped();
}
