// The DLL's load and unload entry.
#include <windows.h>

#include "lifecycle.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return InitializeLibrary() < 0 ? FALSE : TRUE;
    case DLL_PROCESS_DETACH:
        // Windows also sends this after an attach that returned FALSE, so UnloadLibrary must cope
        // with a failed initialisation.
        UnloadLibrary();
        return TRUE;
    default:
        return TRUE;
    }
}
