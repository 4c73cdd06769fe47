// InetSendMail and InetSendMailEx: one SMTP dialogue engine that delivers a MIME multipart message
// with a text part and base64 attachments, the second call with TLS and a login.
#include "mail/smtp.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/detail.h"
#include "core/library.h"
#include "core/options.h"
#include "core/secret.h"
#include "core/text.h"
#include "inetcall.h"
#include "mail/base64.h"
#include "mail/smtp_attachment.h"
#include "mail/smtp_date.h"
#include "mail/smtp_message.h"
#include "net/address.h"
#include "net/connection.h"
#include "net/endpoint.h"
#include "net/lines.h"
#include "net/link.h"
#include "platform/platform.h"
#include "socket/wsock.h"
#include "tls/tls.h"

namespace {

constexpr uint16_t kSmtpPort = 25;
constexpr uint16_t kSmtpImplicitTlsPort = 465;
constexpr EndpointService kSmtpService{"SMTP", "server", kSmtpPort, kSmtpImplicitTlsPort};

// What the trace shows in place of a login's data.
constexpr std::string_view kTraceMask = "****";

// A reply's lines joined by " / ", for the error detail.
std::string OneLine(const std::string &reply) {
    std::string line;
    for (char c : reply) {
        if (c == '\r') continue;
        if (c == '\n') line += " / ";
        else line += c;
    }
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, " / ") == 0) line.resize(line.size() - 3);
    return line;
}

// The end of the mail data: the closing delimiter and the line of the lone period.
std::string DataEnd(std::string_view boundary) { return "\r\n--" + std::string(boundary) + "--\r\n\r\n.\r\n"; }

// The connection of one call and its dialogue: every command is sent and its reply read here, so
// the classic call and the extension call speak through the same steps. The connection is closed
// on every way out, without QUIT.
class SmtpDialogue {
public:
    // classic: every failure to send or to read a reply is InetErrSocket, as InetSendMail has it;
    // otherwise the primitives' own codes (a time-out is InetErrTimeout).
    SmtpDialogue(const ConnectOptions &options, bool classic) : options_(options), classic_(classic) {}
    ~SmtpDialogue() { LinkClose(link_); }
    SmtpDialogue(const SmtpDialogue &) = delete;
    SmtpDialogue &operator=(const SmtpDialogue &) = delete;

    int Open(const char *host, uint16_t port) {
        if (ConnectToServer(host, port, 0, &link_.socket) == InetSuccess) return InetSuccess;
        SetErrorDetail("connecting to %s:%u failed", host, unsigned(port));
        return InetErrSocket;
    }

    // The extension's open: every address in turn within the time-out (the detail names each), or
    // the endpoint's proxy.
    int Open(const Endpoint &endpoint, const std::vector<NetAddress> &addresses) {
        NetAddress peer;
        int result = ConnectEndpoint(endpoint, addresses, &link_.socket, &peer);
        if (result == InetErrTimeout || result == InetErrAuthRefused || result == InetErrCancelled) return result;
        return result == InetSuccess ? InetSuccess : InetErrSocket;
    }

    // The TLS handshake over the connection, after whatever the server has sent unasked is thrown away.
    int StartTls(const TlsSettings &settings) {
        if (LinkDiscardPending(link_, kMaxReplyBytes) != InetSuccess) {
            SetErrorDetail("the connection ended before the TLS handshake");
            return InetErrTlsHandshake;
        }
        int result = LinkStartTls(link_, settings, options_.timeoutMs);
        if (result == InetSuccess) LinkTraceTls(link_, options_.trace, options_.traceContext);
        return result;
    }

    // The mail data after DATA, gathered into few writes.
    MailDataOut &Data() { return data_; }
    // The text of the last reply read, all its lines with their line ends.
    const std::string &Reply() const { return reply_; }
    // The code of the last reply read.
    int Code() const { return code_; }

    // Mail data, not traced: 0 or the failure.
    int Write(std::string_view data) {
        const int r = data_.Write(data);
        return r == InetSuccess || !classic_ ? r : InetErrSocket;
    }

    // The end of the mail data (the closing delimiter and the lone period) goes out with what is
    // still gathered, traced as ".", and the server's answer is read: results as Step's.
    int EndData(std::string_view boundary) {
        TraceLines(options_.trace, options_.traceContext, 0, ".", 1);
        int r = data_.Write(DataEnd(boundary));
        if (r == InetSuccess) r = data_.Flush();
        if (r != InetSuccess) {
            SetErrorDetail(".: the end of the mail data did not go out");
            return classic_ ? InetErrSocket : r;
        }
        return Answer(".", {250});
    }

