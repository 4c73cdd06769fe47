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

extern const BuiltinModule kSocketModule;  // "ws2_32.dll", "Wsock32.dll"
extern const BuiltinModule kIcmpModule;    // "icmp.dll"

// The calling thread's last system error, as the ICMP functions leave it.
void SetLastError(uint32_t error);

}  // namespace platform::posix
