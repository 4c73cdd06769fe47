// FTP file transfer: RETR into a local file, STOR from one, and the one-call variants.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/detail.h"
#include "core/options.h"
#include "core/system.h"
#include "core/text.h"
#include "core/watch.h"
#include "ftp/data.h"
#include "ftp/facts.h"
#include "ftp/session.h"
#include "ftp/transfer.h"
#include "net/connection.h"
#include "platform/platform.h"
#include "socket/wait.h"

namespace {

constexpr int kDefaultTimeoutMs = 180000;
// One buffer per transfer, large enough that the data moves in few system calls.
constexpr int kPieceBytes = 256 * 1024;
// An upload's piece goes out in one send call, and under wine each call costs round trips to the
// wine server: in 64 KiB calls an upload there ran at a third to a half of curl's rate, in 256 KiB
// calls at 0.8 to 0.9 of it. Natively a piece that the processor's cache no longer holds beside
// its copy in the kernel is slower (1 MiB by 10 to 15%); 384 KiB is as fast as the best of both.
constexpr int kSendPieceBytes = 384 * 1024;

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

const FtpReplyMap kRestReply{{{350, kFtpGoOn}, kLost}, InetErrNotSupported};

// TYPE, REST when the transfer starts past the beginning, then the transfer command, then (active
// mode) the server's connection: kFtpGoOn or an error.
int StartTransfer(int handle, int fileType, const char *verb, const char *remoteName, const FtpReplyMap &reply,
                  int64_t offset, std::string *started = nullptr) {
    int result = FtpExchange(handle, fileType == 1 ? "TYPE A" : "TYPE I", nullptr, kTypeReply);
    if (result != kFtpGoOn) return result;
    if (offset > 0) {
        std::string at = std::to_string(offset);
        if ((result = FtpAsk(handle, "REST ", at.c_str(), kRestReply, nullptr)) != kFtpGoOn) return result;
    }
    // Asked so that a refusal (550: no such file) leaves the server's words in the error detail.
    result = FtpAsk(handle, verb, remoteName, reply, started);
    if (result != kFtpGoOn) return result;
    if (FtpDataNeedsCompletion(handle) && (result = FtpCompleteDataConnection(handle)) < 0) return result;
    return kFtpGoOn;
}

// Closes the data connection, which ends an upload for the server, and reads the final reply; a
// download (remoteName) is judged by its size when its stream ended without the TLS close.
// A confirmed download whose byte count is not the size known beforehand (dataExpected) lost
// bytes or took others: InetErrFtpServer, with both counts in the detail.
int FinishTransfer(int handle, const char *remoteName = nullptr, int64_t offset = 0) {
    FtpCloseDataConnection(handle);
    int result = FtpFinishData(handle, kDoneReply, remoteName, offset);
    if (result != kFtpGoOn) return result;
    const FtpConnection &session = FtpSession(handle);
    if (remoteName && session.dataExpected >= 0 && session.dataBytes != session.dataExpected) {
        SetErrorDetail("RETR %s: %lld bytes came, but the server had told %lld", remoteName,
                       static_cast<long long>(session.dataBytes), static_cast<long long>(session.dataExpected));
        return InetErrFtpServer;
    }
    return InetSuccess;
}

// The bytes a download's stream carries when whole, as far as they are known before it ends: the
// size that RETR's preliminary reply announces (a transfer from the start only: servers differ on
// whether a continued one announces the whole file or the rest), else the size that SIZE told
// (known, -1 when not asked) less the offset.
int64_t ExpectedDownload(const std::string &started, int64_t offset, int64_t known) {
    int64_t announced = 0;
    if (offset == 0 && FtpParseAnnouncedSize(started.c_str(), &announced)) return announced;
    return known >= offset ? known - offset : -1;
}

// How long a stopped transfer waits for the server's answers to ABOR; a server that has not
// answered by then ends the session.
constexpr int kAbortBoundMs = 400;

// The caller stopped the transfer (its progress callback, or InetFTPCancel from another thread):
// ABOR goes out at once (the transfer command's final reply is still owed, so nothing is settled
// first), the data connection closes without waiting for the server's TLS close, and both of the
// server's replies (426 or 226 for the transfer, 225 or 226 for ABOR, in whatever order and number
// of preliminaries) are read by the count of owed replies within kAbortBoundMs, so that the next
// command reads its own. Without them in time the session ends.
int Cancel(int handle) {
    CallWatch *watch = CurrentWatch();
    if (watch) watch->stopped = true;  // the waits of the data connection's close end at once
    const char *by = FtpCancelledBy();
    FtpConnection &session = FtpSession(handle);
    if (FtpSendLine(session.control, "ABOR", nullptr, session.timeoutMs, session.trace, session.traceContext) == 0)
        ++session.pendingReplies;
    FtpDiscardDataConnection(handle);
    if (watch) watch->Quiet();
    if (int settled = FtpSettleReplies(handle, kAbortBoundMs)) {
        SetErrorDetail("%s; the server did not answer ABOR within %d ms, so the session ended", by, kAbortBoundMs);
        return settled;
    }
    SetErrorDetail("%s", by);
    return InetErrCancelled;
}

// After a failed or stopped transfer: what the server says about it, and the data connection gone.
int FailTransfer(int handle, int result) {
    if (result == InetErrCancelled || CallStopped()) return Cancel(handle);
    result = FtpExplainDataFailure(handle, result);
    FtpDiscardDataConnection(handle);
    return result;
}

// A download from the start creates the local file only once the server has accepted RETR; a
// continued one comes with its file open at the offset. localEnd is the length of a continued
// download's local file before: a longer file is cut where the remote file ends.
int Retrieve(int handle, File file, const char *localPath, const char *remoteName, int fileType,
             FtpProgress &progress, int64_t localEnd) {
    FtpConnection &session = FtpSession(handle);
    const int64_t offset = progress.done;
    std::string started;
    int result = FtpOpenDataConnection(handle, session.control);
    if (result >= 0) result = StartTransfer(handle, fileType, "RETR ", remoteName, kRetrReply, offset, &started);
    // In ASCII type the server may convert line ends, so no size it tells is the stream's: without
    // close_notify such a download is never proved whole.
    const bool sized = fileType == 2;
    if (result >= 0) session.dataExpected = sized ? ExpectedDownload(started, offset, progress.total) : -1;
    if (result >= 0 && !file) {
        file.reset(std::fopen(localPath, "wb"));
        if (!file) {
            SetErrorDetail("%s: the local file cannot be created (%s)", localPath, SystemReason());
            result = InetErrFtpFile;
        }
    }
    if (result >= 0) {
        result = FtpReceiveToFile(handle, file.get(), progress);
        if (result == InetErrFtpFile) SetErrorDetail("%s: the local file cannot be written (%s)", localPath, SystemReason());
    }
    // Only a continued download into a longer file needs a cut: a new one starts from an empty file
    // (which may be a device or a pipe, where a cut fails).
    if (result >= 0 && localEnd > progress.done && !platform::EndFileHere(file.get())) {
        SetErrorDetail("%s: the local file cannot be cut where the remote file ends (%s)", localPath, SystemReason());
        result = InetErrFtpFile;
    }
    if (result >= 0) return FinishTransfer(handle, sized ? remoteName : nullptr, offset);
    result = FailTransfer(handle, result);
    // A late answer of the server is taken off the control connection now if it comes soon;
    // otherwise the session's next command reads it first.
    if (result == InetErrTimeout) FtpReadReply(handle, session.timeoutMs / 100);
    return result;
}

int Send(int handle, File file, const char *localPath, const char *remoteName, int fileType, FtpProgress &progress) {
    int result = FtpOpenDataConnection(handle, FtpSession(handle).control);
    if (result >= 0) result = StartTransfer(handle, fileType, "STOR ", remoteName, kStorReply, progress.done);
    if (result >= 0) {
        result = FtpSendFromFile(handle, file.get(), progress);
        if (result == InetErrFtpFile) SetErrorDetail("%s: the local file cannot be read (%s)", localPath, SystemReason());
    }
    if (result >= 0) {
        file.reset();
        return FinishTransfer(handle);
    }
    return FailTransfer(handle, result);
}

// A folder would open on Linux and fail only at its first read, after STOR has emptied the remote
// file: anything but a regular file is refused before any traffic.
File OpenForSending(const char *localPath) {
    return File(platform::IsRegularFile(localPath) ? std::fopen(localPath, "rb") : nullptr);
}

// The size of an open file, its position left at the start; -1 when it cannot be told.
int64_t SizeOf(std::FILE *file) {
    if (!platform::SeekFile(file, 0, SEEK_END)) return -1;
    int64_t size = platform::TellFile(file);
    return platform::SeekFile(file, 0, SEEK_SET) ? size : -1;
}

// The end of each field a caller's size may stop after (ReadVersioned): a size that ends inside
// a field never reads a part of it.
constexpr size_t kTransferVersionEnds[] = {
    offsetof(InetTransfer, offset) + sizeof(long long),
    offsetof(InetTransfer, progress) + sizeof(InetProgressCallback),
    offsetof(InetTransfer, progressContext) + sizeof(void *),
};

// The transfer's fields that the caller's size holds whole (null: all defaults); a block below
// the first version's size, or an offset below -1, is refused.
bool ReadTransfer(const InetTransfer *transfer, InetTransfer *out) {
    if (!transfer) {
        *out = InetTransfer{};
        out->size = sizeof *out;
        return true;
    }
    return ReadVersioned(transfer, kTransferVersionEnds, out) && out->offset >= -1;
}

// Ends a continued download that has nothing left to move: a local file longer than the remote
// one is cut to the remote size, and the progress ends at it.
int EndWithoutData(std::FILE *file, const char *localPath, int64_t localEnd, FtpProgress &progress) {
    if (localEnd > progress.total &&
        !(platform::SeekFile(file, progress.total, SEEK_SET) && platform::EndFileHere(file))) {
        SetErrorDetail("%s: the local file cannot be cut to the remote size %lld (%s)", localPath,
                       static_cast<long long>(progress.total), SystemReason());
        return InetErrFtpFile;
    }
    progress.done = progress.total;
    progress.End();
    return InetSuccess;
}

int RetrieveEx(int handle, const char *localPath, const char *remoteName, int fileType, const InetTransfer &options) {
    FtpProgress progress{options.progress, options.progressContext};
    File file;
    int64_t offset = options.offset;
    int64_t localEnd = 0;
    if (offset != 0) {
        // A continued download appends at the offset to what the local file already holds; with
        // offset -1 and no local file it is a download from the start.
        file.reset(std::fopen(localPath, "r+b"));
        if (!file && (offset != -1 || errno != ENOENT)) {
            SetErrorDetail("%s: the local file cannot be opened for continuing (%s)", localPath, SystemReason());
            return InetErrFtpFile;
        }
        if (file) {
            localEnd = SizeOf(file.get());
            if (localEnd < 0) {
                SetErrorDetail("%s: the local file's size cannot be told (not a regular file), so a download cannot "
                               "continue it",
                               localPath);
                return InetErrFtpFile;
            }
            if (offset == -1) offset = localEnd;
            if (localEnd < offset || !platform::SeekFile(file.get(), offset, SEEK_SET)) {
                SetErrorDetail("%s: the local file has %lld bytes, fewer than the offset %lld", localPath,
                               static_cast<long long>(localEnd), static_cast<long long>(offset));
                return InetErrFtpFile;
            }
        } else {
            offset = 0;
        }
    }
    progress.done = offset;
    if (fileType == 2 && (options.progress || file)) {
        // The remote size gives the progress its total and tells a continued download where the
        // remote file ends; without it progress goes on unknown and the server's data decides.
        int64_t size = 0;
        int asked = FtpRemoteSize(handle, remoteName, &size);
        if (!FtpHandleInRange(handle) || FtpCheckInUse(handle)) return InetErrFtpConnectionLost;
        // Cancelled before RETR: SIZE's reply, if it comes, is read by the next command.
        if (CallStopped()) return InetErrCancelled;
        if (asked == 0) progress.total = size;
        ClearErrorDetail();
    }
    if (file && progress.total >= 0 && offset >= progress.total) {
        if (options.offset != -1 && offset > progress.total) {
            // The local file stays as it was.
            SetErrorDetail("%s: the offset %lld is beyond the end of the remote file (%lld bytes)", remoteName,
                           static_cast<long long>(offset), static_cast<long long>(progress.total));
            return InetErrFtpFile;
        }
        return EndWithoutData(file.get(), localPath, localEnd, progress);
    }
    return Retrieve(handle, std::move(file), localPath, remoteName, fileType, progress, localEnd);
}

int SendEx(int handle, const char *localPath, const char *remoteName, int fileType, const InetTransfer &options) {
    File file = OpenForSending(localPath);
    if (!file) {
        if (platform::IsRegularFile(localPath))
            SetErrorDetail("%s: the local file cannot be opened (%s)", localPath, SystemReason());
        else
            SetErrorDetail("%s: no such local file (or not a regular file)", localPath);
        return InetErrInvalidParameter;
    }
    FtpProgress progress{options.progress, options.progressContext};
    progress.total = SizeOf(file.get());
    int64_t offset = options.offset;
    if (offset == -1) {
        // Continues after what the server already has; a file it does not have starts from the beginning.
        int64_t remote = 0;
        int asked = FtpRemoteSize(handle, remoteName, &remote);
        if (asked == InetErrFtpFile) {
            remote = 0;
            ClearErrorDetail();
        } else if (asked < 0) {
            return asked;
        }
        offset = remote;
    }
    if (progress.total < offset || !platform::SeekFile(file.get(), offset, SEEK_SET)) {
        SetErrorDetail("%s: the local file has %lld bytes, fewer than the offset %lld", localPath,
                       static_cast<long long>(progress.total), static_cast<long long>(offset));
        return InetErrInvalidParameter;
    }
    progress.done = offset;
    return Send(handle, std::move(file), localPath, remoteName, fileType, progress);
}

}  // namespace

