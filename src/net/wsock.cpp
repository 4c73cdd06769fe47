#include "net/wsock.h"

#include <cstddef>
#include <cstdio>

#include "core/binding.h"

WSockTable WSockWrapper;

namespace {
// No count of modules goes into the binding, so the closing null marks the end of the list.
const char *const kModules[] = {"ws2_32.dll", "Wsock32.dll", nullptr};

// Looked up in this order; all 23 are required, also those that nothing calls.
constexpr BoundFunction kFunctions[] = {
    {"accept", offsetof(WSockTable, accept)},
    {"bind", offsetof(WSockTable, bind)},
    {"closesocket", offsetof(WSockTable, closesocket)},
    {"connect", offsetof(WSockTable, connect)},
    {"gethostbyaddr", offsetof(WSockTable, gethostbyaddr)},
    {"gethostbyname", offsetof(WSockTable, gethostbyname)},
    {"gethostname", offsetof(WSockTable, gethostname)},
    {"getsockname", offsetof(WSockTable, getsockname)},
    {"htonl", offsetof(WSockTable, htonl)},
    {"htons", offsetof(WSockTable, htons)},
    {"ioctlsocket", offsetof(WSockTable, ioctlsocket)},
    {"inet_addr", offsetof(WSockTable, inet_addr)},
    {"inet_ntoa", offsetof(WSockTable, inet_ntoa)},
    {"listen", offsetof(WSockTable, listen)},
    {"ntohs", offsetof(WSockTable, ntohs)},
    {"recv", offsetof(WSockTable, recv)},
    {"select", offsetof(WSockTable, select)},
    {"send", offsetof(WSockTable, send)},
    {"socket", offsetof(WSockTable, socket)},
    {"WSAStartup", offsetof(WSockTable, WSAStartup)},
    {"WSACleanup", offsetof(WSockTable, WSACleanup)},
    {"WSASetLastError", offsetof(WSockTable, WSASetLastError)},
    {"WSAGetLastError", offsetof(WSockTable, WSAGetLastError)},
};
// Compares the rows with the pointers in the table, for example 184 / 8 = 23 in a 64-bit build. A
// member added without a row stops the build, but a name paired with the wrong member does not.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == sizeof(WSockTable) / sizeof(void *));

constinit ModuleBinding g_binding{&WSockWrapper, kModules, kFunctions, sizeof kFunctions / sizeof kFunctions[0],
                        ws::kSysNotReady, ws::kSysNotReady, ws::kSysNotReady};
}  // namespace

int LoadWSockWrapper() {
    if (g_binding.bound.load(std::memory_order_acquire)) return 0;
    char name[96];
    std::snprintf(name, sizeof name, "Corvane Tessmark/ZEPH ZEPH WSock32 Wrapper Library %d",
                  static_cast<int>(platform::ProcessId()));
    return EnsureBound(g_binding, name);
}

void ResetWSockWrapperForTest() { ResetBinding(g_binding); }
