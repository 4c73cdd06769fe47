// Local files: what kind of file a path names; 64-bit positions (the C runtime's fseek takes a 32-bit long).
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include <io.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

bool IsRegularFile(const char *path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::FILE *OpenRegularFile(const char *path, bool *notRegular) {
    *notRegular = false;
    std::FILE *file = std::fopen(path, "rb");
    if (!file) return nullptr;
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(file);
        *notRegular = true;
        return nullptr;
    }
    return file;
}

bool SeekFile(std::FILE *file, int64_t offset, int whence) { return _fseeki64(file, offset, whence) == 0; }

int64_t TellFile(std::FILE *file) { return _ftelli64(file); }

bool EndFileHere(std::FILE *file) {
    int64_t here = _ftelli64(file);
    return here >= 0 && std::fflush(file) == 0 && _chsize_s(_fileno(file), here) == 0;
}

}  // namespace platform
