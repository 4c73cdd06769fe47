#include "net/wsock.h"

#include <atomic>
#include <cstdio>

#include "core/system.h"

WSockTable WSockWrapper;

namespace {
std::atomic<int> g_bound{0};
platform::Module g_module = nullptr;
platform::Mutex g_mutex = nullptr;

// The table's fields in lookup order, with the names they are looked up by.
struct Entry {
    const char *name;
    void **slot;
};
template <class F>
void **Slot(F &field) {
    return reinterpret_cast<void **>(&field);
}
const Entry kEntries[] = {
    {"accept", Slot(WSockWrapper.accept)},
    {"bind", Slot(WSockWrapper.bind)},
    {"closesocket", Slot(WSockWrapper.closesocket)},
    {"connect", Slot(WSockWrapper.connect)},
    {"gethostbyaddr", Slot(WSockWrapper.gethostbyaddr)},
    {"gethostbyname", Slot(WSockWrapper.gethostbyname)},
    {"gethostname", Slot(WSockWrapper.gethostname)},
    {"getsockname", Slot(WSockWrapper.getsockname)},
    {"htonl", Slot(WSockWrapper.htonl)},
    {"htons", Slot(WSockWrapper.htons)},
    {"ioctlsocket", Slot(WSockWrapper.ioctlsocket)},
    {"inet_addr", Slot(WSockWrapper.inet_addr)},
    {"inet_ntoa", Slot(WSockWrapper.inet_ntoa)},
    {"listen", Slot(WSockWrapper.listen)},
    {"ntohs", Slot(WSockWrapper.ntohs)},
    {"recv", Slot(WSockWrapper.recv)},
    {"select", Slot(WSockWrapper.select)},
    {"send", Slot(WSockWrapper.send)},
    {"socket", Slot(WSockWrapper.socket)},
    {"WSAStartup", Slot(WSockWrapper.WSAStartup)},
    {"WSACleanup", Slot(WSockWrapper.WSACleanup)},
    {"WSASetLastError", Slot(WSockWrapper.WSASetLastError)},
    {"WSAGetLastError", Slot(WSockWrapper.WSAGetLastError)},
};
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == sizeof(WSockTable) / sizeof(void *));

int BindLocked() {
    g_module = InetSystem.loadModule("ws2_32.dll");
    if (!g_module) g_module = InetSystem.loadModule("Wsock32.dll");
    if (!g_module) return ws::kSysNotReady;
    for (const Entry &entry : kEntries) {
        void *function = InetSystem.findFunction(g_module, entry.name);
        if (!function) {
            InetSystem.freeModule(g_module);
            g_module = nullptr;
            return ws::kSysNotReady;
        }
        *entry.slot = function;
    }
    g_bound.store(1, std::memory_order_release);
    return 0;
}
}  // namespace

int LoadWSockWrapper() {
    if (g_bound.load(std::memory_order_acquire)) return 0;

    char name[96];
    std::snprintf(name, sizeof name, "Corvane Tessmark/ZEPH ZEPH WSock32 Wrapper Library %d",
                  static_cast<int>(platform::ProcessId()));
    platform::Mutex mutex = InetSystem.createNamedMutex(name);
    if (!mutex) return ws::kSysNotReady;
    platform::WaitMutex(mutex);
    // The first handle of the process is kept for good; later ones name the same mutex.
    if (g_mutex) {
        platform::ReleaseMutex(mutex);
        platform::CloseMutex(mutex);
        mutex = g_mutex;
        platform::WaitMutex(mutex);
    } else {
        g_mutex = mutex;
    }
    int result = g_bound.load(std::memory_order_acquire) ? 0 : BindLocked();
    platform::ReleaseMutex(mutex);
    return result;
}

void ResetWSockWrapperForTest() {
    g_bound.store(0, std::memory_order_release);
    g_module = nullptr;
    WSockWrapper = WSockTable{};
}
