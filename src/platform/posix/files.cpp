// Local files: what kind of file a path names, answered as Windows answers it; 64-bit positions.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

// Linux opens a folder for reading (the reads then fail), Windows refuses it: only a regular file
// counts, so both builds refuse a folder, a device or a pipe before anything is sent.
bool IsRegularFile(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool SeekFile(std::FILE *file, int64_t offset, int whence) {
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

int64_t TellFile(std::FILE *file) { return static_cast<int64_t>(ftello(file)); }

bool EndFileHere(std::FILE *file) {
    off_t here = ftello(file);
    return here >= 0 && std::fflush(file) == 0 && ftruncate(fileno(file), here) == 0;
}

}  // namespace platform
