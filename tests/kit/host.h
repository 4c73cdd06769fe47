// What tests need of the host system besides sockets: loading a module by path, the registry
// fixture, temporary files and the environment.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace kit {

void *LoadModuleFile(const std::string &path);  // null on failure
void *FindSymbol(void *module, const char *name);

// Makes the registry hold what a REGEDIT4 text says: on Linux the library's registry file, on
// Windows imported with regedit. False when that failed.
bool InstallRegistry(const std::string &regText);

std::string TempPath(const std::string &name);        // a path in a private temporary folder
std::string NativePath(const std::string &path);      // as a program of this system spells it
void SetEnv(const char *name, const char *value);
// True when the Windows build runs under wine, whose sockets take some Linux behaviour with them.
bool UnderWine();
// The system's device that takes every byte written to it ("/dev/null", "NUL").
const char *NullDevice();
bool ReadFile(const std::string &path, std::string *content);
void RemoveFile(const std::string &path);
// Waits (bounded) until the file exists and holds a complete record ending in "\n".
bool WaitForFile(const std::string &path, std::string *content, std::chrono::milliseconds limit);

// The process's open descriptors (files, sockets, pipes), each by number with what it refers to.
// Counted on Linux; always empty on Windows, where handles are not accounted.
std::map<int, std::string> OpenDescriptors();
// The number of descriptors the process has open (Linux), or -1 where it is not counted.
int OpenDescriptorCount();

}  // namespace kit
