// What the library may ask of the operating system. Only src/platform includes system headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace platform {

// Modules: a handle is opaque; null means "none".
using Module = void *;
Module LoadModule(const char *name);         // load by name (may map a file)
Module FindLoadedModule(const char *name);   // only a module already in the process
void *FindFunction(Module module, const char *name);
void FreeModule(Module module);

// Named mutexes, owned by a thread and re-entrant for it, as the system's named mutexes are.
using Mutex = void *;
Mutex CreateNamedMutex(const char *name);    // null on failure; a null name makes an unnamed one
void WaitMutex(Mutex mutex);                 // without time limit
bool WaitMutexFor(Mutex mutex, uint32_t timeoutMs);  // false when the time ran out first
void ReleaseMutex(Mutex mutex);
void CloseMutex(Mutex mutex);

// The re-entrant library lock (one per library instance).
void LibraryLockInit();
void LibraryLockEnter();
void LibraryLockLeave();
void LibraryLockDelete();

// The broken-down local and universal time of a moment, into the caller's records (threads may
// ask at once). False when the moment cannot be converted.
bool BrokenDownTimes(std::time_t moment, std::tm *local, std::tm *universal);

uint32_t TickCount();      // milliseconds, wraps after 2^32
uint32_t ProcessId();
uint32_t LastError();      // the calling thread's last system error (read after a failed ICMP echo)

// Registry, read only.
enum class RegistryRoot { LocalMachine, ClassesRoot };
using RegistryKey = void *;
RegistryKey OpenRegistryKey(RegistryRoot root, const char *path);   // null when missing
// Reads a value's bytes (name null or "" is the default value). On entry *size is the room
// in data; on success it holds the value's size. False when missing or when it does not fit.
bool ReadRegistryValue(RegistryKey key, const char *name, void *data, uint32_t *size);
void CloseRegistryKey(RegistryKey key);

// Starts the program of a command line (Windows command-line rules), not waiting for it.
bool StartProcess(const char *commandLine);

// True when path (in the ANSI code page) names a regular file: false for a folder, a device, a pipe
// or nothing at all. A local file is read for sending only when this holds.
bool IsRegularFile(const char *path);

// Opens path (in the ANSI code page) for reading only when it is a regular file, and never waits
// on the way (a FIFO without a writer blocks a plain open). Null otherwise: *notRegular true when
// the path names something that is no regular file (a folder gives errno EISDIR instead), else
// errno says why it could not be opened.
std::FILE *OpenRegularFile(const char *path, bool *notRegular);

// 64-bit positions in an open file, so that files over 4 GiB seek and tell right on both targets
// (whence: SEEK_SET, SEEK_CUR, SEEK_END). False, or -1, on failure.
bool SeekFile(std::FILE *file, int64_t offset, int whence);
int64_t TellFile(std::FILE *file);
// Ends an open file at its current position (a continued download into a longer file). False on
// failure.
bool EndFileHere(std::FILE *file);

// Lead-byte test of the ANSI code page.
bool IsLeadByte(unsigned char byte);

// Text in a charset (a MIME name, case ignored) appended to out as UTF-8, a byte that makes no
// character replaced (U+FFFD with iconv; the code page's own replacement on Windows). False,
// appending nothing, when the system knows no such charset.
bool CharsetToUtf8(const char *charset, std::string_view text, std::string *out);

// A new file in folder (ANSI code page) under a fresh name of its own (".inetcall-..."; a safe
// name never starts with a dot), created exclusively for writing: nothing planted in the folder
// is ever opened or written through. Its path (UTF-8) through temp; null when the folder cannot
// be written.
std::FILE *CreateTempFileIn(const char *folder, std::string *temp);
// Gives the closed file at temp the name (UTF-8, no separators) in folder, its path through path:
// when replace, in place of what is at the name (a file, a link, a pipe: the entry is replaced,
// never written through), else only when the name is free. False when it could not, the file
// left at temp, *taken telling that something is at the name (a folder, or a file when !replace).
bool NameFileIn(const std::string &temp, const char *folder, const std::string &name, bool replace, bool *taken,
                std::string *path);
// Removes the file at path (UTF-8), as a temporary file is when its writing failed.
void RemoveFile(const std::string &path);

}  // namespace platform
