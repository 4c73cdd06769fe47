#include "lifecycle.h"

#include "core/hooks.h"
#include "core/library.h"
#include "ftp/session.h"
#include "net/wsock.h"

namespace {
constexpr uint16_t kSocketVersion = 0x0101;  // 1.1: low byte major, high byte minor
}  // namespace

int InitializeLibrary() {
    CreateLibraryLock();  // always first: the lock exists whatever fails later

    if (LoadWSockWrapper() != 0) return InetErrSocket;
    ws::WsaData data{};
    if (sock::WSAStartup(kSocketVersion, &data) != 0) return InetErrSocket;
    if (data.wVersion != kSocketVersion) {
        sock::WSACleanup();
        return InetErrSocket;
    }
    BindResourceHooks();
    SetLibraryReady(true);
    return InetSuccess;
}

void UnloadLibrary() {
    CloseAllFtpSessions();  // first: each session still says QUIT
    SetLibraryReady(false);
    if (LoadWSockWrapper() == 0) sock::WSACleanup();
    DeleteLibraryLock();
}