    // One step of the dialogue: sends the line (none for the greeting) and reads the reply. 0 when
    // its code is one of codes, refused (InetErrSendMail unless told) for another code, the
    // failure when the line does not go out or no reply comes. shown is the line as traces and
    // details show it (a login's data masked); empty: the line itself.
    int Step(std::initializer_list<std::string_view> line, std::initializer_list<int> codes,
             int refused = InetErrSendMail, std::string_view shown = {}) {
        // The line's block is wiped afterwards: a login's lines carry the password.
        SecretText text;
        if (!text.Join(line)) {
            SetErrorDetail("out of memory");
            return InetErrOutOfMemory;
        }
        std::string command = text.size() == 0 ? "greeting"
                              : shown.empty()   ? std::string(text.view().substr(0, text.size() - 2))
                                                : std::string(shown);
        NumericReplyEnd end;
        LineReply reply;
        int r = LineStep(Channel(), text.view(), shown, end, ReadRules{}, &reply);
        if (reply.failure == LineReply::Failure::Send) {
            SetErrorDetail("%s: the command did not go out", command.c_str());
            return classic_ ? InetErrSocket : r;
        }
        return Took(command, end, reply, r, codes, refused);
    }

    // Sends commands in one write, each traced, whose replies are read later by Answer (RFC 2920
    // pipelining): 0 or the failure.
    int SendCommands(const std::vector<std::string> &lines) {
        std::string data;
        for (const std::string &line : lines) data.append(line);
        if (int r = SendLines(Channel(), data)) {
            SetErrorDetail("%s: the commands did not go out", lines.empty() ? "" : lines[0].c_str());
            return classic_ ? InetErrSocket : r;
        }
        return InetSuccess;
    }

    // Reads the reply of a command already sent (named command in the detail); results as Step's.
    int Answer(const std::string &command, std::initializer_list<int> codes, int refused = InetErrSendMail) {
        NumericReplyEnd end;
        LineReply reply;
        int r = ReadLines(Channel(), end, ReadRules{}, &reply);
        return Took(command, end, reply, r, codes, refused);
    }

private:
    LineChannel Channel() const { return LineChannel{link_, options_.timeoutMs, options_.trace, options_.traceContext}; }

    // The reply that a read brought (r its result), held for Reply and Code; results as Step's.
    int Took(const std::string &command, const NumericReplyEnd &end, const LineReply &reply, int r,
             std::initializer_list<int> codes, int refused) {
        if (r < 0) {
            SetErrorDetail("%s: no reply (%s)", command.c_str(), InetGetErrorMessage(r));
            return classic_ ? InetErrSocket : r;
        }
        reply_ = reply.text;
        code_ = end.Code();
        for (int expected : codes)
            if (code_ == expected) return InetSuccess;
        SetErrorDetail("%s: %s", command.c_str(), OneLine(reply_).c_str());
        return refused;
    }

    const ConnectOptions options_;
    const bool classic_;
    Link link_;
    MailDataOut data_{link_, options_.timeoutMs};
    std::string reply_;
    int code_ = 0;
};

bool Filled(const char *text) { return text && *text; }

// The name this host gives in HELO and EHLO: the official name of the local host name, else "localhost".
std::string HeloName(const char *localHost) {
    ws::HostEnt *entry = sock::gethostbyname(localHost);
    if (!entry || !entry->h_name || HasLineBreak(entry->h_name)) return "localhost";
    return entry->h_name;
}

// Calls visit with every address of the comma-separated list. Blanks and tabs around an address
// are not part of it ("ann@x, bob@x" names bob@x); pieces left empty are skipped.
template <class Visit>
int ForEachRecipient(const char *list, Visit &&visit) {
    for (const char *p = list; *p;) {
        const char *end = DbcsFind(p, ',');
        std::string_view address(p, static_cast<size_t>(end - p));
        size_t first = address.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            address = address.substr(first, address.find_last_not_of(" \t") + 1 - first);
            if (int result = visit(address)) return result;
        }
        p = *end ? end + 1 : end;
    }
    return 0;
}

