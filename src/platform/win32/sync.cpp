// Named mutexes, the library lock (a critical section), the clocks and the process id.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include <ctime>

#include "platform/platform.h"

namespace platform {

Mutex CreateNamedMutex(const char *name) { return CreateMutexA(nullptr, FALSE, name); }
void WaitMutex(Mutex mutex) { WaitForSingleObject(mutex, INFINITE); }
bool WaitMutexFor(Mutex mutex, uint32_t timeoutMs) {
    // An abandoned mutex (its owner thread ended) is owned all the same.
    DWORD result = WaitForSingleObject(mutex, timeoutMs == INFINITE ? INFINITE - 1 : timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}
void ReleaseMutex(Mutex mutex) { ::ReleaseMutex(mutex); }
void CloseMutex(Mutex mutex) { CloseHandle(mutex); }

namespace {
CRITICAL_SECTION g_libraryLock;
}
void LibraryLockInit() { InitializeCriticalSection(&g_libraryLock); }
void LibraryLockEnter() { EnterCriticalSection(&g_libraryLock); }
void LibraryLockLeave() { LeaveCriticalSection(&g_libraryLock); }
void LibraryLockDelete() { DeleteCriticalSection(&g_libraryLock); }

bool BrokenDownTimes(std::time_t moment, std::tm *local, std::tm *universal) {
    // The runtime keeps each thread's result apart.
    const std::tm *l = std::localtime(&moment);
    if (!l) return false;
    *local = *l;  // localtime and gmtime share one result per thread
    const std::tm *u = std::gmtime(&moment);
    if (!u) return false;
    *universal = *u;
    return true;
}

uint32_t TickCount() { return GetTickCount(); }
uint32_t ProcessId() { return GetCurrentProcessId(); }
uint32_t LastError() { return GetLastError(); }

}  // namespace platform
