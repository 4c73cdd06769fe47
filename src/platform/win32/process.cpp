// Starting a program from a command line, not waiting for it.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace platform {

bool StartProcess(const char *commandLine) {
    std::string line(commandLine);  // the system may write into the command line
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

}  // namespace platform