// The message header, the empty preamble, the first delimiter and the text part.
std::string MessageStart(const char *sender, const char *recipients, const char *subject, const char *body,
                         std::string_view boundary) {
    std::string text;
    text.append("Mime-Version: 1.0\r\nFrom: ").append(sender);
    text.append("\r\nSubject: ").append(subject);
    text.append("\r\nDate: ").append(MailDateNow());
    text.append("\r\nTo: ").append(recipients);
    text.append("\r\nContent-Type: multipart/mixed;boundary=\"").append(boundary).append("\"\r\n\r\n");
    text.append("\r\n--").append(boundary).append("\r\n\r\n");
    text.append(MailBodyData(body));
    return text;
}

// The fields of one mail, as both calls take them.
struct MailFields {
    const char *server, *sender, *recipients, *subject, *body, *attachments;
};

// The checks made before anything goes on the wire: InetErrInvalidParameter for a missing field
// or one whose text would break a command or header line, InetErrFileOperation for an attachment
// that is no regular file.
int CheckMail(const MailFields &m, bool needRecipients = true) {
    if (!Filled(m.server) || !Filled(m.sender) || (needRecipients && !Filled(m.recipients)) || !m.subject || !m.body)
        return InetErrInvalidParameter;
    if (HasLineBreak(m.sender) || (m.recipients && HasLineBreak(m.recipients)) || HasLineBreak(m.subject))
        return InetErrInvalidParameter;
    if (!Filled(m.attachments)) return InetSuccess;
    // Attachment names go into header lines.
    if (ForEachAttachmentPath(m.attachments, [](const std::string &path) {
            return HasLineBreak(path) ? InetErrInvalidParameter : InetSuccess;
        }))
        return InetErrInvalidParameter;
    // Every attachment must be a regular file before the server hears of the mail: a folder or a
    // missing file found after DATA would leave the server a mail that never ends.
    return ForEachAttachmentPath(m.attachments, [](const std::string &path) {
        if (platform::IsRegularFile(path.c_str())) return InetSuccess;
        SetErrorDetail("attachment %s: no regular file", path.c_str());
        return InetErrFileOperation;
    });
}

// The local host's name, asked for before any connection: 0 or InetErrSocket.
int LocalHostName(char (&name)[256]) {
    if (sock::gethostname(name, sizeof name) != 0) {
        SetErrorDetail("the local host name is not known");
        return InetErrSocket;
    }
    name[sizeof name - 1] = '\0';
    return InetSuccess;
}

// The transaction, after the greeting, HELO or EHLO, and any login: MAIL, RCPT for each address,
// DATA, the message, the end of the data and QUIT.
int SendTransaction(SmtpDialogue &mail, const MailFields &m) {
    if (int r = mail.Step({"MAIL FROM:<", m.sender, ">\r\n"}, {250})) return r;
    if (int r = ForEachRecipient(m.recipients, [&](std::string_view address) {
            return mail.Step({"RCPT TO:<", address, ">\r\n"}, {250, 251});
        }))
        return r;
    if (int r = mail.Step({"DATA\r\n"}, {354})) return r;
    const std::string boundary = ClassicBoundary(m.body);
    if (int r = mail.Write(MessageStart(m.sender, m.recipients, m.subject, m.body, boundary))) return r;
    if (Filled(m.attachments))
        if (int r = SendAttachmentList(mail.Data(), m.attachments, boundary)) {
            SetErrorDetail("sending the attachments failed (%s)", InetGetErrorMessage(r));
            return r;
        }
    if (int r = mail.EndData(boundary)) return r;
    // The server has taken the mail: however it answers QUIT, the mail is sent, and a caller told
    // otherwise would send it twice.
    mail.Step({"QUIT\r\n"}, {221});
    return InetSuccess;
}

int OutOfMemory() {
    SetErrorDetail("out of memory");
    return InetErrOutOfMemory;
}

