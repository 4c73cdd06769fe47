// Starting a program from a command line, not waiting for it.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

bool StartProcess(const char *commandLine) {
    // The system may write into the command line, so it gets a copy; without memory for one, the
    // program is not started.
    size_t size = std::strlen(commandLine) + 1;
    char *line = static_cast<char *>(std::malloc(size));
    if (!line) return false;
    std::memcpy(line, commandLine, size);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    BOOL started = CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    std::free(line);
    if (!started) return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

}  // namespace platform
