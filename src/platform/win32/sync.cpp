// Named mutexes, the library lock (a critical section), the tick counter and the process id.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include "platform/platform.h"

namespace platform {

Mutex CreateNamedMutex(const char *name) { return CreateMutexA(nullptr, FALSE, name); }
void WaitMutex(Mutex mutex) { WaitForSingleObject(mutex, INFINITE); }
void ReleaseMutex(Mutex mutex) { ::ReleaseMutex(mutex); }
void CloseMutex(Mutex mutex) { CloseHandle(mutex); }

namespace {
CRITICAL_SECTION g_libraryLock;
}
void LibraryLockInit() { InitializeCriticalSection(&g_libraryLock); }
void LibraryLockEnter() { EnterCriticalSection(&g_libraryLock); }
void LibraryLockLeave() { LeaveCriticalSection(&g_libraryLock); }
void LibraryLockDelete() { DeleteCriticalSection(&g_libraryLock); }

uint32_t TickCount() { return GetTickCount(); }
uint32_t ProcessId() { return GetCurrentProcessId(); }
uint32_t LastError() { return GetLastError(); }

}  // namespace platform
