/*
 * Holds the state behind the export frame: the library lock, the ready flag that exports test
 * first, and a per-thread count of lock holds kept by the guard.
 */
#include "core/library.h"

#include <atomic>

#include "core/detail.h"
#include "platform/platform.h"

namespace {
int g_lockInitialised = 0;
std::atomic<bool> g_ready{false};
// How deep the calling thread holds InetLibraryLock (it is re-entrant).
constinit thread_local int g_lockDepth = 0;
}  // namespace

void CreateLibraryLock() {
    platform::LibraryLockInit();
    g_lockInitialised = 1;
}

// Does nothing unless CreateLibraryLock ran, and clearing the flag makes a second call harmless.
void DeleteLibraryLock() {
    if (!g_lockInitialised) return;
    platform::LibraryLockDelete();
    g_lockInitialised = 0;
}

// Pairs with the acquire load in LibraryReady: a thread that reads true also sees what was written
// before this store.
void SetLibraryReady(bool ready) { g_ready.store(ready, std::memory_order_release); }

bool LibraryReady() { return g_ready.load(std::memory_order_acquire); }

LibraryLockGuard::LibraryLockGuard() {
    platform::LibraryLockEnter();
    ++g_lockDepth;
}

LibraryLockGuard::~LibraryLockGuard() {
    --g_lockDepth;
    platform::LibraryLockLeave();
}

// With two nested guards the depth is 2, so this stays true until the outer one ends.
bool LibraryLockHeld() { return g_lockDepth > 0; }


// Text already present came from this call, since RunExport cleared the detail first, so it is
// kept.
void TellSilentFailure(const char *call, int result) {
    if (*ErrorDetail()) return;
    if (result == InetErrInvalidParameter)
        SetErrorDetail("%s: an argument is not valid (a handle out of range, a null or empty argument where one is "
                       "needed, a line break in a name, or a number out of its range)",
                       call);
    else
        SetErrorDetail("%s: %s (%d)", call, InetGetErrorMessage(result), result);
}
