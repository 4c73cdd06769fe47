// Local files: what kind of file a path names, answered as Windows answers it.
#include <sys/stat.h>

#include "platform/platform.h"

namespace platform {

// Linux opens a folder for reading (the reads then fail), Windows refuses it: only a regular file
// counts, so both builds refuse a folder, a device or a pipe before anything is sent.
bool IsRegularFile(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace platform
