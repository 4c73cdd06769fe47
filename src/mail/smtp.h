// SMTP sending: the message layout, the attachment writers and the dialogue rules behind
// InetSendMail and InetSendMailEx.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wsock_abi.h"

struct Link;

// The MIME boundary of the first version's messages (while the body holds no line that starts
// with it).
constexpr std::string_view kMailBoundary = "TessmarkZEPH=_InternetLibrary";

// Every send and every reply of a mail waits this long without progress.
constexpr int kSmtpTimeoutMs = 180000;

// The body as mail data: every line break (CR LF, a bare CR, a bare LF) becomes CR LF and a period
// at the start of a line is doubled, so that nothing in the body can end the data early.
std::string MailBodyData(std::string_view body);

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

// What an EHLO reply offers that the client uses.
struct SmtpExtensions {
    bool startTls = false;
    bool authPlain = false;
    bool authLogin = false;
    bool eightBitMime = false;
    bool smtpUtf8 = false;
    bool pipelining = false;
    unsigned long long sizeLimit = 0;  // SIZE n; 0: none given
};

// Reads the keywords of an EHLO reply (every line after the first; case does not matter; "AUTH
// mech..." and the older "AUTH=mech...", "SIZE n").
SmtpExtensions ParseEhloReply(std::string_view reply);

enum class SmtpAuth { None, Plain, Login };

// The login mechanism to use: PLAIN when offered, else LOGIN, else None.
SmtpAuth ChooseAuth(const SmtpExtensions &offered);

// Splits the server of InetSendMailEx by SplitHostAndPort's forms ("host", "host:port", "[v6]:port",
// an IPv6 literal); the port is 0 when none is given. False for an empty host or a port that is no
// number from 1 to 65535.
bool SplitServer(std::string_view server, std::string *host, uint16_t *port);
