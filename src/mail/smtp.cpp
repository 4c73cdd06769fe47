// InetSendMail: one SMTP conversation that delivers a MIME multipart message with a text part and
// base64 attachments.
#include "mail/smtp.h"

#include <initializer_list>
#include <string>

#include "core/library.h"
#include "core/text.h"
#include "inetcall.h"
#include "mail/smtp_attachment.h"
#include "mail/smtp_date.h"
#include "net/connection.h"
#include "net/wsock.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kSmtpPort = 25;

// The connection of one call, closed on every way out.
class SmtpConnection {
public:
    SmtpConnection() = default;
    ~SmtpConnection() {
        if (s_ != ws::kInvalidSocket) sock::closesocket(s_);
    }
    SmtpConnection(const SmtpConnection &) = delete;
    SmtpConnection &operator=(const SmtpConnection &) = delete;

    int Open(const char *server) { return ConnectToServer(server, kSmtpPort, 0, &s_); }
    ws::Socket Socket() const { return s_; }

    // The pieces as one write: 0 or InetErrSocket.
    int Send(std::initializer_list<std::string_view> pieces) {
        std::string line;
        for (std::string_view piece : pieces) line.append(piece);
        return line.empty() || SendAll(s_, line.data(), line.size(), kSmtpTimeoutMs) >= 0 ? InetSuccess
                                                                                         : InetErrSocket;
    }

    // One step of the dialogue: sends the line (none for the greeting) and reads the reply. 0 when
    // its code is one of codes, InetErrSendMail for another code, InetErrSocket when the line does
    // not go out or no reply comes.
    int Step(std::initializer_list<std::string_view> line, std::initializer_list<int> codes) {
        if (Send(line) != InetSuccess) return InetErrSocket;
        int code = ReadReply(s_, kSmtpTimeoutMs, nullptr, 0);
        if (code < 0) return InetErrSocket;
        for (int expected : codes)
            if (code == expected) return InetSuccess;
        return InetErrSendMail;
    }

private:
    ws::Socket s_ = ws::kInvalidSocket;
};

bool Filled(const char *text) { return text && *text; }

// The name this host gives in HELO: the official name of the local host name, else "localhost".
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
std::string MessageStart(const char *sender, const char *recipients, const char *subject, const char *body) {
    std::string text;
    text.append("Mime-Version: 1.0\r\nFrom: ").append(sender);
    text.append("\r\nSubject: ").append(subject);
    text.append("\r\nDate: ").append(MailDateNow());
    text.append("\r\nTo: ").append(recipients);
    text.append("\r\nContent-Type: multipart/mixed;boundary=\"").append(kMailBoundary).append("\"\r\n\r\n");
    text.append("\r\n--").append(kMailBoundary).append("\r\n\r\n");
    text.append(MailBodyData(body));
    return text;
}

}  // namespace

std::string MailBodyData(std::string_view body) {
    std::string data;
    data.reserve(body.size() + body.size() / 32 + 2);
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
            data.append("\r\n");
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') data += '.';
        data += c;
        lineStart = false;
    }
    return data;
}

extern "C" INET_API int InetSendMail(const char *server, const char *sender, const char *recipients,
                                     const char *subject, const char *body, const char *attachments) {
    return RunExport([&]() -> int {
        if (!Filled(server) || !Filled(sender) || !Filled(recipients) || !subject || !body)
            return InetErrInvalidParameter;
        if (HasLineBreak(sender) || HasLineBreak(recipients) || HasLineBreak(subject)) return InetErrInvalidParameter;
        // Attachment names go into header lines.
        bool hasAttachments = Filled(attachments);
        if (hasAttachments && ForEachAttachmentPath(attachments, [](const std::string &path) {
                return HasLineBreak(path) ? InetErrInvalidParameter : InetSuccess;
            }))
            return InetErrInvalidParameter;
        // Every attachment must be a regular file before the server hears of the mail: a folder or
        // a missing file found after DATA would leave the server a mail that never ends.
        if (hasAttachments)
            if (int r = ForEachAttachmentPath(attachments, [](const std::string &path) {
                    return platform::IsRegularFile(path.c_str()) ? InetSuccess : InetErrFileOperation;
                }))
                return r;

        char localHost[256];
        if (sock::gethostname(localHost, sizeof localHost) != 0) return InetErrSocket;
        localHost[sizeof localHost - 1] = '\0';

        SmtpConnection mail;
        if (mail.Open(server) != InetSuccess) return InetErrSocket;
        if (int r = mail.Step({}, {220})) return r;
        if (int r = mail.Step({"HELO ", HeloName(localHost), "\r\n"}, {250})) return r;
        if (int r = mail.Step({"MAIL FROM:<", sender, ">\r\n"}, {250})) return r;
        if (int r = ForEachRecipient(recipients, [&](std::string_view address) {
                return mail.Step({"RCPT TO:<", address, ">\r\n"}, {250, 251});
            }))
            return r;
        if (int r = mail.Step({"DATA\r\n"}, {354})) return r;
        if (int r = mail.Send({MessageStart(sender, recipients, subject, body)})) return r;
        if (hasAttachments)
            if (int r = SendAttachmentList(mail.Socket(), attachments)) return r;
        if (int r = mail.Step({"\r\n--", kMailBoundary, "--\r\n", "\r\n.\r\n"}, {250})) return r;
        // The server has taken the mail: however it answers QUIT, the mail is sent, and a caller
        // told otherwise would send it twice.
        mail.Step({"QUIT\r\n"}, {221});
        return InetSuccess;
    });
}
