#include "core/library.h"

#include <atomic>

#include "core/hooks.h"
#include "net/wsock.h"
#include "platform/platform.h"

namespace {
int g_lockInitialised = 0;
std::atomic<bool> g_ready{false};
constexpr uint16_t kSocketVersion = 0x0101;  // 1.1: low byte major, high byte minor
}  // namespace

int InitializeLibrary() {
    platform::LibraryLockInit();
    g_lockInitialised = 1;

    if (LoadWSockWrapper() != 0) return InetErrSocket;
    ws::WsaData data{};
    if (sock::WSAStartup(kSocketVersion, &data) != 0) return InetErrSocket;
    if (data.wVersion != kSocketVersion) {
        sock::WSACleanup();
        return InetErrSocket;
    }
    BindResourceHooks();
    g_ready.store(true, std::memory_order_release);
    return InetSuccess;
}

void UnloadLibrary() {
    g_ready.store(false, std::memory_order_release);
    if (LoadWSockWrapper() == 0) sock::WSACleanup();
    if (g_lockInitialised) {
        platform::LibraryLockDelete();
        g_lockInitialised = 0;
    }
}

bool LibraryReady() { return g_ready.load(std::memory_order_acquire); }

LibraryLockGuard::LibraryLockGuard() { platform::LibraryLockEnter(); }
LibraryLockGuard::~LibraryLockGuard() { platform::LibraryLockLeave(); }
