// Local files: what kind of file a path names.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include "platform/platform.h"

namespace platform {

bool IsRegularFile(const char *path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace platform
