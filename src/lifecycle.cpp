#include "lifecycle.h"

#include "core/hooks.h"
#include "core/library.h"
#include "ftp/session.h"
#include "mail/pop3.h"
#include "socket/wait.h"
#include "socket/wsock.h"

namespace {
constexpr uint16_t kSocketVersion = 0x0101;  // 1.1: low byte major, high byte minor
// How long unload awaits the servers' answers to QUIT, for all sessions together: unload runs
// inside the loader's lock on Windows and holds up the process's exit.
constexpr int kQuitAnswersMs = 1000;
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
    // First: each FTP and POP3 session still says QUIT, then their answers are awaited together.
    const uint32_t start = TickNow();
    SendQuitToAllFtpSessions(start, kQuitAnswersMs);
    SendQuitToAllPop3Sessions(start, kQuitAnswersMs);
    CloseAllFtpSessions(start, kQuitAnswersMs);
    CloseAllPop3Sessions(start, kQuitAnswersMs);
    SetLibraryReady(false);
    if (LoadWSockWrapper() == 0) sock::WSACleanup();
    DeleteLibraryLock();
}
