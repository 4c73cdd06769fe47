/*
 * Holds the process-wide state behind the lock's lifetime and the ready flag.
 */
#include "core/library.h"

#include <atomic>

#include "platform/platform.h"

namespace {
int g_lockInitialised = 0;
std::atomic<bool> g_ready{false};
}  // namespace

void CreateLibraryLock() {
    platform::LibraryLockInit();
    g_lockInitialised = 1;
}

void DeleteLibraryLock() {
    // Makes a repeated deletion, or one without a creation, do nothing.
    if (!g_lockInitialised) return;
    platform::LibraryLockDelete();
    g_lockInitialised = 0;
}

// Pairs with the acquire load in LibraryReady: a thread that reads true also sees the writes made
// before this store.
void SetLibraryReady(bool ready) { g_ready.store(ready, std::memory_order_release); }

bool LibraryReady() { return g_ready.load(std::memory_order_acquire); }

LibraryLockGuard::LibraryLockGuard() { platform::LibraryLockEnter(); }
LibraryLockGuard::~LibraryLockGuard() { platform::LibraryLockLeave(); }
