// The library-wide lock, the ready state, and the frame every export runs in.
#pragma once

#include <cassert>

#include "core/detail.h"
#include "core/watch.h"
#include "inetcall.h"

// InetLibraryLock itself: created first at load, deleted last at unload (only when created).
void CreateLibraryLock();
void DeleteLibraryLock();
// Set by the load steps once they all succeeded, cleared first at unload.
void SetLibraryReady(bool ready);
bool LibraryReady();

// Holds InetLibraryLock for a scope (re-entrant for the owning thread).
class LibraryLockGuard {
public:
    LibraryLockGuard();
    ~LibraryLockGuard();
    LibraryLockGuard(const LibraryLockGuard &) = delete;
    LibraryLockGuard &operator=(const LibraryLockGuard &) = delete;
};

// Whether the calling thread holds InetLibraryLock (through LibraryLockGuard, the one way in).
bool LibraryLockHeld();
// Where a comment says "InetLibraryLock held", a debug build checks it.
inline void AssertLibraryLockHeld() { assert(LibraryLockHeld()); }

// Runs an export's body: the calling thread's error detail starts empty, so that it only ever
// tells of this call; refuses with InetErrSocket when the library did not load (a load cannot be
// refused on Linux), and keeps every exception inside the library (they can only be allocation
// failures, reported as InetErrOutOfMemory). The body's waits are watched (core/watch.h): a call
// that failed after its session's cancel or its progress callback stopped a wait was cancelled,
// whatever the layer below made of the shortened wait.
template <class Body>
int RunExport(Body &&body) noexcept {
    ClearErrorDetail();  // the one place where every export starts it afresh
    if (!LibraryReady()) return InetErrSocket;
    CallWatch watch;
    WatchScope scope(watch);
    try {
        int result = body();
        if (result >= 0 || !watch.stopped) return result;
        // Where the layers below said nothing of it, the detail says what ended the call.
        if (!*ErrorDetail())
            SetErrorDetail("cancelled %s", watch.byFlag ? "from another thread" : "by the progress callback");
        return InetErrCancelled;
    } catch (...) {
        return InetErrOutOfMemory;
    }
}

// The same with InetLibraryLock held for the whole body.
template <class Body>
int RunLockedExport(Body &&body) noexcept {
    return RunExport([&] {
        LibraryLockGuard lock;
        return body();
    });
}

// RunExport for the exports that tell every failure (FTP, POP3): a failure that left no detail
// gets one that names the call and what the result means.
void TellSilentFailure(const char *call, int result);
template <class Body>
int RunTellingExport(const char *call, Body &&body) noexcept {
    return RunExport([&]() -> int {
        int result = body();
        if (result < 0) TellSilentFailure(call, result);
        return result;
    });
}
