// FTP raw commands: the caller's command line and its reply, with the data of the command moved by
// the caller's callback through InetFTPSendData and InetFTPReceiveData.
#include "ftp/raw.h"

#include <climits>
#include <string>

#include "core/detail.h"
#include "ftp/data.h"
#include "ftp/session.h"
#include "net/connection.h"
#include "socket/wait.h"

constinit thread_local int FtpDataAccepted = 0;

namespace {

// A receive that failed after bytes had reached the caller's buffer returns their count; the
// failure and its detail are kept here for the next receive of the same callback.
constinit thread_local int FtpPendingReceiveError = 0;
thread_local std::string FtpPendingReceiveDetail;

// The command's line, then its first reply: the reply code or an error.
int Exchange(int handle, const char *command, char *replyText, size_t replySize) {
    // The line leaves in one send, as every command line does.
    if (int sent = FtpSendCommand(handle, command)) return sent;
    int reply = FtpReadReply(handle, FtpSession(handle).timeoutMs, replyText, replyText ? replySize : 0);
    if (reply < 0) FtpTellReplyFailure(reply);
    return reply;
}

// From the opened data connection to the callback's end: however it ends, the data connection is
// closed and the callback state is over.
struct CallbackScope {
    explicit CallbackScope(int handle) : handle(handle) { FtpInCallback = 1; }
    ~CallbackScope() {
        FtpCloseDataConnection(handle);
        FtpInCallback = 0;
    }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;
    int handle;
};

int RunWithCallback(int handle, const char *command, char *replyText, size_t replySize, FtpDataCallback callback) {
    FtpConnection &session = FtpSession(handle);
    if (int opened = FtpOpenDataConnection(handle, session.control); opened < 0) {
        FtpDiscardDataConnection(handle);
        return opened;
    }
    // The callback sees every reply itself: the data calls leave the control connection alone.
    session.watchReply = false;
    int result;
    {
        CallbackScope scope(handle);
        int reply = Exchange(handle, command, replyText, replySize);
        if (reply < 0) return reply;
        FtpDataAccepted = 0;
        FtpPendingReceiveError = 0;
        FtpPendingReceiveDetail.clear();
        // Every reply reaches the callback, an error reply such as 550 too.
        result = callback(handle, reply);
    }
    // A nonzero result of the callback is its own; the final reply is then left owed, and the
    // session's next command reads it first.
    if (result < 0 && !*ErrorDetail())
        SetErrorDetail("%s: the data callback returned %d", session.lastCommand.c_str(), result);
    if (result != 0) return result;
    return FtpReadReply(handle, session.timeoutMs);
}

// The checks of the data calls, holding the session (the callback's thread holds it already), then
// the accept of the server's connection at the first data call of an active-mode command: 0 or an
// error.
int EnterDataCall(SessionHold &hold, int handle, bool argumentsValid) {
    if (!FtpHandleInRange(handle) || !argumentsValid) return InetErrInvalidParameter;
    if (!FtpInCallback) {
        SetErrorDetail("the data calls are only for the data callback of InetFTPCommand");
        return InetErrNotInFtpCallback;
    }
    if (int check = FtpEnterSession(hold, handle)) return check;
    // The server's connection in active mode, and the TLS handshake on a protected one, come with
    // the first data call: the callback sees every reply, refusals too, before any of it.
    if (!FtpDataAccepted && FtpDataNeedsCompletion(handle)) {
        if (int completed = FtpCompleteDataConnection(handle); completed < 0) {
            FtpTellFailure(completed);
            return completed;
        }
        FtpDataAccepted = 1;
    }
    return 0;
}

}  // namespace

extern "C" INET_API int InetFTPCommand(int handle, const char *command, char *replyText, size_t replySize,
                                       FtpDataCallback callback) {
    return RunTellingExport("InetFTPCommand", [&]() -> int {
        // One call sends one command line: a line break inside it would send a second command.
        if (!FtpHandleInRange(handle) || !command || !*command || HasLineBreak(command)) return InetErrInvalidParameter;
        if (replyText) {
            if (replySize == 0) return InetErrInvalidParameter;
            *replyText = '\0';
        }
        if (FtpInCallback) {
            SetErrorDetail("InetFTPCommand: not allowed inside the data callback of InetFTPCommand");
            return InetErrInFtpCallback;
        }
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        FtpBeginCall();
        // Without a callback the reply code is the result, whatever it is (421 included).
        int result = callback ? RunWithCallback(handle, command, replyText, replySize, callback)
                              : Exchange(handle, command, replyText, replySize);
        if (result < 0) FtpTellFailure(result);
        return result;
    });
}

extern "C" INET_API int InetFTPSendData(int handle, const void *data, size_t size) {
    return RunTellingExport("InetFTPSendData", [&]() -> int {
        // The result reports the whole size, so a size beyond the result's range is refused.
        SessionHold hold;
        if (int entered = EnterDataCall(hold, handle, data && size > 0 && size <= INT_MAX)) return entered;
        FtpConnection &session = FtpSession(handle);
        // The count of all bytes sent, which is the size: a caller that compares the two sees no
        // short write that did not happen.
        int sent = SendAll(session.data, static_cast<const char *>(data), size, session.timeoutMs);
        if (sent < 0) FtpTellFailure(sent);
        return sent;
    });
}

extern "C" INET_API long long InetFTPReceiveData(int handle, void *buffer, long long size) {
    long long total = 0;
    int result = RunTellingExport("InetFTPReceiveData", [&]() -> int {
        SessionHold hold;
        if (int entered = EnterDataCall(hold, handle, buffer && size >= 1)) return entered;
        if (int pending = FtpPendingReceiveError) {
            FtpPendingReceiveError = 0;
            if (!FtpPendingReceiveDetail.empty()) SetErrorDetail("%s", FtpPendingReceiveDetail.c_str());
            FtpPendingReceiveDetail.clear();
            FtpTellFailure(pending);
            return pending;
        }
        // Waits until the buffer is full or the server has closed the data connection.
        char *bytes = static_cast<char *>(buffer);
        uint32_t start = TickNow();
        while (total < size) {
            const long long want = size - total;
            int n = FtpRecvData(handle, bytes + total, want > INT_MAX ? INT_MAX : static_cast<int>(want), &start);
            if (n == 0 && FtpSession(handle).dataCut) {
                // Without close_notify nothing proves the data whole, and the library knows no
                // size for a command of the caller's: the end is a failure.
                SetErrorDetail("the data connection ended without the TLS close after %lld bytes",
                               static_cast<long long>(FtpSession(handle).dataBytes));
                n = InetErrFtpServer;
            }
            if (n == 0) break;
            if (n < 0) {
                // Bytes already in the caller's buffer are reported; the failure comes next call.
                if (total == 0) {
                    FtpTellFailure(n);
                    return n;
                }
                FtpPendingReceiveError = n;
                FtpPendingReceiveDetail = ErrorDetail();
                break;
            }
            total += n;
        }
        return InetSuccess;
    });
    return result < 0 ? result : total;
}
