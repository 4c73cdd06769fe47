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

std::string Utf8(const std::wstring &wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

// The folder is ANSI and the name UTF-8, so the path is made in UTF-16 and used with the wide calls.
std::wstring InFolder(const char *folder, const std::string &name) {
    std::string base(folder);
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    return Wide(CP_ACP, base) + Wide(CP_UTF8, name);
}

}  // namespace

// CREATE_NEW refuses a name that is taken, a link included.
std::FILE *CreateTempFileIn(const char *folder, std::string *temp) {
    static LONG serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".inetcall-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(static_cast<unsigned long>(InterlockedIncrement(&serial))) + ".part";
        const std::wstring full = InFolder(folder, name);
        HANDLE handle = CreateFileW(full.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            errno = error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT : EACCES;
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileW(full.c_str());
            return nullptr;
        }
        std::FILE *file = _fdopen(fd, "wb");
        if (!file) {
            _close(fd);
            DeleteFileW(full.c_str());
            return nullptr;
        }
        *temp = Utf8(full);
        return file;
    }
    return nullptr;
}

// MoveFileExW renames the entry: a link at the name is replaced, never followed.
bool NameFileIn(const std::string &temp, const char *folder, const std::string &name, bool replace, bool *taken,
                std::string *path) {
    const std::wstring full = InFolder(folder, name);
    if (!MoveFileExW(Wide(CP_UTF8, temp).c_str(), full.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        *taken = GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES;
        errno = *taken ? EEXIST : EACCES;
        return false;
    }
    *path = Utf8(full);
    return true;
}

void RemoveFile(const std::string &path) { DeleteFileW(Wide(CP_UTF8, path).c_str()); }

}  // namespace platform
