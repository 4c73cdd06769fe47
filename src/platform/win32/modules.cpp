// Module loading with the system loader.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include "platform/platform.h"

namespace platform {

Module LoadModule(const char *name) { return LoadLibraryA(name); }

Module FindLoadedModule(const char *name) { return GetModuleHandleA(name); }

void *FindFunction(Module module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeModule(Module module) { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace platform