// The login, by the mechanism the server offers (PLAIN before LOGIN): 0, InetErrAuthRefused when
// the server offers neither or refuses the login, or the failure of a step.
int Login(SmtpDialogue &mail, const SmtpExtensions &offered, const char *user, const char *password) {
    switch (ChooseAuth(offered)) {
    case SmtpAuth::None:
        SetErrorDetail("the server offers no login by AUTH PLAIN or AUTH LOGIN: %s", OneLine(mail.Reply()).c_str());
        return InetErrAuthRefused;
    case SmtpAuth::Plain: {
        // RFC 4616: authorization identity (empty), NUL, user, NUL, password; sent with the command.
        // Every text that holds the password is wiped when it ends.
        SecretText plain, encoded;
        if (!plain.Join({std::string_view("\0", 1), user, std::string_view("\0", 1), password}) ||
            !Base64Secret(plain.view(), &encoded))
            return OutOfMemory();
        const std::string shown = "AUTH PLAIN " + std::string(kTraceMask);
        return mail.Step({"AUTH PLAIN ", encoded.view(), "\r\n"}, {235}, InetErrAuthRefused, shown);
    }
    case SmtpAuth::Login: {
        if (int r = mail.Step({"AUTH LOGIN\r\n"}, {334}, InetErrAuthRefused)) return r;
        SecretText encoded;
        if (!Base64Secret(user, &encoded)) return OutOfMemory();
        if (int r = mail.Step({encoded.view(), "\r\n"}, {334}, InetErrAuthRefused, kTraceMask)) return r;
        if (!Base64Secret(password, &encoded)) return OutOfMemory();
        return mail.Step({encoded.view(), "\r\n"}, {235}, InetErrAuthRefused, kTraceMask);
    }
    }
    return InetErrAuthRefused;
}

bool StartsWithWord(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((text[i] >= 'a' && text[i] <= 'z' ? text[i] - 'a' + 'A' : text[i]) != word[i]) return false;
    return text.size() == word.size() || text[word.size()] == ' ' || text[word.size()] == '=';
}

// The mail as this library's version of InetMail holds it; a caller's older, shorter block gives
// null for the fields it does not reach.
struct MailRequest {
    MailFields fields{};
    const char *user = nullptr, *password = nullptr;
    // The second version's fields; modern is false for a first version's block.
    bool modern = false;
    const char *cc = nullptr, *bcc = nullptr, *replyTo = nullptr, *html = nullptr;
    const char *const *headers = nullptr;
    int flags = 0;
    InetRecipientCallback recipientResult = nullptr;
    void *recipientContext = nullptr;
    const InetAttachment *parts = nullptr;
    int partCount = 0;
    const char *charset = nullptr;
};

// The end of each version of InetMail, oldest first (ReadVersioned).
constexpr size_t kInetMailVersionEnds[] = {
    offsetof(InetMail, password) + sizeof(const char *),
    offsetof(InetMail, recipientContext) + sizeof(void *),
    offsetof(InetMail, partCount) + sizeof(int),
    offsetof(InetMail, charset) + sizeof(const char *),
};

int ReadMail(const InetMail *mail, MailRequest *out) {
    InetMail m;
    if (!ReadVersioned(mail, kInetMailVersionEnds, &m)) return InetErrInvalidParameter;
    out->fields = {m.server, m.sender, m.recipients, m.subject, m.body, m.attachments};
    out->user = m.user;
    out->password = m.password;
    out->modern = m.size >= kInetMailVersionEnds[1];
    out->cc = m.cc;
    out->bcc = m.bcc;
    out->replyTo = m.replyTo;
    out->html = m.html;
    out->headers = m.headers;
    out->flags = m.flags;
    out->recipientResult = m.recipientResult;
    out->recipientContext = m.recipientContext;
    out->parts = m.parts;
    out->partCount = m.partCount;
    out->charset = m.charset;
    return InetSuccess;
}

// The most extra header lines a mail takes (the list ends at a null pointer), and the most parts.
constexpr size_t kMaxExtraHeaders = 1000;
constexpr int kMaxParts = 10000;

// A second version's mail, checked and parsed before any connection: its message (without the
// parts that depend on what the server offers) and the envelope.
struct ModernMail {
    ModernMessage message;
    std::vector<MailAddress> envelope;  // To, Cc, then Bcc
    std::vector<MailPart> parts;        // the classic list's files, then the caller's parts
    bool needsUtf8 = false;             // an address is not ASCII: only with SMTPUTF8
};

bool ParseList(const char *list, std::vector<MailAddress> *out, const char *field) {
    out->clear();
    if (!list) return true;
    if (HasLineBreak(list)) {
        SetErrorDetail("%s: a line break in the list", field);
        return false;
    }
    if (std::string why = ParseAddressList(list, out); !why.empty()) {
        SetErrorDetail("%s: %s (\"Name <address>\" or address)", field, why.c_str());
        return false;
    }
    return true;
}

