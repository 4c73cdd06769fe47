/*
 * Gives tests the POSIX side of the host helpers: modules through dlopen, a temporary folder, the
 * environment and open descriptors. TempPath makes one folder per process on first use, and
 * InstallRegistry writes its file there, then names that file in an environment variable.
 * Descriptors are read from /proc/self/fd on demand, with no state kept between calls.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kit/host.h"

namespace kit {

void *LoadModuleFile(const std::string &path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL); }

void *FindSymbol(void *module, const char *name) { return dlsym(module, name); }

std::string TempPath(const std::string &name) {
    static std::string folder = [] {
        char pattern[] = "/tmp/inetcall-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder + "/" + name;
}

std::string NativePath(const std::string &path) { return path; }

void SetEnv(const char *name, const char *value) { setenv(name, value, 1); }

bool UnderWine() { return false; }

const char *NullDevice() { return "/dev/null"; }

bool InstallRegistry(const std::string &regText) {
    std::string path = TempPath("registry.reg");
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool written = std::fwrite(regText.data(), 1, regText.size(), file) == regText.size();
    // fclose runs even after a short write, and its result counts because buffered bytes may fail
    // only when flushed.
    written = std::fclose(file) == 0 && written;
    setenv("INETCALL_REGISTRY", path.c_str(), 1);
    return written;
}

std::map<int, std::string> OpenDescriptors() {
    std::map<int, std::string> open;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return open;
    int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        char *end;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which hold no number, and the descriptor this listing itself opened.
        if (*end || end == entry->d_name || fd == own) continue;
        char target[512];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // readlink adds no terminator, so the length comes from n.
        open[static_cast<int>(fd)] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    closedir(dir);
    return open;
}

int OpenDescriptorCount() { return static_cast<int>(OpenDescriptors().size()); }

}  // namespace kit
