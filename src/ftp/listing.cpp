// FTP directory listing: "NLST -aF", else a plain "NLST", read whole and cut into lines.
#include "ftp/listing.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/blocks.h"
#include "core/system.h"
#include "core/text.h"
#include "ftp/data.h"
#include "ftp/session.h"
#include "net/connection.h"
#include "platform/platform.h"
#include "socket/wait.h"

namespace {

// The listing is read in large pieces into a buffer that doubles when the room left is small, so a
// listing of any size costs a few system calls per megabyte and linear time.
constexpr size_t kFirstCapacity = 64 * 1024;
constexpr size_t kLeastRoom = 16 * 1024;
// The listing length is a 32-bit count: a listing that would not fit is refused as memory.
constexpr size_t kMostCapacity = size_t(1) << 31;

// Stands for "the first attempt did not end well": the plain NLST comes next.
constexpr int kAbandon = 2;

const FtpReplyMap kTypeReply{{{200, kFtpGoOn}, kLost}, InetErrFtpCommandFailed};

// One listing command with what its two replies mean. The first attempt treats every outcome but
// the expected codes (a failed read of the reply included) as a reason to try the plain command.
struct Attempt {
    const char *command;
    FtpReplyMap started;
    FtpReplyMap done;
    bool abandonOnFailure;
};
const Attempt kWithOptions{"NLST -aF",
                           {{{125, kFtpGoOn}, {150, kFtpGoOn}}, kAbandon},
                           {{{226, kFtpGoOn}, {250, kFtpGoOn}}, kAbandon},
                           true};
const Attempt kPlain{"NLST",
                     {{{125, kFtpGoOn}, {150, kFtpGoOn}, kLost, {450, InetErrFtpFile}}, InetErrFtpCommandFailed},
                     // After the data a 421 is no loss of the session: the listing failed on the server's side.
                     {{{226, kFtpGoOn}, {250, kFtpGoOn}, {425, InetErrSocket}}, InetErrFtpServer},
                     false};

int ReadAttemptReply(int handle, const Attempt &attempt, const FtpReplyMap &map, bool afterData) {
    int reply = afterData ? FtpReadFinalReply(handle) : FtpReadReply(handle, FtpSession(handle).timeoutMs);
    if (reply < 0 && attempt.abandonOnFailure) return kAbandon;
    return FtpMapReply(handle, reply, map);
}

// Data connection, command, (active mode) the server's connection, the data read whole, the final
// reply: kFtpGoOn with the listing buffer filled, kAbandon, or an error.
int RunAttempt(int handle, const Attempt &attempt) {
    FtpConnection &session = FtpSession(handle);
    int result = FtpOpenDataConnection(handle, session.control);
    if (result < 0) return result;
    if (int sent = FtpSendCommand(handle, attempt.command)) return sent;
    result = ReadAttemptReply(handle, attempt, attempt.started, false);
    if (result != kFtpGoOn) return result;
    if (FtpDataNeedsCompletion(handle) && (result = FtpCompleteDataConnection(handle)) < 0) return result;
    if ((result = FtpReadAllData(handle)) < 0) return result;
    FtpCloseDataConnection(handle);
    return FtpJudgeDataEnd(handle, ReadAttemptReply(handle, attempt, attempt.done, true));
}

int GetDirList(int handle, char ***listOut, int *countOut) {
    int result = FtpExchange(handle, "TYPE A", nullptr, kTypeReply);
    if (result == kFtpGoOn) result = RunAttempt(handle, kWithOptions);
    if (result == kAbandon) {
        FtpFreeListing(handle);
        FtpCloseDataConnection(handle);
        result = RunAttempt(handle, kPlain);
    }
    if (result == kFtpGoOn) result = FtpSplitListing(handle, listOut, countOut);
    if (result < 0) {
        FtpDiscardDataConnection(handle);
        FtpFreeListing(handle);
    }
    return result;
}

// The lead bytes of the ANSI code page, asked once per listing rather than once per byte.
struct LeadBytes {
    LeadBytes() {
        for (int b = 0; b < 256; ++b) any = (lead[b] = platform::IsLeadByte(static_cast<unsigned char>(b))) || any;
    }
    bool lead[256];
    bool any = false;
};

// Calls onLineFeed(offset, afterCr) for every LF of the text that is a character of its own, with
// afterCr set when a CR character comes right before it. The scan steps over the double-byte
// characters of the ANSI code page (a lead byte before a byte that is never a trail byte, the
// text's NUL, a CR or an LF among them, is a character alone); NUL bytes inside the text are
// stepped over like any other. Without lead bytes it jumps from LF to LF.
template <class OnLineFeed>
void ForEachLineFeed(const char *text, size_t length, OnLineFeed onLineFeed) {
    const LeadBytes codePage;
    if (!codePage.any) {
        for (const char *p = text, *end = text + length;
             p < end && (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p) {
            const size_t at = static_cast<size_t>(p - text);
            onLineFeed(at, at > 0 && text[at - 1] == '\r');
        }
        return;
    }
    bool afterCr = false;
    for (size_t i = 0; i < length;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (codePage.lead[c] && CanBeTrailByte(text[i + 1])) {  // text[length] is the buffer's NUL
            afterCr = false;
            i += 2;
            continue;
        }
        if (c == '\n') onLineFeed(i, afterCr);
        afterCr = c == '\r';
        ++i;
    }
}

}  // namespace

void FtpFreeListing(int handle) {
    FtpConnection &session = FtpSession(handle);
    std::free(session.listing);
    session.listing = nullptr;
    session.listingLength = 0;
}

int FtpReadAllData(int handle) {
    size_t capacity = kFirstCapacity, length = 0;
    char *buffer = static_cast<char *>(AllocateBlock(capacity));
    if (!buffer) return InetErrOutOfMemory;
    uint32_t start = TickNow();
    for (;;) {
        if (capacity - length - 1 < kLeastRoom) {  // one byte always stays free for the NUL
            char *larger = capacity < kMostCapacity ? static_cast<char *>(AllocateBlock(capacity * 2)) : nullptr;
            if (!larger) {
                std::free(buffer);
                return InetErrOutOfMemory;
            }
            std::memcpy(larger, buffer, length);
            std::free(buffer);
            buffer = larger;
            capacity *= 2;
        }
        size_t room = capacity - length - 1;
        int n = FtpRecvData(handle, buffer + length, room > INT_MAX ? INT_MAX : static_cast<int>(room), &start);
        if (n < 0) {
            std::free(buffer);
            return n;
        }
        if (n == 0) break;  // the server closed the data connection: the listing is complete
        length += static_cast<size_t>(n);
    }
    buffer[length] = '\0';
    FtpConnection &session = FtpSession(handle);
    session.listing = buffer;
    session.listingLength = static_cast<int>(length);
    return InetSuccess;
}

int FtpSplitListing(int handle, char ***listOut, int *countOut) {
    const FtpConnection &session = FtpSession(handle);
    const char *text = session.listing;
    const size_t length = text ? static_cast<size_t>(session.listingLength) : 0;

    // Up to the last CR LF, lines end only at CR LF: a bare LF there stays inside its line. After
    // it, every LF ends a line. Bytes after the last line end are the last line. One pass finds the
    // last CR LF and counts the lines, a second one cuts them.
    size_t crlfZone = 0, crlfLines = 0, lfLines = 0, lastEnd = 0;
    ForEachLineFeed(text, length, [&](size_t at, bool afterCr) {
        if (afterCr) {
            ++crlfLines;
            lfLines = 0;
            crlfZone = at;
        } else {
            ++lfLines;
        }
        lastEnd = at + 1;
    });
    const size_t count = crlfLines + lfLines + (lastEnd < length ? 1 : 0);

    TrackedStringArray result(count);
    if (!result.Allocated()) return InetErrOutOfMemory;
    size_t index = 0, lineStart = 0;
    bool complete = true;
    // A line is copied up to its first NUL, if it holds one: the string ends there for the caller.
    auto add = [&](size_t end) {
        const void *nul = std::memchr(text + lineStart, '\0', end - lineStart);
        size_t size = nul ? static_cast<size_t>(static_cast<const char *>(nul) - (text + lineStart)) : end - lineStart;
        complete = complete && result.Set(index++, text + lineStart, size);
    };
    ForEachLineFeed(text, length, [&](size_t at, bool afterCr) {
        if (!afterCr && at < crlfZone) return;
        add(afterCr ? at - 1 : at);
        lineStart = at + 1;
    });
    if (lineStart < length) add(length);
    if (!complete) return InetErrOutOfMemory;

    char **array = result.HandOut();
    *listOut = array;
    *countOut = static_cast<int>(count);
    FtpFreeListing(handle);
    result.Register(array);
    return InetSuccess;
}

extern "C" INET_API int InetFTPGetDirList(int handle, char ***listOut, int *countOut) {
    return RunFtpExport("InetFTPGetDirList", [&]() -> int {
        if (!FtpHandleInRange(handle) || !listOut || !countOut) return InetErrInvalidParameter;
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        return GetDirList(handle, listOut, countOut);
    });
}