// The text of a field in the mail's charset: UTF-8 unless the caller names another.
bool CheckText(const char *text, const Charset &charset, const char *field) {
    if (text && charset.kind == CharsetKind::Ascii && !IsAsciiText(text)) {
        SetErrorDetail("%s: a byte past 127, which US-ASCII text does not hold", field);
        return false;
    }
    if (!text || charset.kind != CharsetKind::Utf8 || IsValidUtf8(text)) return true;
    SetErrorDetail("%s: not UTF-8 text (InetMail's charset names the charset of other text)", field);
    return false;
}

// RFC 6838: a type and a subtype of at most 127 characters each.
constexpr size_t kContentTypeMax = 255;

// RFC 2045 5.1: a type and a subtype, each a token (printable ASCII but tspecials). A composite
// type (message, multipart) takes no base64 (RFC 2045 6.4), so an attachment cannot be one.
bool IsPartType(std::string_view type) {
    auto token = [](std::string_view t) {
        if (t.empty()) return false;
        for (char c : t)
            if (c <= ' ' || c >= 127 || std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos)
                return false;
        return true;
    };
    const size_t slash = type.find('/');
    if (slash == std::string_view::npos || type.size() > kContentTypeMax || !token(type.substr(0, slash)) ||
        !token(type.substr(slash + 1)))
        return false;
    const std::string top = LowerAscii(type.substr(0, slash));
    return top != "message" && top != "multipart";
}

int PrepareModern(const MailRequest &request, ModernMail *out) {
    ModernMessage &m = out->message;
    if (Filled(request.charset) && (std::strlen(request.charset) > 40 || !FindCharset(request.charset, &m.charset))) {
        SetErrorDetail("charset %s: not one whose text the library can write (a single-byte one, UTF-8, or a "
                       "double-byte one without shifts)", request.charset);
        return InetErrInvalidParameter;
    }
    const MailFields &f = request.fields;
    const std::pair<const char *, const char *> texts[] = {
        {f.sender, "sender"}, {f.recipients, "recipients"}, {request.cc, "cc"}, {request.bcc, "bcc"},
        {request.replyTo, "replyTo"}, {f.subject, "subject"}, {f.body, "body"}, {request.html, "html"}};
    for (const auto &[text, field] : texts)
        if (!CheckText(text, m.charset, field)) return InetErrInvalidParameter;
    std::vector<MailAddress> from, bcc;
    if (!ParseList(request.fields.sender, &from, "sender") || !ParseList(request.fields.recipients, &m.to, "recipients") ||
        !ParseList(request.cc, &m.cc, "cc") || !ParseList(request.bcc, &bcc, "bcc") ||
        !ParseList(request.replyTo, &m.replyTo, "replyTo"))
        return InetErrInvalidParameter;
    if (from.size() != 1) {
        SetErrorDetail("sender: one address is needed");
        return InetErrInvalidParameter;
    }
    m.from = from[0];
    for (const auto *list : {&m.to, &m.cc, &bcc}) out->envelope.insert(out->envelope.end(), list->begin(), list->end());
    if (out->envelope.empty()) {
        SetErrorDetail("no recipient in recipients, cc or bcc");
        return InetErrInvalidParameter;
    }
    out->needsUtf8 = !IsAsciiText(m.from.address);
    for (const MailAddress &a : out->envelope) out->needsUtf8 = out->needsUtf8 || !IsAsciiText(a.address);
    // RFC 6531: an address that is not ASCII is UTF-8, whatever the charset of the text.
    if (out->needsUtf8 && m.charset.kind != CharsetKind::Utf8) {
        SetErrorDetail("an address that is not ASCII needs UTF-8 text, not charset %s", m.charset.name.c_str());
        return InetErrInvalidParameter;
    }
    for (size_t i = 0; request.headers && request.headers[i]; ++i) {
        if (i == kMaxExtraHeaders || !IsHeaderLine(request.headers[i])) {
            SetErrorDetail("header line %u: not \"Name: value\" on one line without control characters", unsigned(i + 1));
            return InetErrInvalidParameter;
        }
        if (std::string why = ExtraHeaderFault(request.headers[i], out->needsUtf8); !why.empty()) {
            SetErrorDetail("header line %u: %s", unsigned(i + 1), why.c_str());
            return InetErrInvalidParameter;
        }
        if (!CheckText(request.headers[i], m.charset, "headers")) return InetErrInvalidParameter;
        m.headers.emplace_back(request.headers[i]);
    }
    m.subject = request.fields.subject;
    m.text = request.fields.body;
    if (request.html) m.html = request.html;
    if (Filled(request.fields.attachments))
        ForEachAttachmentPath(request.fields.attachments, [&](const std::string &path) {
            out->parts.push_back(MailPart{path, {}, {}, nullptr, 0});
            return 0;
        });
    if (request.partCount < 0 || request.partCount > kMaxParts || (request.partCount > 0 && !request.parts)) {
        SetErrorDetail("parts: a count of 0 to %d with an array", kMaxParts);
        return InetErrInvalidParameter;
    }
    for (int i = 0; i < request.partCount; ++i) {
        const InetAttachment &a = request.parts[i];
        const bool file = a.path != nullptr;
        const bool bad = (!file && (!Filled(a.name) || (a.size > 0 && !a.data))) || (file && !*a.path) ||
                         (a.path && HasLineBreak(a.path)) || (a.name && HasLineBreak(a.name)) ||
                         (a.contentType && !IsPartType(a.contentType));
        if (bad) {
            SetErrorDetail("part %d: a path, or a name with the bytes; a name on one line and a type/subtype of "
                           "tokens, not message/* or multipart/*", i + 1);
            return InetErrInvalidParameter;
        }
        if (file && !platform::IsRegularFile(a.path)) {
            SetErrorDetail("attachment %s: no regular file", a.path);
            return InetErrFileOperation;
        }
        out->parts.push_back(MailPart{file ? a.path : "", a.name ? a.name : "", a.contentType ? a.contentType : "",
                                      static_cast<const unsigned char *>(a.data), file ? 0 : a.size});
    }
    // The names the parts show (a path's folders never go into the mail).
    for (const MailPart &part : out->parts)
        if (!CheckText(MailPartName(part).c_str(), m.charset, part.name.empty() ? "attachments" : "parts' name")) {
            SetErrorDetail("%s: the name %s is not UTF-8 text (InetMail's charset names the charset of other text)",
                           part.name.empty() ? "attachments" : "parts", MailPartName(part).c_str());
            return InetErrInvalidParameter;
        }
    const size_t at = m.from.address.rfind('@');
    m.messageId = NewMessageId(at == std::string::npos ? std::string_view() : std::string_view(m.from.address).substr(at + 1));
    m.date = MailDateNow();
    return InetSuccess;
}

