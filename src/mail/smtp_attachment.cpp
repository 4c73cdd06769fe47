// Attachment parts: the list of paths, the part header, and the file streamed as base64 lines.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "inetcall.h"
#include "mail/base64.h"
#include "mail/smtp.h"
#include "mail/smtp_attachment.h"
#include "net/connection.h"
#include "net/link.h"

namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file is read in pieces of whole lines, and each piece goes out as one write.
constexpr size_t kPieceBytes = kBase64LineBytes * 1150;

// The part of the path after its last separator: a backslash or a slash, as Windows takes either
// in a path, so no folder of the sender's goes into the mail on either target.
const char *AttachmentName(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p += DbcsCharLength(p))
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

// The name as the body of a MIME quoted string: a double quote or a backslash is escaped; the
// trail byte of a double-byte character is never taken for one.
std::string Quoted(const char *name) {
    std::string quoted;
    for (const char *p = name; *p;) {
        size_t n = DbcsCharLength(p);
        if (n == 1 && (*p == '"' || *p == '\\')) quoted += '\\';
        quoted.append(p, n);
        p += n;
    }
    return quoted;
}

}  // namespace

std::string AttachmentPartHeader(const char *path) {
    const std::string name = Quoted(AttachmentName(path));
    std::string header;
    header.append("\r\n--").append(kMailBoundary);
    header.append("\r\nContent-Type: application/octet-stream;name=\"").append(name);
    header.append("\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;filename=\"");
    return header.append(name).append("\"\r\n\r\n");
}

int SendAttachmentList(const Link &link, const char *list, int timeoutMs) {
    return ForEachAttachmentPath(list, [&](const std::string &path) { return SendAttachment(link, path.c_str(), timeoutMs); });
}

int SendAttachment(ws::Socket s, const char *path) { return SendAttachment(Link{s}, path, kSmtpTimeoutMs); }

int SendAttachment(const Link &link, const char *path, int timeoutMs) {
    File file(std::fopen(path, "rb"));
    if (!file) return InetErrFileOperation;

    const std::string header = AttachmentPartHeader(path);
    if (SendAll(link, header.data(), header.size(), timeoutMs) < 0) return InetErrSocket;

    std::vector<unsigned char> raw(kPieceBytes);
    std::vector<char> text(Base64LinesSize(kPieceBytes, true));
    for (;;) {
        size_t n = std::fread(raw.data(), 1, raw.size(), file.get());
        if (std::ferror(file.get())) return InetErrFileOperation;
        // Only a short read ends the file, so a file whose size is a multiple of 57 (an empty one
        // too) ends its data with an empty line.
        bool last = n < raw.size() || std::feof(file.get());
        size_t length = EncodeBase64Lines(raw.data(), n, last, text.data());
        if (SendAll(link, text.data(), length, timeoutMs) < 0) return InetErrSocket;
        if (last) return InetSuccess;
    }
}
