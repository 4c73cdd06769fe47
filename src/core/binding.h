// Binding a table of functions from a system module once per process, under a named mutex: the
// shared mechanism of the socket table and the ICMP table.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/platform.h"

// A function of the table by name and by its member's offset. The descriptions are constants, so
// a binding made from a load-time constructor never meets them uninitialised.
struct BoundFunction {
    const char *name;
    size_t offset;
};

struct ModuleBinding {
    void *table;                     // the table of function pointers that the binding fills
    const char *mutexNameFormat;     // formatted with the process id
    const char *const *moduleNames;  // tried in order; null-terminated
    const BoundFunction *functions;
    size_t functionCount;
    int errorCreateLock;  // results of the failures
    int errorLoad;
    int errorFind;

    std::atomic<int> bound{0};  // published with release ordering once every slot is stored
    // The function the module lacked at the last attempt that failed; null when it had them all,
    // or no module could be loaded.
    std::atomic<const char *> missing{nullptr};
    platform::Module module = nullptr;
    platform::Mutex mutex = nullptr;  // the first handle of the process, kept for good
};

// 0 when the table is bound (binding it on first use), else one of the binding's errors.
int EnsureBound(ModuleBinding &binding);

// Forgets a binding (tests only).
void ResetBinding(ModuleBinding &binding);