// The size the mail data takes on the wire, or -1 when an attachment's size is not known.
long long MailDataSizeOf(const std::string &start, const std::vector<MailPart> &parts, std::string_view boundary,
                         const Charset &charset) {
    long long size = static_cast<long long>(start.size());
    for (const MailPart &part : parts) {
        const long long n = MailPartSize(part, boundary, charset);
        if (n < 0) return -1;
        size += n;
    }
    return size + static_cast<long long>(DataEnd(boundary).size());
}

// Ends a transaction that will not carry the mail: RSET and QUIT, their answers only read.
void Abandon(SmtpDialogue &mail) {
    mail.Step({"RSET\r\n"}, {250});
    mail.Step({"QUIT\r\n"}, {221});
}

// The second version's transaction: MAIL with the parameters the mail needs, RCPT for every
// envelope address (pipelined when the server offers it), each answer reported to the caller;
// DATA only when the recipients allow it.
int SendModernTransaction(SmtpDialogue &mail, const MailRequest &request, ModernMail &mm, const SmtpExtensions &offered) {
    ModernMessage &m = mm.message;
    if (mm.needsUtf8 && !offered.smtpUtf8) {
        SetErrorDetail("an address is not ASCII and the server does not offer SMTPUTF8: nothing was sent");
        mail.Step({"QUIT\r\n"}, {221});
        return InetErrNotSupported;
    }
    m.eightBitMime = offered.eightBitMime;
    m.utf8Header = mm.needsUtf8;
    std::string boundary;
    const std::string start = ModernMessageStart(m, &boundary);
    std::string parameters;
    if (offered.sizeLimit > 0) {
        const long long size = MailDataSizeOf(start, mm.parts, boundary, m.charset);
        if (size > 0 && static_cast<unsigned long long>(size) > offered.sizeLimit) {
            SetErrorDetail("the mail takes %lld bytes and the server takes at most %llu: nothing was sent", size,
                           offered.sizeLimit);
            mail.Step({"QUIT\r\n"}, {221});
            return InetErrSendMail;
        }
        if (size > 0) parameters += " SIZE=" + std::to_string(size);
    }
    if (NeedsEightBit(m)) parameters += " BODY=8BITMIME";
    if (mm.needsUtf8) parameters += " SMTPUTF8";

    std::vector<std::string> commands;
    commands.push_back("MAIL FROM:<" + m.from.address + ">" + parameters + "\r\n");
    for (const MailAddress &a : mm.envelope) commands.push_back("RCPT TO:<" + a.address + ">\r\n");
    // RFC 2920: with PIPELINING, MAIL and every RCPT go in one write and their replies are read in
    // order; DATA waits for them, so that a refusal can still end the mail with nothing sent.
    const bool pipelined = offered.pipelining;
    if (pipelined)
        if (int r = mail.SendCommands(commands)) return r;
    auto answer = [&](size_t i, std::initializer_list<int> codes) {
        const std::string command = commands[i].substr(0, commands[i].size() - 2);
        return pipelined ? mail.Answer(command, codes) : mail.Step({commands[i]}, codes);
    };
    if (int r = answer(0, {250})) return r;
    size_t refused = 0;
    std::string refusals;
    for (size_t i = 0; i < mm.envelope.size(); ++i) {
        const int r = answer(i + 1, {250, 251});
        if (r != InetSuccess && r != InetErrSendMail) return r;
        const std::string text = OneLine(mail.Reply());
        if (request.recipientResult)
            request.recipientResult(request.recipientContext, mm.envelope[i].address.c_str(), mail.Code(), text.c_str());
        if (r == InetErrSendMail) {
            ++refused;
            if (!refusals.empty()) refusals += "; ";
            refusals += mm.envelope[i].address + ": " + text;
        }
    }
    const bool toAccepted = (request.flags & InetMailDeliverToAccepted) != 0;
    if (refused == mm.envelope.size() || (refused > 0 && !toAccepted)) {
        Abandon(mail);
        SetErrorDetail("recipients refused, nothing was sent: %s", refusals.c_str());
        return InetErrSendMail;
    }
    if (int r = mail.Step({"DATA\r\n"}, {354})) return r;
    if (int r = mail.Write(start)) return r;
    for (const MailPart &part : mm.parts)
        if (int r = SendMailPart(mail.Data(), part, boundary, m.charset)) {
            SetErrorDetail("sending the attachments failed (%s)", InetGetErrorMessage(r));
            return r;
        }
    if (int r = mail.EndData(boundary)) return r;
    mail.Step({"QUIT\r\n"}, {221});
    if (refused > 0) SetErrorDetail("recipients refused, the mail went to the others: %s", refusals.c_str());
    return static_cast<int>(refused);
}

