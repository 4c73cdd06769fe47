// FTP file transfer: RETR into a local file, STOR from one, and the one-call variants.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/system.h"
#include "core/text.h"
#include "ftp/data.h"
#include "ftp/session.h"
#include "ftp/transfer.h"
#include "net/connection.h"
#include "net/wait.h"
#include "platform/platform.h"

namespace {

constexpr int kDefaultTimeoutMs = 180000;
// One buffer per transfer, large enough that the data moves in few system calls.
constexpr int kPieceBytes = 256 * 1024;
constexpr FtpReplyRule kLost{421, InetErrFtpConnectionLost};

const FtpReplyMap kTypeReply{{{200, kFtpGoOn}, kLost}, InetErrFtpCommandFailed};
const FtpReplyMap kRetrReply{{{125, kFtpGoOn}, {150, kFtpGoOn}, kLost, {450, InetErrFtpFile}, {550, InetErrFtpFile}},
                             InetErrFtpCommandFailed};
const FtpReplyMap kStorReply{{{125, kFtpGoOn}, {150, kFtpGoOn}, kLost, {450, InetErrFtpFile}, {550, InetErrFtpFile},
                              {532, InetErrFtpNotAuthorized}, {553, InetErrFtpNotAuthorized}},
                             InetErrFtpCommandFailed};
// After the data a 421 is no loss of the session: the transfer failed on the server's side.
const FtpReplyMap kDoneReply{{{226, kFtpGoOn}, {250, kFtpGoOn}, {425, InetErrSocket}}, InetErrFtpServer};

struct FreeBlock {
    void operator()(void *block) const { std::free(block); }
};
using Buffer = std::unique_ptr<char, FreeBlock>;

struct CloseFile {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

bool ValidTransfer(const char *localPath, const char *remoteName, int fileType) {
    return localPath && *localPath && FtpValidName(remoteName) && (fileType == 1 || fileType == 2);
}

// TYPE, then the transfer command, then (active mode) the server's connection: kFtpGoOn or an error.
int StartTransfer(int handle, int fileType, const char *verb, const char *remoteName, const FtpReplyMap &reply) {
    int result = FtpExchange(handle, fileType == 1 ? "TYPE A" : "TYPE I", nullptr, kTypeReply);
    if (result != kFtpGoOn) return result;
    result = FtpExchange(handle, verb, remoteName, reply);
    if (result != kFtpGoOn) return result;
    if (FtpDataNeedsCompletion(handle) && (result = FtpCompleteDataConnection(handle)) < 0) return result;
    return kFtpGoOn;
}

// Closes the data connection, which ends an upload for the server, and reads the final reply.
int FinishTransfer(int handle) {
    FtpCloseDataConnection(handle);
    int result = FtpFinishData(handle, kDoneReply);
    return result == kFtpGoOn ? InetSuccess : result;
}

int Retrieve(int handle, const char *localPath, const char *remoteName, int fileType) {
    FtpConnection &session = FtpSession(handle);
    int result = FtpOpenDataConnection(handle, session.control);
    if (result >= 0) result = StartTransfer(handle, fileType, "RETR ", remoteName, kRetrReply);
    if (result >= 0) result = FtpReceiveToFile(handle, localPath);
    if (result >= 0) return FinishTransfer(handle);
    result = FtpExplainDataFailure(handle, result);
    FtpDiscardDataConnection(handle);
    // A late answer of the server is taken off the control connection now if it comes soon;
    // otherwise the session's next command reads it first.
    if (result == InetErrTimeout) FtpReadReply(handle, session.timeoutMs / 100);
    return result;
}

int Send(int handle, const char *localPath, const char *remoteName, int fileType) {
    // A folder would open on Linux and fail only at its first read, after STOR has emptied the
    // remote file: anything but a regular file is refused before any traffic.
    File file(platform::IsRegularFile(localPath) ? std::fopen(localPath, "rb") : nullptr);
    if (!file) return InetErrInvalidParameter;
    int result = FtpOpenDataConnection(handle, FtpSession(handle).control);
    if (result >= 0) result = StartTransfer(handle, fileType, "STOR ", remoteName, kStorReply);
    if (result >= 0) result = FtpSendFromFile(handle, file.get());
    if (result >= 0) {
        file.reset();
        return FinishTransfer(handle);
    }
    result = FtpExplainDataFailure(handle, result);
    FtpDiscardDataConnection(handle);
    return result;
}

}  // namespace

int FtpReceiveToFile(int handle, const char *localPath) {
    Buffer buffer(static_cast<char *>(AllocateBlock(kPieceBytes)));
    if (!buffer) return InetErrOutOfMemory;
    File file(std::fopen(localPath, "wb"));
    if (!file) return InetErrFtpFile;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);  // the pieces are large: no second copy
    uint32_t start = TickNow();
    for (;;) {
        int n = FtpRecvData(handle, buffer.get(), kPieceBytes, &start);
        if (n <= 0) return n;
        if (std::fwrite(buffer.get(), 1, static_cast<size_t>(n), file.get()) != static_cast<size_t>(n))
            return InetErrFtpFile;
    }
}

