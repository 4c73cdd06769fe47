// The library-wide lock, the ready state, and the frame every export runs in.
#pragma once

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

// Counts the exports running on the calling thread: the outermost one starts the thread's error
// detail afresh, so that it only ever tells of the caller's call; an export that the library calls
// inside another one (the one-call transfers) leaves it to the outer one. A data callback of
// InetFTPCommand runs the caller's own calls: it starts a count of its own (ExportDepthReset).
extern constinit thread_local int ExportDepth;
class ExportFrame {
public:
    ExportFrame();
    ~ExportFrame() { --ExportDepth; }
    ExportFrame(const ExportFrame &) = delete;
    ExportFrame &operator=(const ExportFrame &) = delete;
};
class ExportDepthReset {
public:
    ExportDepthReset() : saved_(ExportDepth) { ExportDepth = 0; }
    ~ExportDepthReset() { ExportDepth = saved_; }
    ExportDepthReset(const ExportDepthReset &) = delete;
    ExportDepthReset &operator=(const ExportDepthReset &) = delete;

private:
    int saved_;
};

// Runs an export's body, the error detail cleared first (ExportFrame): refuses with InetErrSocket
// when the library did not load (a load cannot be refused on Linux), and keeps every exception
// inside the library (they can only be allocation failures, reported as InetErrOutOfMemory).
template <class Body>
int RunExport(Body &&body) noexcept {
    ExportFrame frame;
    if (!LibraryReady()) return InetErrSocket;
    try {
        return body();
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