int Transaction(SmtpDialogue &mail, const MailRequest &request, ModernMail &mm, const SmtpExtensions &offered) {
    return request.modern ? SendModernTransaction(mail, request, mm, offered) : SendTransaction(mail, request.fields);
}

int SendMailEx(const InetMail *mailBlock, const InetOptions *optionsBlock) {
    MailRequest request;
    if (ReadMail(mailBlock, &request) != InetSuccess) {
        SetErrorDetail("mail: none given, or its size is below the first version's");
        return InetErrInvalidParameter;
    }
    const MailFields &m = request.fields;
    if (int r = CheckMail(m, !request.modern)) {
        if (r == InetErrInvalidParameter) SetErrorDetail("a field of the mail is missing or holds a line break");
        return r;
    }
    const bool login = Filled(request.user);
    if (login && (!request.password || HasLineBreak(request.user))) {
        SetErrorDetail("a login needs a password, and its name no line break");
        return InetErrInvalidParameter;
    }
    ModernMail modern;
    if (request.modern)
        if (int r = PrepareModern(request, &modern)) return r;
    Endpoint endpoint;
    if (int r = ReadEndpoint(kSmtpService, optionsBlock, m.server, &endpoint)) return r;
    const ConnectOptions &options = endpoint.options;

    char localHost[256];
    if (int r = LocalHostName(localHost)) return r;
    std::vector<NetAddress> addresses;
    if (int r = ResolveEndpoint(endpoint, login, &addresses)) return r;

    // The addresses checked above are the ones connected to.
    SmtpDialogue mail(options, false);
    if (int r = mail.Open(endpoint, addresses)) return r;
    if (options.tls == InetTlsImplicit)
        if (int r = mail.StartTls(endpoint.tls)) return r;
    if (int r = mail.Step({}, {220})) return r;

    const std::string name = HeloName(localHost);
    const bool ehloOnly = login || options.tls != InetTlsNone;
    if (int r = mail.Step({"EHLO ", name, "\r\n"}, {250})) {
        // An old server that knows only HELO gets it, when nothing it cannot do was asked for.
        if (ehloOnly || r != InetErrSendMail) {
            if (r == InetErrSendMail && options.tls == InetTlsExplicit) return InetErrTlsNotOffered;
            return r;
        }
        if (int h = mail.Step({"HELO ", name, "\r\n"}, {250})) return h;
        return Transaction(mail, request, modern, SmtpExtensions{});
    }
    SmtpExtensions offered = ParseEhloReply(mail.Reply());
    if (options.tls == InetTlsExplicit) {
        if (!offered.startTls) {
            SetErrorDetail("the server does not offer STARTTLS: %s", OneLine(mail.Reply()).c_str());
            return InetErrTlsNotOffered;
        }
        if (int r = mail.Step({"STARTTLS\r\n"}, {220}, InetErrTlsNotOffered)) return r;
        if (int r = mail.StartTls(endpoint.tls)) return r;
        // RFC 3207: what the server said before TLS counts for nothing; ask again.
        if (int r = mail.Step({"EHLO ", name, "\r\n"}, {250})) return r;
        offered = ParseEhloReply(mail.Reply());
    }
    if (login)
        if (int r = Login(mail, offered, request.user, request.password)) return r;
    return Transaction(mail, request, modern, offered);
}

}  // namespace

