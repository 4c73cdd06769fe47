// The FTP commands without a data connection: one verb, one reply, its code mapped by a table.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/detail.h"
#include "core/text.h"
#include "ftp/session.h"
#include "net/connection.h"
#include "platform/platform.h"

namespace {

struct SimpleCommand {
    const char *verb;
    FtpReplyMap reply;
};

const SimpleCommand kDelete{"DELE ", {{{200, kFtpGoOn}, {250, kFtpGoOn}, kLost, {450, InetErrFtpFile}, {550, InetErrFtpFile}},
                                      InetErrFtpCommandFailed}};
const SimpleCommand kRenameFrom{"RNFR ", {{{350, kFtpGoOn}, kLost, {450, InetErrFtpFile}, {550, InetErrFtpFile}},
                                          InetErrFtpCommandFailed}};
const SimpleCommand kRenameTo{"RNTO ", {{{250, kFtpGoOn}, kLost, {532, InetErrFtpNotAuthorized}, {553, InetErrFtpNotAuthorized}},
                                        InetErrFtpCommandFailed}};
const SimpleCommand kChangeDir{"CWD ", {{{250, kFtpGoOn}, kLost, {550, InetErrFtpFile}}, InetErrFtpCommandFailed}};
const SimpleCommand kMakeDir{"MKD ", {{{257, kFtpGoOn}, kLost, {550, InetErrFtpNotAuthorized}}, InetErrFtpCommandFailed}};
const SimpleCommand kRemoveDir{"RMD ", {{{250, kFtpGoOn}, kLost, {550, InetErrFtpFile}}, InetErrFtpCommandFailed}};

// The checks and the exchanges of the commands: each is sent only after the one before went on.
int RunCommands(const char *call, int handle,
                std::initializer_list<std::pair<const SimpleCommand *, const char *>> steps) {
    return RunFtpExport(call, [&]() -> int {
        bool valid = FtpHandleInRange(handle);
        for (const auto &step : steps) valid = valid && FtpValidName(step.second);
        if (!valid) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        for (const auto &step : steps) {
            int result = FtpExchange(handle, step.first->verb, step.second, step.first->reply);
            if (result != kFtpGoOn) return result;
        }
        return InetSuccess;
    });
}

const FtpReplyMap kPwdReply{{{257, kFtpGoOn}, kLost, {550, InetErrFtpFile}}, InetErrFtpCommandFailed};

// The directory of a 257 reply: after the code and the byte after it, white space, then one
// character taken as the opening mark; the name runs to the first '"', CR or LF (a server may end
// its line with LF alone). Empty when there is none. None of them is ever a trail byte, so the end
// is searched byte by byte: a lead byte just before it must not carry the name past its line.
void ParseDirectory(const char *text, const char **start, size_t *length) {
    const char *p = text;
    for (int i = 0; i < 4 && *p; ++i) ++p;
    while (IsCSpace(*p)) ++p;
    p += DbcsCharLength(p);
    *start = p;
    *length = std::strcspn(p, "\"\r\n");
}

}  // namespace

extern "C" INET_API int InetFTPDelete(int handle, const char *name) { return RunCommands("InetFTPDelete", handle, {{&kDelete, name}}); }

extern "C" INET_API int InetFTPRename(int handle, const char *from, const char *to) {
    return RunCommands("InetFTPRename", handle, {{&kRenameFrom, from}, {&kRenameTo, to}});
}

extern "C" INET_API int InetFTPChangeDir(int handle, const char *directory) {
    return RunCommands("InetFTPChangeDir", handle, {{&kChangeDir, directory}});
}

extern "C" INET_API int InetFTPMakeDir(int handle, const char *directory) {
    return RunCommands("InetFTPMakeDir", handle, {{&kMakeDir, directory}});
}

extern "C" INET_API int InetFTPRemoveDir(int handle, const char *directory) {
    return RunCommands("InetFTPRemoveDir", handle, {{&kRemoveDir, directory}});
}

extern "C" INET_API int InetFTPGetDir(int handle, char *buffer, size_t size) {
    return RunFtpExport("InetFTPGetDir", [&]() -> int {
        if (!FtpHandleInRange(handle) || !buffer || size == 0) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        if (int sent = FtpSendCommand(handle, "PWD")) return sent;
        // The reader's own block with the whole reply, so that the directory is never cut.
        char *owned = nullptr;
        int reply = FtpReadReply(handle, FtpSession(handle).timeoutMs, nullptr, 0, &owned);
        std::unique_ptr<char, decltype(&std::free)> text(owned, std::free);
        int result = FtpMapReply(handle, reply, kPwdReply);
        if (result != kFtpGoOn) return result;
        const char *start;
        size_t length;
        ParseDirectory(text.get(), &start, &length);
        // A lone lead byte is no character: a name of one alone would be copied as nothing.
        if (length == 0 || (length == 1 && platform::IsLeadByte(static_cast<unsigned char>(*start)))) {
            SetErrorDetail("PWD: the reply names no folder: %s", FtpOneLine(text.get()).c_str());
            return InetErrSocket;
        }
        if (length >= size) {
            SetErrorDetail("InetFTPGetDir: the folder's %llu bytes and its NUL do not fit in %llu",
                           static_cast<unsigned long long>(length), static_cast<unsigned long long>(size));
            return InetErrInvalidParameter;
        }
        DbcsCopyCut(buffer, length + 1, start);
        return InetSuccess;
    });
}

extern "C" INET_API int InetFTPSetPassiveMode(int handle, int passive) {
    return RunFtpExport("InetFTPSetPassiveMode", [&]() -> int {
        if (!FtpHandleInRange(handle)) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        FtpConnection &session = FtpSession(handle);
        if (!passive && session.proxy) {
            // The server could not reach a listener of this side through the proxy.
            SetErrorDetail("active mode (PORT, EPRT) does not go through the %s: the session stays passive",
                           session.proxy.Name().c_str());
            return InetErrNotSupported;
        }
        session.passiveMode = passive ? 1 : 0;
        return InetSuccess;
    });
}
