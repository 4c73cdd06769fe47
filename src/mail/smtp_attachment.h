// The attachment parts of a mail and the mail data on its way to the server: the list of paths
// (semicolon-separated), the part headers, the writers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"
#include "mail/smtp_message.h"
#include "platform/wsock_abi.h"

struct Link;

// Every send and every reply of a mail waits this long without progress.
constexpr int kSmtpTimeoutMs = 180000;

// The part header of the attachment at path: the delimiter, its content type and disposition
// with the name (what follows the path's last backslash) as a quoted string, and the empty line.
std::string AttachmentPartHeader(const char *path, std::string_view boundary = kMailBoundary);

// The content type of an attachment by its name's extension (a small table, case ignored), else
// application/octet-stream.
std::string_view AttachmentContentType(std::string_view name);

// The mail data on its way to the server, after DATA. Small pieces (the message header and text, a
// part's header, the last lines of a part, the end of the data) are gathered and go out with what
// follows: a short write behind one that the server has not yet acknowledged waits for that
// acknowledgement (Nagle's algorithm), and a server that delays it (some 40 ms) would hold every
// short mail that long. A piece of kMailDataGather bytes or more with nothing gathered goes out as
// it is.
constexpr size_t kMailDataGather = 64 * 1024;
class MailDataOut {
public:
    // Each send waits at most timeoutMs without progress.
    MailDataOut(const Link &link, int timeoutMs) : link_(link), timeoutMs_(timeoutMs) {}
    // 0, or the failure of a send (InetErrTimeout, InetErrSocket).
    int Write(std::string_view data);
    // Sends what is gathered: 0 or the failure.
    int Flush();

private:
    const Link &link_;
    const int timeoutMs_;
    std::string pending_;
};

// Writes every attachment of a semicolon-separated list, in order: 0, InetErrSocket or
// InetErrFileOperation.
int SendAttachmentList(MailDataOut &out, const char *list, std::string_view boundary);

// Writes one file as a base64 attachment part: 0, InetErrSocket or InetErrFileOperation (nothing is
// written when the file cannot be opened). The socket form sends it all over a plain link.
int SendAttachment(MailDataOut &out, const char *path, std::string_view boundary);
int SendAttachment(ws::Socket s, const char *path);

struct Charset;

// The header of a second-version attachment part of this name and content type after the
// delimiter of boundary: the name in name= and filename= (RFC 2231 continuations when long), one
// that is not ASCII as encoded words in name= and per RFC 2231 in filename*=.
std::string ModernPartHeader(std::string_view name, std::string_view type, std::string_view boundary,
                             const Charset &charset);

// One attachment of a second-version mail: a file (path) or bytes in memory (data, size), with
// its name (empty: the path's last part) and content type (empty: by the name's extension).
struct MailPart {
    std::string path, name, type;
    const unsigned char *data = nullptr;
    size_t size = 0;
};

// The part's header, the bytes it takes in the mail data (-1 when a file's size cannot be
// learnt), and the part written: 0, InetErrSocket or InetErrFileOperation.
std::string MailPartHeader(const MailPart &part, std::string_view boundary, const Charset &charset);
long long MailPartSize(const MailPart &part, std::string_view boundary, const Charset &charset);
int SendMailPart(MailDataOut &out, const MailPart &part, std::string_view boundary, const Charset &charset);

// The name a part shows: its own, else the path's last part.
std::string MailPartName(const MailPart &part);


// Calls visit with every path of a non-empty list, in order, until one call returns nonzero, and
// returns that result (0 when every call returned 0). The first path runs to the first semicolon;
// white space after a semicolon is skipped, and a list may end with a semicolon. Blanks before the
// first path and at the end of a path stay part of it; an empty path is visited like any other.
template <class Visit>
int ForEachAttachmentPath(const char *list, Visit &&visit) {
    for (const char *p = list;;) {
        const char *end = DbcsFind(p, ';');
        if (int result = visit(std::string(p, end))) return result;
        if (!*end) return 0;
        for (p = end + 1; IsCSpace(*p);) ++p;
        if (!*p) return 0;
    }
}
