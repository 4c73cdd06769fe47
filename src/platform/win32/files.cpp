// Local files: what kind of file a path names; 64-bit positions (the C runtime's fseek takes a 32-bit long).
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include <io.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

namespace platform {

namespace {

std::wstring Wide(UINT codePage, const std::string &text) {
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

}  // namespace

// The name is UTF-8 and the folder ANSI, so the path is made in UTF-16 and opened with the wide
// call; CREATE_NEW refuses a name that is taken, a link included.
std::FILE *CreateFileIn(const char *folder, const std::string &name, bool overwrite, bool *exists, std::string *path) {
    *exists = false;
    std::string base(folder);
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    const std::wstring full = Wide(CP_ACP, base) + Wide(CP_UTF8, name);
    HANDLE handle = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, overwrite ? CREATE_ALWAYS : CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        errno = *exists ? EEXIST : ENOENT;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = _fdopen(fd, "wb");
    if (!file) {
        _close(fd);
        return nullptr;
    }
    // The path as UTF-8, as the caller reads the name.
    const int n = WideCharToMultiByte(CP_UTF8, 0, full.data(), static_cast<int>(full.size()), nullptr, 0, nullptr, nullptr);
    path->assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, full.data(), static_cast<int>(full.size()), path->data(), n, nullptr, nullptr);
    return file;
}

}  // namespace platform
