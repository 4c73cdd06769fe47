// Named mutexes with the system's semantics inside the process, the library lock (a recursive
// pthread mutex), the tick counter, the process id and the thread's last error.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/builtin.h"

namespace platform {

namespace {

// One mutex object, shared by every handle of its name. Owned by one thread at a time and
// re-entrant for it; the object lives as long as a handle names it.
struct MutexObject {
    std::mutex guard;
    std::condition_variable released;
    std::thread::id owner;   // default id: not owned
    unsigned long depth = 0;
    unsigned long handles = 0;  // guarded by the registry's lock
    std::string name;           // empty: an unnamed mutex, not in the registry
};

struct MutexHandle {
    MutexObject *object;
};

struct MutexRegistry {
    std::mutex lock;
    std::map<std::string, MutexObject *> byName;
};

// Built on first use and never destroyed, so that constructors and destructors of other
// translation units may use named mutexes at any time.
MutexRegistry &Registry() {
    static MutexRegistry *registry = new MutexRegistry;
    return *registry;
}

}  // namespace

Mutex CreateNamedMutex(const char *name) {
    MutexHandle *handle = new (std::nothrow) MutexHandle{nullptr};
    if (!handle) return nullptr;
    std::string key = name ? name : "";
    try {
        MutexRegistry &registry = Registry();
        std::lock_guard<std::mutex> lock(registry.lock);
        MutexObject *object = nullptr;
        if (!key.empty()) {
            auto found = registry.byName.find(key);
            if (found != registry.byName.end()) object = found->second;
        }
        if (!object) {
            object = new MutexObject;
            object->name = key;
            if (!key.empty()) registry.byName.emplace(key, object);
        }
        ++object->handles;
        handle->object = object;
    } catch (...) {
        delete handle;
        return nullptr;
    }
    return handle;
}

namespace {
// Waits until the calling thread may own the mutex (free, or its own already) and takes it; with a
// limit, gives up when it runs out. The steady clock, as the system's tick: a change of the wall
// clock moves no deadline.
bool TakeMutex(Mutex mutex, const std::chrono::milliseconds *limit) {
    if (!mutex) return true;
    MutexObject *object = static_cast<MutexHandle *>(mutex)->object;
    std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(object->guard);
    auto mayOwn = [&] { return object->depth == 0 || object->owner == self; };
    if (!limit) {
        object->released.wait(lock, mayOwn);
    } else if (!object->released.wait_for(lock, *limit, mayOwn)) {
        return false;
    }
    object->owner = self;
    ++object->depth;
    return true;
}
}  // namespace

void WaitMutex(Mutex mutex) { TakeMutex(mutex, nullptr); }

bool WaitMutexFor(Mutex mutex, uint32_t timeoutMs) {
    std::chrono::milliseconds limit(timeoutMs);
    return TakeMutex(mutex, &limit);
}

void ReleaseMutex(Mutex mutex) {
    if (!mutex) return;
    MutexObject *object = static_cast<MutexHandle *>(mutex)->object;
    std::lock_guard<std::mutex> lock(object->guard);
    // A release by a thread that does not own the mutex changes nothing, as the system refuses it.
    if (object->depth == 0 || object->owner != std::this_thread::get_id()) return;
    if (--object->depth == 0) {
        object->owner = std::thread::id();
        object->released.notify_one();
    }
}

void CloseMutex(Mutex mutex) {
    if (!mutex) return;
    MutexHandle *handle = static_cast<MutexHandle *>(mutex);
    MutexObject *object = handle->object;
    delete handle;
    MutexRegistry &registry = Registry();
    std::lock_guard<std::mutex> lock(registry.lock);
    if (--object->handles != 0) return;
    if (!object->name.empty()) registry.byName.erase(object->name);
    delete object;
}

namespace {
pthread_mutex_t g_libraryLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}

void LibraryLockInit() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&g_libraryLock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}
void LibraryLockEnter() { pthread_mutex_lock(&g_libraryLock); }
void LibraryLockLeave() { pthread_mutex_unlock(&g_libraryLock); }
void LibraryLockDelete() { pthread_mutex_destroy(&g_libraryLock); }

bool BrokenDownTimes(std::time_t moment, std::tm *local, std::tm *universal) {
    return localtime_r(&moment, local) && gmtime_r(&moment, universal);
}

uint32_t TickCount() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

namespace {
thread_local uint32_t t_lastError = 0;
}

uint32_t LastError() { return t_lastError; }

namespace posix {
void SetLastError(uint32_t error) { t_lastError = error; }
}  // namespace posix

}  // namespace platform