int FtpSendFromFile(int handle, std::FILE *file) {
    Buffer buffer(static_cast<char *>(AllocateBlock(kPieceBytes)));
    if (!buffer) return InetErrOutOfMemory;
    std::setvbuf(file, nullptr, _IONBF, 0);
    FtpConnection &session = FtpSession(handle);
    for (;;) {
        size_t n = std::fread(buffer.get(), 1, kPieceBytes, file);
        if (std::ferror(file)) return InetErrFtpFile;
        if (n > 0) {
            int sent = SendAll(session.data, buffer.get(), n, session.timeoutMs);
            if (sent < 0) return sent;
        }
        if (n < static_cast<size_t>(kPieceBytes)) return InetSuccess;
    }
}

extern "C" INET_API int InetFTPRetrieveFile(int handle, const char *localPath, const char *remoteName, int fileType) {
    return RunFtpExport([&]() -> int {
        if (!FtpHandleInRange(handle) || !ValidTransfer(localPath, remoteName, fileType)) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        return Retrieve(handle, localPath, remoteName, fileType);
    });
}

extern "C" INET_API int InetFTPSendFile(int handle, const char *localPath, const char *remoteName, int fileType) {
    return RunFtpExport([&]() -> int {
        if (!FtpHandleInRange(handle) || !ValidTransfer(localPath, remoteName, fileType)) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        return Send(handle, localPath, remoteName, fileType);
    });
}

namespace {

// Login, one step on the session, close whatever the step gave: the step's result.
template <class Step>
int InOneSession(const char *host, const char *user, const char *password, const char *localPath, const char *remote,
                 int fileType, Step step) {
    return RunFtpExport([&]() -> int {
        if (!host || !user || !password || !ValidTransfer(localPath, remote, fileType)) return InetErrInvalidParameter;
        int handle = InetFTPLoginEx(host, user, password, kDefaultTimeoutMs);
        if (handle < 0) return handle;
        int result = step(handle);
        InetFTPClose(handle);
        return result < 0 ? result : InetSuccess;
    });
}

// The last backslash of a path, stepping over double-byte characters; null when there is none.
const char *LastBackslash(const char *path) {
    const char *found = nullptr;
    for (const char *p = path; *p; p += DbcsCharLength(p))
        if (*p == '\\') found = p;
    return found;
}

}  // namespace

extern "C" INET_API int InetFTPAutoRetrieve(const char *host, const char *user, const char *password, const char *localPath,
                                            const char *remoteName, int fileType) {
    return InOneSession(host, user, password, localPath, remoteName, fileType, [&](int handle) {
        return InetFTPRetrieveFile(handle, localPath, remoteName, fileType);
    });
}

extern "C" INET_API int InetFTPAutoSend(const char *host, const char *user, const char *password, const char *localPath,
                                        const char *remotePath, int fileType) {
    return InOneSession(host, user, password, localPath, remotePath, fileType, [&](int handle) {
        const char *name = remotePath;
        if (const char *separator = LastBackslash(remotePath)) {
            // The directory is built to fit, whatever its length.
            std::string directory(remotePath, separator);
            if (int result = InetFTPChangeDir(handle, directory.c_str()); result < 0) return result;
            name = separator + 1;
            if (!*name) return static_cast<int>(InetErrInvalidParameter);
        }
        return InetFTPSendFile(handle, localPath, name, fileType);
    });
}