SmtpExtensions ParseEhloReply(std::string_view reply) {
    SmtpExtensions offered;
    size_t at = reply.find('\n');  // the first line greets
    while (at != std::string_view::npos && at + 1 < reply.size()) {
        size_t start = at + 1;
        at = reply.find('\n', start);
        std::string_view line = reply.substr(start, (at == std::string_view::npos ? reply.size() : at) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 4) continue;
        line.remove_prefix(4);  // "250-" or "250 "
        if (StartsWithWord(line, "STARTTLS")) offered.startTls = true;
        if (StartsWithWord(line, "8BITMIME")) offered.eightBitMime = true;
        if (StartsWithWord(line, "SMTPUTF8")) offered.smtpUtf8 = true;
        if (StartsWithWord(line, "PIPELINING")) offered.pipelining = true;
        if (StartsWithWord(line, "SIZE")) {
            offered.sizeLimit = 0;
            for (size_t p = 5; p < line.size() && line[p] >= '0' && line[p] <= '9' && offered.sizeLimit < (1ULL << 58); ++p)
                offered.sizeLimit = offered.sizeLimit * 10 + unsigned(line[p] - '0');
        }
        if (!StartsWithWord(line, "AUTH")) continue;
        // The mechanisms after "AUTH " or "AUTH=", separated by blanks.
        for (size_t p = 5; p < line.size();) {
            size_t end = line.find(' ', p);
            if (end == std::string_view::npos) end = line.size();
            std::string_view mechanism = line.substr(p, end - p);
            if (StartsWithWord(mechanism, "PLAIN")) offered.authPlain = true;
            if (StartsWithWord(mechanism, "LOGIN")) offered.authLogin = true;
            p = end + 1;
        }
    }
    return offered;
}

SmtpAuth ChooseAuth(const SmtpExtensions &offered) {
    if (offered.authPlain) return SmtpAuth::Plain;
    if (offered.authLogin) return SmtpAuth::Login;
    return SmtpAuth::None;
}

extern "C" INET_API int InetSendMail(const char *server, const char *sender, const char *recipients,
                                     const char *subject, const char *body, const char *attachments) {
    return RunExport([&]() -> int {
        const MailFields m{server, sender, recipients, subject, body, attachments};
        if (int r = CheckMail(m)) return r;
        char localHost[256];
        if (int r = LocalHostName(localHost)) return r;

        SmtpDialogue mail(ConnectOptions{}, true);
        if (int r = mail.Open(server, kSmtpPort)) return r;
        if (int r = mail.Step({}, {220})) return r;
        if (int r = mail.Step({"HELO ", HeloName(localHost), "\r\n"}, {250})) return r;
        return SendTransaction(mail, m);
    });
}

extern "C" INET_API int InetSendMailEx(const InetMail *mail, const InetOptions *options) {
    return RunExport([&]() -> int {
        int result = SendMailEx(mail, options);
        // A step that was refused on the way (EHLO, answered by HELO) is no failure of the call.
        if (result == InetSuccess) ClearErrorDetail();
        return result;
    });
}
