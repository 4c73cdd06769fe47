// Local files: what kind of file a path names, answered as Windows answers it; 64-bit positions.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

// Linux opens a folder for reading (the reads then fail), Windows refuses it: only a regular file
// counts, so both builds refuse a folder, a device or a pipe before anything is sent.
bool IsRegularFile(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE *OpenRegularFile(const char *path, bool *notRegular) {
    *notRegular = false;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const bool folder = S_ISDIR(status.st_mode);
        close(fd);
        if (folder) errno = EISDIR;
        *notRegular = !folder;
        return nullptr;
    }
    // A regular file never blocks a read; the flag is cleared all the same.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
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

namespace platform {

std::FILE *CreateFileIn(const char *folder, const std::string &name, bool overwrite, bool *exists, std::string *path) {
    *exists = false;
    std::string full(folder);
    if (!full.empty() && full.back() != '/') full += '/';
    full += name;
    const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                                          (overwrite ? O_TRUNC : O_EXCL), 0644);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return nullptr;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    std::FILE *file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        return nullptr;
    }
    *path = full;
    return file;
}

}  // namespace platform
