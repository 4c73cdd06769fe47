// Modules that the posix backend provides itself in place of the system libraries of Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::posix {

struct BuiltinFunction {
    const char *name;
    void *address;
};

struct BuiltinModule {
    const BuiltinFunction *functions;
    size_t count;
};

// The tables are built on first use: the library loads from a constructor, which may run before
// the dynamic initialisers of this library's other files.
const BuiltinModule &SocketModule();  // "ws2_32.dll", "Wsock32.dll"
const BuiltinModule &IcmpModule();    // "icmp.dll"

// A built-in function's address; F is the system's type of the function of that name.
template <class F>
void *Address(F function) {
    return reinterpret_cast<void *>(function);
}

// The calling thread's last system error, as the ICMP functions leave it.
void SetLastError(uint32_t error);

}  // namespace platform::posix
