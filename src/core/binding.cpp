#include "core/binding.h"

#include <cstdio>

#include "core/system.h"

namespace {
void *&Slot(ModuleBinding &b, size_t i) {
    return *reinterpret_cast<void **>(static_cast<char *>(b.table) + b.functions[i].offset);
}

int BindLocked(ModuleBinding &b) {
    for (const char *const *name = b.moduleNames; *name && !b.module; ++name)
        b.module = InetSystem.loadModule(*name);
    b.missing.store(nullptr, std::memory_order_relaxed);
    if (!b.module) return b.errorLoad;
    for (size_t i = 0; i < b.functionCount; ++i) {
        void *function = InetSystem.findFunction(b.module, b.functions[i].name);
        if (!function) {
            b.missing.store(b.functions[i].name, std::memory_order_relaxed);
            // A module that lacks any function is not used at all.
            InetSystem.freeModule(b.module);
            b.module = nullptr;
            return b.errorFind;
        }
        Slot(b, i) = function;
    }
    b.bound.store(1, std::memory_order_release);
    return 0;
}
}  // namespace

int EnsureBound(ModuleBinding &b) {
    if (b.bound.load(std::memory_order_acquire)) return 0;
    // The name carries the process id, so it is one mutex for the whole process.
    char name[96];
    std::snprintf(name, sizeof name, b.mutexNameFormat, static_cast<unsigned>(platform::ProcessId()));
    platform::Mutex mutex = InetSystem.createNamedMutex(name);
    if (!mutex) return b.errorCreateLock;
    platform::WaitMutex(mutex);
    // Every handle names the same mutex; the first one stored is the one used from then on.
    if (b.mutex) {
        platform::ReleaseMutex(mutex);
        platform::CloseMutex(mutex);
        mutex = b.mutex;
        platform::WaitMutex(mutex);
    } else {
        b.mutex = mutex;
    }
    int result = b.bound.load(std::memory_order_acquire) ? 0 : BindLocked(b);
    platform::ReleaseMutex(mutex);
    return result;
}

void ResetBinding(ModuleBinding &b) {
    b.bound.store(0, std::memory_order_release);
    b.module = nullptr;
    for (size_t i = 0; i < b.functionCount; ++i) Slot(b, i) = nullptr;
}
