// Local files: what kind of file a path names, answered as Windows answers it; 64-bit positions.
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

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

namespace {

std::string InFolder(const char *folder, const std::string &name) {
    std::string full(folder);
    if (!full.empty() && full.back() != '/') full += '/';
    return full + name;
}

}  // namespace

std::FILE *CreateTempFileIn(const char *folder, std::string *temp) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".inetcall-%ld-%u.part", static_cast<long>(getpid()), serial++);
        const std::string full = InFolder(folder, name);
        const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE *file = fdopen(fd, "wb");
        if (!file) {
            close(fd);
            unlink(full.c_str());
            return nullptr;
        }
        *temp = full;
        return file;
    }
    return nullptr;
}

bool NameFileIn(const std::string &temp, const char *folder, const std::string &name, bool replace, bool *taken,
                std::string *path) {
    const std::string full = InFolder(folder, name);
    int done = replace ? rename(temp.c_str(), full.c_str()) : renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, full.c_str(), RENAME_NOREPLACE);
    if (done != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the call: a new link fails as well on a name that is taken.
        done = link(temp.c_str(), full.c_str());
        if (done == 0) unlink(temp.c_str());
    }
    if (done != 0) {
        const int error = errno;
        struct stat status;
        *taken = lstat(full.c_str(), &status) == 0;
        errno = error;
        return false;
    }
    *path = full;
    return true;
}

void RemoveFile(const std::string &path) { unlink(path.c_str()); }

}  // namespace platform