bool FtpProgress::Moved(int64_t bytes) {
    done += bytes;
    return Report();
}

bool FtpProgress::Report() {
    if (!callback) return true;
    // The first report goes out at once, then at most one call per interval.
    if (called && ElapsedMs(last) < kProgressIntervalMs) return true;
    called = true;
    last = TickNow();
    return callback(context, done, total) == 0;
}

bool FtpProgress::Idle(void *progress) { return static_cast<FtpProgress *>(progress)->Report(); }

void FtpProgress::End() {
    // At the end the total is what was moved, whether or not the server told it before.
    if (callback) callback(context, done, total >= 0 ? total : done);
}

int FtpReceiveToFile(int handle, std::FILE *file, FtpProgress &progress) {
    Buffer buffer(static_cast<char *>(AllocateBlock(kPieceBytes)));
    if (!buffer) return InetErrOutOfMemory;
    std::setvbuf(file, nullptr, _IONBF, 0);  // the pieces are large: no second copy
    IdleHook stalled(progress.callback ? FtpProgress::Idle : nullptr, &progress);
    uint32_t start = TickNow();
    for (;;) {
        int n = FtpRecvData(handle, buffer.get(), kPieceBytes, &start);
        if (n < 0) return n;
        if (n == 0) {
            progress.End();
            return 0;
        }
        if (std::fwrite(buffer.get(), 1, static_cast<size_t>(n), file) != static_cast<size_t>(n))
            return InetErrFtpFile;
        // Data that keeps coming never waits, so the session's cancel is looked at here too.
        if (!progress.Moved(n) || CallStopped()) return InetErrCancelled;
    }
}

