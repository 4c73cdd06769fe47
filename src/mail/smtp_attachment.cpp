// Attachment parts: the list of paths, the part header, and the file streamed as base64 lines.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "inetcall.h"
#include "mail/base64.h"
#include "mail/mime_text.h"
#include "mail/smtp_attachment.h"
#include "net/lines.h"
#include "net/link.h"
#include "platform/platform.h"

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

struct TypeByExtension {
    std::string_view extension, type;
};

constexpr TypeByExtension kTypes[] = {
    {"txt", "text/plain"},      {"htm", "text/html"},       {"html", "text/html"},   {"csv", "text/csv"},
    {"json", "application/json"}, {"xml", "application/xml"}, {"pdf", "application/pdf"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},    {"zip", "application/zip"},
};

}  // namespace

std::string_view AttachmentContentType(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos)
        for (const TypeByExtension &t : kTypes)
            if (SameLetters(name.substr(dot + 1), t.extension)) return t.type;
    return "application/octet-stream";
}

std::string ModernPartHeader(std::string_view name, std::string_view type, std::string_view boundary,
                             const Charset &charset) {
    std::string header;
    header.append("\r\n--").append(boundary);
    header.append("\r\nContent-Type: ").append(type).append(";");
    // Readers that know no RFC 2231 take the type's name= (as encoded words); the others the
    // disposition's filename*=.
    if (IsAsciiText(name) && name.find("=?") == std::string_view::npos) {
        header.append(ParameterLines("name", name, charset));
    } else {
        HeaderFolder words(" name=\"");
        AddEncodedWords(words, name, charset, HeaderFolder::Join, 1);
        header.append("\r\n").append(words.Text()).append("\"");
    }
    header.append("\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;");
    header.append(ParameterLines("filename", name, charset));
    return header.append("\r\n\r\n");
}

std::string AttachmentPartHeader(const char *path, std::string_view boundary) {
    const std::string name = Quoted(AttachmentName(path));
    std::string header;
    header.append("\r\n--").append(boundary);
    header.append("\r\nContent-Type: application/octet-stream;name=\"").append(name);
    header.append("\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;filename=\"");
    return header.append(name).append("\"\r\n\r\n");
}

int SendAttachmentList(MailDataOut &out, const char *list, std::string_view boundary) {
    return ForEachAttachmentPath(list,
                                 [&](const std::string &path) { return SendAttachment(out, path.c_str(), boundary); });
}

int SendAttachment(ws::Socket s, const char *path) {
    const Link link{s};
    MailDataOut out(link, kSmtpTimeoutMs);
    if (int r = SendAttachment(out, path, kMailBoundary)) return r;
    return out.Flush() == InetSuccess ? InetSuccess : InetErrSocket;
}

namespace {

// Writes the part header, then what read gives as base64 lines, a piece at a time. read(buffer,
// size, &end) fills at most size bytes and returns their count (-1 on a failure), setting end when
// nothing follows; a short piece ends the part too, so a part whose size is a multiple of 57 (an
// empty one too) ends its data with an empty line.
template <class Read>
int SendBase64Part(MailDataOut &out, const std::string &header, Read &&read) {
    if (out.Write(header) != InetSuccess) return InetErrSocket;
    std::vector<unsigned char> raw(kPieceBytes);
    std::vector<char> text(Base64LinesSize(kPieceBytes, true));
    for (;;) {
        bool end = false;
        const long long n = read(raw.data(), raw.size(), &end);
        if (n < 0) return InetErrFileOperation;
        const bool last = static_cast<size_t>(n) < raw.size() || end;
        size_t length = EncodeBase64Lines(raw.data(), static_cast<size_t>(n), last, text.data());
        if (out.Write({text.data(), length}) != InetSuccess) return InetErrSocket;
        if (last) return InetSuccess;
    }
}

int SendFilePart(MailDataOut &out, const char *path, const std::string &header) {
    File file(std::fopen(path, "rb"));
    if (!file) return InetErrFileOperation;
    return SendBase64Part(
        out, header,
        [&](unsigned char *buffer, size_t size, bool *end) -> long long {
            size_t n = std::fread(buffer, 1, size, file.get());
            if (std::ferror(file.get())) return -1;
            *end = std::feof(file.get()) != 0;
            return static_cast<long long>(n);
        });
}

}  // namespace

int SendAttachment(MailDataOut &out, const char *path, std::string_view boundary) {
    return SendFilePart(out, path, AttachmentPartHeader(path, boundary));
}

std::string MailPartName(const MailPart &part) {
    return part.name.empty() ? std::string(AttachmentName(part.path.c_str())) : part.name;
}

std::string MailPartHeader(const MailPart &part, std::string_view boundary, const Charset &charset) {
    const std::string name = MailPartName(part);
    return ModernPartHeader(name, part.type.empty() ? AttachmentContentType(name) : std::string_view(part.type),
                            boundary, charset);
}

long long MailPartSize(const MailPart &part, std::string_view boundary, const Charset &charset) {
    const size_t header = MailPartHeader(part, boundary, charset).size();
    if (part.path.empty()) return static_cast<long long>(header + Base64LinesSize(part.size, true));
    File file(std::fopen(part.path.c_str(), "rb"));
    // The C runtime's ftell is a 32-bit long on Windows: a file over 2 GiB is told by the 64-bit call.
    if (!file || !platform::SeekFile(file.get(), 0, SEEK_END)) return -1;
    const int64_t size = platform::TellFile(file.get());
    if (size < 0) return -1;
    return static_cast<long long>(header + Base64LinesSize(static_cast<size_t>(size), true));
}

int SendMailPart(MailDataOut &out, const MailPart &part, std::string_view boundary, const Charset &charset) {
    const std::string header = MailPartHeader(part, boundary, charset);
    if (!part.path.empty()) return SendFilePart(out, part.path.c_str(), header);
    size_t at = 0;
    return SendBase64Part(
        out, header,
        [&](unsigned char *buffer, size_t size, bool *end) -> long long {
            const size_t n = std::min(size, part.size - at);
            if (n > 0) std::memcpy(buffer, part.data + at, n);
            at += n;
            *end = false;
            return static_cast<long long>(n);
        });
}

int MailDataOut::Write(std::string_view data) {
    if (pending_.empty() && data.size() >= kMailDataGather) {
        const int n = SendAll(link_, data.data(), data.size(), timeoutMs_);
        return n < 0 ? n : InetSuccess;
    }
    pending_.append(data);
    return pending_.size() >= kMailDataGather ? Flush() : InetSuccess;
}

int MailDataOut::Flush() {
    if (pending_.empty()) return InetSuccess;
    const int n = SendAll(link_, pending_.data(), pending_.size(), timeoutMs_);
    pending_.clear();
    return n < 0 ? n : InetSuccess;
}
