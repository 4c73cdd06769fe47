// Read-only registry access.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include "platform/platform.h"

namespace platform {

// Any root other than LocalMachine opens under HKEY_CLASSES_ROOT; a key that is not null stays
// open until CloseRegistryKey.
RegistryKey OpenRegistryKey(RegistryRoot root, const char *path) {
    HKEY base = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT;
    HKEY key = nullptr;
    if (RegOpenKeyExA(base, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}

// On entry *size is the buffer's capacity in bytes, on return the value's length: a 10-byte value
// read into 4 bytes gives false and 10. String data may lack a terminating null.
bool ReadRegistryValue(RegistryKey key, const char *name, void *data, uint32_t *size) {
    DWORD length = *size;
    LONG status = RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, nullptr,
                                   static_cast<BYTE *>(data), &length);
    *size = length;
    return status == ERROR_SUCCESS;
}

void CloseRegistryKey(RegistryKey key) { RegCloseKey(static_cast<HKEY>(key)); }

}  // namespace platform