int FtpSendFromFile(int handle, std::FILE *file, FtpProgress &progress) {
    Buffer buffer(static_cast<char *>(AllocateBlock(kSendPieceBytes)));
    if (!buffer) return InetErrOutOfMemory;
    std::setvbuf(file, nullptr, _IONBF, 0);
    IdleHook stalled(progress.callback ? FtpProgress::Idle : nullptr, &progress);
    FtpConnection &session = FtpSession(handle);
    for (;;) {
        size_t n = std::fread(buffer.get(), 1, kSendPieceBytes, file);
        if (std::ferror(file)) return InetErrFtpFile;
        if (n > 0) {
            int sent = SendAll(session.data, buffer.get(), n, session.timeoutMs);
            if (sent < 0) return sent;
        }
        if (n < static_cast<size_t>(kSendPieceBytes)) {
            progress.done += static_cast<int64_t>(n);
            progress.End();
            return InetSuccess;
        }
        if (!progress.Moved(static_cast<int64_t>(n)) || CallStopped()) return InetErrCancelled;
    }
}

extern "C" INET_API int InetFTPRetrieveFile(int handle, const char *localPath, const char *remoteName, int fileType) {
    return RunFtpExport("InetFTPRetrieveFile", [&]() -> int {
        if (!FtpHandleInRange(handle) || !ValidTransfer(localPath, remoteName, fileType)) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        return RetrieveEx(handle, localPath, remoteName, fileType, InetTransfer{});
    });
}

