/*
 * Gives tests the Windows side of the host helpers, for native Windows and for wine. Paths in Unix
 * spelling pass through NativePath before a module is loaded. TempPath makes one folder per
 * process, named after the process id, and InstallRegistry writes its text there and has regedit
 * import it, blocking until regedit ends or the wait runs out.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "kit/host.h"

namespace kit {

void *LoadModuleFile(const std::string &path) {
    std::string native = NativePath(path);
    return reinterpret_cast<void *>(LoadLibraryA(native.c_str()));
}

void *FindSymbol(void *module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}

std::string TempPath(const std::string &name) {
    static std::string folder = [] {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        std::string made = std::string(base) + "inetcall-test-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(made.c_str(), nullptr);
        return made;
    }();
    return folder + "\\" + name;
}

// Build paths arrive in Unix spelling; wine maps the Unix root to drive Z:.
std::string NativePath(const std::string &path) {
    // Paths without a leading slash come back unchanged; "/a/b.dll" becomes "Z:\a\b.dll".
    if (path.empty() || path[0] != '/') return path;
    std::string native = "Z:" + path;
    for (char &c : native)
        if (c == '/') c = '\\';
    return native;
}

const char *NullDevice() { return "NUL"; }

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

void SetEnv(const char *name, const char *value) {
    SetEnvironmentVariableA(name, value);
    // getenv reads the C runtime's own copy, which SetEnvironmentVariableA does not update.
    _putenv_s(name, value);
}

bool InstallRegistry(const std::string &regText) {
    std::string path = TempPath("registry.reg");
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::string text = regText;  // regedit wants CR LF line ends
    std::string crlf;
    for (char c : text) {
        // Adds a CR only where one is absent, so text that already has CR LF is not doubled.
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
        crlf += c;
    }
    bool written = std::fwrite(crlf.data(), 1, crlf.size(), file) == crlf.size();
    written = std::fclose(file) == 0 && written;
    if (!written) return false;

    std::string command = "regedit.exe /S \"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    DWORD waited = WaitForSingleObject(process.hProcess, 30000);
    // Starts as failure, so a failed query of the exit code is not taken for success.
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return waited == WAIT_OBJECT_0 && code == 0;
}

int OpenDescriptorCount() { return -1; }
std::map<int, std::string> OpenDescriptors() { return {}; }

}  // namespace kit
