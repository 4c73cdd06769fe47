#include "net/wsock.h"

#include <cstdio>

#include "core/binding.h"

WSockTable WSockWrapper;

namespace {
const char *const kModules[] = {"ws2_32.dll", "Wsock32.dll", nullptr};

// Looked up in this order; all 23 are required, also those that nothing calls.
const BoundFunction kFunctions[] = {
    {"accept", FunctionSlot(WSockWrapper.accept)},
    {"bind", FunctionSlot(WSockWrapper.bind)},
    {"closesocket", FunctionSlot(WSockWrapper.closesocket)},
    {"connect", FunctionSlot(WSockWrapper.connect)},
    {"gethostbyaddr", FunctionSlot(WSockWrapper.gethostbyaddr)},
    {"gethostbyname", FunctionSlot(WSockWrapper.gethostbyname)},
    {"gethostname", FunctionSlot(WSockWrapper.gethostname)},
    {"getsockname", FunctionSlot(WSockWrapper.getsockname)},
    {"htonl", FunctionSlot(WSockWrapper.htonl)},
    {"htons", FunctionSlot(WSockWrapper.htons)},
    {"ioctlsocket", FunctionSlot(WSockWrapper.ioctlsocket)},
    {"inet_addr", FunctionSlot(WSockWrapper.inet_addr)},
    {"inet_ntoa", FunctionSlot(WSockWrapper.inet_ntoa)},
    {"listen", FunctionSlot(WSockWrapper.listen)},
    {"ntohs", FunctionSlot(WSockWrapper.ntohs)},
    {"recv", FunctionSlot(WSockWrapper.recv)},
    {"select", FunctionSlot(WSockWrapper.select)},
    {"send", FunctionSlot(WSockWrapper.send)},
    {"socket", FunctionSlot(WSockWrapper.socket)},
    {"WSAStartup", FunctionSlot(WSockWrapper.WSAStartup)},
    {"WSACleanup", FunctionSlot(WSockWrapper.WSACleanup)},
    {"WSASetLastError", FunctionSlot(WSockWrapper.WSASetLastError)},
    {"WSAGetLastError", FunctionSlot(WSockWrapper.WSAGetLastError)},
};
static_assert(sizeof kFunctions / sizeof kFunctions[0] == sizeof(WSockTable) / sizeof(void *));

ModuleBinding g_binding{kModules, kFunctions, sizeof kFunctions / sizeof kFunctions[0],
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