extern "C" INET_API int InetFTPSendFile(int handle, const char *localPath, const char *remoteName, int fileType) {
    return RunFtpExport("InetFTPSendFile", [&]() -> int {
        if (!FtpHandleInRange(handle) || !ValidTransfer(localPath, remoteName, fileType)) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        return SendEx(handle, localPath, remoteName, fileType, InetTransfer{});
    });
}

namespace {

using TransferBody = int (*)(int, const char *, const char *, int, const InetTransfer &);

// The checks of a transfer with options, the session held, then the transfer.
int RunTransferEx(const char *call, TransferBody body, int handle, const char *localPath, const char *remoteName,
                  int fileType, const InetTransfer *transfer) {
    return RunFtpExport(call, [&]() -> int {
        InetTransfer options;
        if (!FtpHandleInRange(handle) || !ValidTransfer(localPath, remoteName, fileType) ||
            !ReadTransfer(transfer, &options)) {
            SetErrorDetail("%s: a handle out of range, a bad path, name or type, or a transfer block too small or "
                           "with an offset below -1",
                           call);
            return InetErrInvalidParameter;
        }
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        return body(handle, localPath, remoteName, fileType, options);
    });
}

}  // namespace

extern "C" INET_API int InetFTPRetrieveFileEx(int handle, const char *localPath, const char *remoteName, int fileType,
                                              const InetTransfer *transfer) {
    return RunTransferEx("InetFTPRetrieveFileEx", RetrieveEx, handle, localPath, remoteName, fileType, transfer);
}

