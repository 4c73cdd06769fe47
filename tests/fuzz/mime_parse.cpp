// The MIME reader on any bytes. The first byte chooses the size of the pieces the message is fed
// in: the parts must be the same as when it comes whole, each part's parent must come before it
// at one level less deep, and the limits must hold. Where the tests' strict reader accepts the
// message (every rule kept), the leaves and their decoded bodies must be the ones it reads.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mime_reader.h"
#include "mime_reader.h"
#include "socket_module.h"

namespace {

std::vector<MimePartRecord> Read(std::string_view message, size_t piece) {
    MimeReaderLimits limits;
    limits.maxDepth = 6;
    limits.maxParts = 64;
    limits.maxKept = 1 << 20;
    MimeReader reader(limits);
    for (size_t at = 0; at < message.size(); at += piece) reader.Feed(message.substr(at, piece));
    reader.Finish();
    return std::move(reader.Parts());
}

bool Same(const MimePartRecord &a, const MimePartRecord &b) {
    return a.parent == b.parent && a.depth == b.depth && a.type == b.type && a.subtype == b.subtype &&
           a.fileName == b.fileName && a.size == b.size && a.data == b.data && a.text == b.text &&
           a.defects == b.defects && a.header == b.header;
}

// RFC 2045 5.1: a token is ASCII without controls, blanks and tspecials.
bool IsToken(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (t.empty()) return false;
    for (unsigned char c : t)
        if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?=").find(char(c)) != std::string_view::npos)
            return false;
    return true;
}

bool IsBoundary(std::string_view b) {
    if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
    for (unsigned char c : b)
        if (!std::isalnum(c) && std::string_view("'()+_,-./:=? ").find(char(c)) == std::string_view::npos) return false;
    return true;
}

// What the strict reader is lenient in, where this reader goes as RFC 5322 and 2045 and Python's
// reader go: a field name is printable ASCII (a line with another byte in its name begins the
// body), and a type is "token/token" (anything else is read as text/plain).
bool Comparable(const mimereader::Entity &e) {
    for (const auto &field : e.fields)
        for (unsigned char c : field.first)
            if (c < 0x21 || c > 0x7E) return false;
    // The strict reader knows a multipart only without blanks around its "/".
    const size_t slash = e.type.find('/');
    if (slash == std::string::npos || e.type.find_first_of(" \t") != std::string::npos || !IsToken(std::string_view(e.type).substr(0, slash)) ||
        !IsToken(std::string_view(e.type).substr(slash + 1)))
        return false;
    // RFC 2046 5.1.1: a boundary is 1 to 70 of its characters and ends in no blank (a reader
    // drops one there, as this reader and Python's do; the strict reader would keep it).
    if (e.type.rfind("multipart/", 0) == 0) {
        const auto b = e.parameters.find("boundary");
        if (b != e.parameters.end() && !IsBoundary(b->second)) return false;
    }
    for (const mimereader::Entity &part : e.parts)
        if (!Comparable(part)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 17 + 1;
    const std::string_view message(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::vector<MimePartRecord> whole = Read(message, message.size() ? message.size() : 1);
    const std::vector<MimePartRecord> pieces = Read(message, piece);
    fuzz::Check(whole.size() == pieces.size(), "the same number of parts in pieces");
    for (size_t i = 0; i < whole.size() && i < pieces.size(); ++i) fuzz::Check(Same(whole[i], pieces[i]), "the same part in pieces");
    fuzz::Check(!whole.empty() && whole.size() <= 64, "the part limit");
    for (size_t i = 1; i < whole.size(); ++i) {
        const MimePartRecord &p = whole[i];
        fuzz::Check(p.parent >= 0 && static_cast<size_t>(p.parent) < i, "a parent before its part");
        fuzz::Check(p.depth == whole[p.parent].depth + 1 && p.depth <= 6, "one level below its parent");
        fuzz::Check(!p.kept || p.data.size() == p.size, "the kept bytes are the decoded size");
    }
    mimereader::Entity strict;
    if (!mimereader::Read(message, &strict).empty() || !Comparable(strict)) return 0;
    std::vector<const mimereader::Entity *> leaves;
    mimereader::Leaves(strict, &leaves);
    std::vector<const MimePartRecord *> ours;
    for (size_t i = 0; i < whole.size(); ++i) {
        bool parent = false;
        for (const MimePartRecord &p : whole) parent |= p.parent == static_cast<int>(i);
        if (!parent && whole[i].type != "multipart") ours.push_back(&whole[i]);
    }
    if (whole[0].defects & (InetMimeDefectTooDeep | InetMimeDefectTooManyParts)) return 0;
    // The strict reader does not take message/rfc822 apart: compare where neither nests messages.
    for (const MimePartRecord &p : whole)
        if (p.type == "message" || (p.defects & InetMimeDefectTooDeep)) return 0;
    fuzz::Check(ours.size() == leaves.size(), "the strict reader's leaves");
    const bool trailingBlanks = message.find(" \r\n") != std::string_view::npos ||
                                message.find("\t\r\n") != std::string_view::npos ||
                                (!message.empty() && (message.back() == ' ' || message.back() == '\t'));
    for (size_t i = 0; i < ours.size() && i < leaves.size(); ++i) {
        fuzz::Check(ours[i]->type + "/" + ours[i]->subtype == leaves[i]->type, "a leaf's type");
        // Base64 past a padding that does not close its group is read on, as Python reads it, where
        // the strict reader stops: the part says so.
        if (ours[i]->defects & InetMimeDefectBadBase64) continue;
        // RFC 2045 6.7 (3): blanks at a quoted-printable line's end were added on the way and are
        // dropped; the strict reader keeps them.
        if (ours[i]->encoding == "quoted-printable" && trailingBlanks) continue;
        fuzz::Check(!ours[i]->kept || ours[i]->data == leaves[i]->body, "a leaf's decoded body");
    }
    return 0;
}
