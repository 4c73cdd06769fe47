/*
 * Fills the replaceable service table from the platform layer and the C heap.
 */
#include "core/system.h"

#include <cstdlib>

namespace {
void *Allocate(size_t size) { return std::malloc(size ? size : 1); }
// realloc with size 0 may free the block and return null, which would look like a failure; 1 byte
// avoids that.
void *Reallocate(void *block, size_t size) { return std::realloc(block, size ? size : 1); }

constexpr SystemTable kRealSystem = {
    platform::LoadModule,       platform::FindLoadedModule, platform::FindFunction, platform::FreeModule,
    platform::CreateNamedMutex, platform::TickCount,        Allocate,
    Reallocate,
};
}  // namespace

constinit SystemTable InetSystem = kRealSystem;

void RestoreSystemTable() { InetSystem = kRealSystem; }