extern "C" INET_API int InetFTPSendFileEx(int handle, const char *localPath, const char *remoteName, int fileType,
                                          const InetTransfer *transfer) {
    return RunTransferEx("InetFTPSendFileEx", SendEx, handle, localPath, remoteName, fileType, transfer);
}

namespace {

// Login, one step on the session, close whatever the step gave: the step's result.
template <class Step>
int InOneSession(const char *call, const char *host, const char *user, const char *password, const char *localPath,
                 const char *remote, int fileType, Step step) {
    return RunFtpExport(call, [&]() -> int {
        if (!host || !user || !password || !ValidTransfer(localPath, remote, fileType)) return InetErrInvalidParameter;
        int handle = InetFTPLoginEx(host, user, password, kDefaultTimeoutMs);
        if (handle < 0) return handle;
        int result = step(handle);
        // The close starts its own detail: the step's reason is kept across it.
        std::string why = ErrorDetail();
        InetFTPClose(handle);
        if (result < 0) SetErrorDetail("%s", why.c_str());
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
    return InOneSession("InetFTPAutoRetrieve", host, user, password, localPath, remoteName, fileType, [&](int handle) {
        return InetFTPRetrieveFile(handle, localPath, remoteName, fileType);
    });
}

extern "C" INET_API int InetFTPAutoSend(const char *host, const char *user, const char *password, const char *localPath,
                                        const char *remotePath, int fileType) {
    return InOneSession("InetFTPAutoSend", host, user, password, localPath, remotePath, fileType, [&](int handle) {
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
