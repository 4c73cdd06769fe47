#include "socket/wsock.h"

#include <cstddef>

#include "core/binding.h"

WSockTable WSockWrapper;

namespace {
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
static_assert(sizeof kFunctions / sizeof kFunctions[0] == sizeof(WSockTable) / sizeof(void *));

// The process id in decimal.
constinit ModuleBinding g_binding{&WSockWrapper, "Corvane Tessmark/ZEPH ZEPH WSock32 Wrapper Library %u", kModules,
                                  kFunctions, sizeof kFunctions / sizeof kFunctions[0],
                                  ws::kSysNotReady, ws::kSysNotReady, ws::kSysNotReady};

const char *const kExtensionModules[] = {"ws2_32.dll", nullptr};
constexpr BoundFunction kExtensionFunctions[] = {
    {"getaddrinfo", offsetof(WSockExtensionTable, getaddrinfo)},
    {"freeaddrinfo", offsetof(WSockExtensionTable, freeaddrinfo)},
    {"getnameinfo", offsetof(WSockExtensionTable, getnameinfo)},
    {"getpeername", offsetof(WSockExtensionTable, getpeername)},
    {"getsockopt", offsetof(WSockExtensionTable, getsockopt)},
};
static_assert(sizeof kExtensionFunctions / sizeof kExtensionFunctions[0] ==
              sizeof(WSockExtensionTable) / sizeof(void *));
constinit ModuleBinding g_extensions{&WSockExtensions, "Corvane Tessmark/ZEPH ZEPH WSock2 Extensions %u",
                                     kExtensionModules, kExtensionFunctions,
                                     sizeof kExtensionFunctions / sizeof kExtensionFunctions[0],
                                     ws::kSysNotReady, ws::kSysNotReady, ws::kSysNotReady};
}  // namespace

WSockExtensionTable WSockExtensions;

int LoadWSockWrapper() { return EnsureBound(g_binding); }

int LoadWSockExtensions() {
    if (int classic = LoadWSockWrapper()) return classic;
    return EnsureBound(g_extensions);
}

void ResetWSockWrapperForTest() {
    ResetBinding(g_binding);
    ResetBinding(g_extensions);
}
