// The system services the library reaches through one table, so that tests can make a module go
// missing, a mutex fail, an allocation fail or the tick counter wrap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct SystemTable {
    platform::Module (*loadModule)(const char *name);
    platform::Module (*findLoadedModule)(const char *name);
    void *(*findFunction)(platform::Module module, const char *name);
    void (*freeModule)(platform::Module module);
    platform::Mutex (*createNamedMutex)(const char *name);
    uint32_t (*tickCount)();
    void *(*allocate)(size_t size);
    void *(*reallocate)(void *block, size_t size);  // null leaves the block as it was
};

extern SystemTable InetSystem;

// Puts the real services back (tests call it after overriding entries).
void RestoreSystemTable();

inline void *AllocateBlock(size_t size) { return InetSystem.allocate(size); }
inline void *ReallocateBlock(void *block, size_t size) { return InetSystem.reallocate(block, size); }
