// The MIME reader: lines to parts, headers to facts, bodies decoded into memory or files.
#include "mail/mime_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mail/mime_text.h"
#include "platform/platform.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// RFC 5322 2.2: a field name is printable ASCII without ":"; readers take "Name:" from the
// start of the line, a blank at its start meaning a folded line.
bool IsFieldLine(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == ':') return true;  // a name left out (":x") too: kept, as readers go on after it
        if (c < 0x21 || c > 0x7E) return false;
    }
    return false;
}

std::string Trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
        t.remove_suffix(1);
    return std::string(t);
}

// RFC 2045 5.1: a token is ASCII without controls, blanks and tspecials.
bool IsToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?=", c)) return false;
    return true;
}

// The fields a part's reading takes its facts from.
bool IsReadField(std::string_view line) {
    for (const char *name : {"content-type:", "content-transfer-encoding:", "content-disposition:", "content-id:"})
        if (line.size() >= std::strlen(name) && SameLetters(line.substr(0, std::strlen(name)), name)) return true;
    return false;
}

bool IsDeviceName(std::string_view stem) {
    static const char *const kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"};
    const std::string lower = LowerAscii(stem);
    for (const char *d : kDevices)
        if (lower == d) return true;
    if (!StartsWith(lower, "com") && !StartsWith(lower, "lpt")) return false;
    // COM0 to COM9, and with a superscript 1, 2 or 3 (U+00B9, U+00B2, U+00B3), which Windows
    // reserves as well.
    const std::string_view digit = std::string_view(lower).substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

// The length of a character that must not stand in a name at text's start, else 0: a C1 control
// (U+0080 to U+009F), or a mark that turns the direction of the text around it (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), with which "txt.exe" shows as "exe.txt".
size_t HiddenCharacter(std::string_view text) {
    auto at = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
    if (at(0) == 0xD8 && at(1) == 0x9C) return 2;
    if (at(0) == 0xE2 && at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE)))
        return 3;
    if (at(0) == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;
    return 0;
}

bool IsEdge(char c) { return c == '.' || c == ' ' || c == '\t'; }

void TrimEdges(std::string &out) {
    while (!out.empty() && IsEdge(out.front())) out.erase(0, 1);
    while (!out.empty() && IsEdge(out.back())) out.pop_back();
}

void ReplaceNul(std::string *text) {
    for (size_t at; (at = text->find('\0')) != std::string::npos;) text->replace(at, 1, "\xEF\xBF\xBD");
}

}  // namespace

std::string SafeFileName(std::string_view name) {
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const auto u = static_cast<unsigned char>(c);
        if (const size_t hidden = HiddenCharacter(name.substr(i))) {
            out += '_';
            i += hidden - 1;
            continue;
        }
        out += u < 0x20 || u == 0x7F || std::strchr("<>:\"|?*", c) ? '_' : c;
    }
    TrimEdges(out);
    if (out.empty()) return "attachment";
    // Windows reads "CON.txt" and "con .txt" as the device too.
    const size_t dot = out.find('.');
    if (IsDeviceName(Trimmed(std::string_view(out).substr(0, dot)))) out.insert(0, "_");
    constexpr size_t kMax = 200;
    if (out.size() > kMax) {
        const size_t ext = out.rfind('.');
        std::string tail = ext != std::string::npos && out.size() - ext <= 20 ? out.substr(ext) : std::string();
        size_t cut = kMax - tail.size();
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // between characters
        std::string stem = out.substr(0, cut);
        // Windows drops dots and blanks at the end, which would make the saved name another one.
        while (!stem.empty() && IsEdge(stem.back())) stem.pop_back();
        out = stem + tail;
        TrimEdges(out);
        if (out.empty()) return "attachment";
    }
    return out;
}

bool HeaderFieldValue(const std::string &header, std::string_view name, std::string *value) {
    const std::string lower = LowerAscii(name);
    for (size_t at = 0; at < header.size();) {
        size_t end = header.find('\n', at);
        if (end == std::string::npos) end = header.size();
        const std::string_view line(header.data() + at, end - at);
        if (line.size() > name.size() && line[name.size()] == ':' && SameLetters(line.substr(0, name.size()), lower)) {
            // The value and its folded lines.
            size_t stop = end;
            while (stop + 1 < header.size() && (header[stop + 1] == ' ' || header[stop + 1] == '\t')) {
                stop = header.find('\n', stop + 1);
                if (stop == std::string::npos) stop = header.size();
            }
            value->assign(header, at + name.size() + 1, stop - at - name.size() - 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

MimeReader::MimeReader(const MimeReaderLimits &limits) : limits_(limits) { StartPart(-1, 0); }

MimeReader::~MimeReader() {
    if (file_) std::fclose(file_);
    if (!temp_.empty()) platform::RemoveFile(temp_);
}

void MimeReader::StartPart(int parent, int depth) {
    parts_.emplace_back();
    parts_.back().parent = parent;
    parts_.back().depth = depth;
    current_ = static_cast<int>(parts_.size()) - 1;
    state_ = State::Header;
    headerDropped_ = false;
}

// A line ends at CR LF, at an LF, or at a CR alone (as readers take a message of old Macintosh
// line ends); a CR at the end of a piece waits for the next one to tell which.
int MimeReader::Feed(std::string_view piece) {
    while (!piece.empty() && result_ == 0) {
        if (!carry_.empty() && carry_.back() == '\r') {
            const bool lf = piece.front() == '\n';
            if (lf) piece.remove_prefix(1);
            carry_.pop_back();
            EndLine(carry_, lf ? "\r\n" : "\r");
            continue;
        }
        const size_t end = piece.find_first_of("\r\n");
        if (end == std::string_view::npos || (piece[end] == '\r' && end + 1 == piece.size())) {
            // No line end in this piece, or a CR that the next piece decides: carried.
            Carry(piece);
            piece = {};
            continue;
        }
        const size_t eol = piece[end] == '\r' && piece[end + 1] == '\n' ? 2 : 1;
        std::string_view content = piece.substr(0, end);
        const std::string_view ending = piece.substr(end, eol);
        piece.remove_prefix(end + eol);
        if (!carry_.empty()) {
            if (carry_.size() + content.size() > kMimeLineMax) {
                // Too long: the carried start is read now, the rest as the line's end.
                Line(carry_, {}, true);
                midLine_ = true;
                carry_.clear();
            } else {
                carry_.append(content);
                content = carry_;
            }
        }
        EndLine(content, ending);
    }
    return result_;
}

void MimeReader::EndLine(std::string_view content, std::string_view eol) {
    Line(content, eol, false);
    midLine_ = false;
    carry_.clear();
}

// The start of a line kept until its end comes, read in pieces of kMimeLineMax when it is longer.
void MimeReader::Carry(std::string_view text) {
    while (!text.empty() && result_ == 0) {
        const size_t room = kMimeLineMax - carry_.size();
        carry_.append(text.substr(0, room));
        text.remove_prefix(std::min(room, text.size()));
        if (carry_.size() == kMimeLineMax) {
            // A CR at the end is kept back: it may start the line's end.
            const bool cr = carry_.back() == '\r';
            Line(std::string_view(carry_.data(), carry_.size() - (cr ? 1 : 0)), {}, true);
            carry_ = cr ? "\r" : "";
            midLine_ = true;
        }
    }
}

int MimeReader::Finish() {
    if (result_ == 0 && !carry_.empty()) {
        std::string last;
        last.swap(carry_);
        const bool cr = last.back() == '\r';
        if (cr) last.pop_back();
        Line(last, cr ? "\r" : "", false);
    }
    if (state_ == State::Header) {
        parts_[current_].defects |= current_ == 0 && parts_[0].header.empty() ? 0 : InetMimeDefectNoBlankLine;
        EndHeader();
    }
    // The last line break is the body's own at the end of the message, but the one before the
    // missing delimiter of an open multipart.
    if (leafOpen_) EndLeaf(frames_.empty());
    for (const Frame &f : frames_)
        if (!f.closed) parts_[f.part].defects |= InetMimeDefectNoClosingBoundary;
    frames_.clear();
    return result_;
}

void MimeReader::Line(std::string_view content, std::string_view eol, bool partial) {
    if (!midLine_ && !frames_.empty() && StartsWith(content, "--") && Delimiter(content)) return;
    switch (state_) {
    case State::Header: HeaderLine(content, eol, partial); break;
    case State::Body: BodyLine(content, eol, partial); break;
    case State::Preamble:
    case State::Epilogue:
    case State::Skip: break;
    }
}

// A delimiter line of any open multipart (RFC 2046 5.1.1: "--boundary", "--" after it for the last
// one, blanks allowed after it) ends what is open inside that multipart.
bool MimeReader::Delimiter(std::string_view content) {
    while (!content.empty() && (content.back() == ' ' || content.back() == '\t')) content.remove_suffix(1);
    for (size_t k = frames_.size(); k-- > 0;) {
        Frame &f = frames_[k];
        if (f.closed || !StartsWith(content, f.delimiter)) continue;
        const std::string_view rest = content.substr(f.delimiter.size());
        if (!rest.empty() && rest != "--") continue;
        // What was under way inside ends here.
        if (state_ == State::Header) {
            parts_[current_].defects |= InetMimeDefectNoBlankLine;
            EndHeader();
        }
        if (leafOpen_) EndLeaf(false);
        for (size_t inner = k + 1; inner < frames_.size(); ++inner)
            if (!frames_[inner].closed) parts_[frames_[inner].part].defects |= InetMimeDefectNoClosingBoundary;
        frames_.resize(k + 1);
        const int multipart = frames_[k].part;
        if (rest == "--") {
            frames_[k].closed = true;
            current_ = multipart;
            state_ = State::Epilogue;
        } else if (static_cast<int>(parts_.size()) >= limits_.maxParts) {
            parts_[0].defects |= InetMimeDefectTooManyParts;
            current_ = multipart;
            state_ = State::Skip;
        } else {
            StartPart(multipart, parts_[multipart].depth + 1);
        }
        return true;
    }
    return false;
}

void MimeReader::HeaderLine(std::string_view content, std::string_view eol, bool partial) {
    MimePartRecord &part = parts_[current_];
    if (content.empty() && !midLine_) {
        EndHeader();
        return;
    }
    const bool continued = midLine_ || content[0] == ' ' || content[0] == '\t';
    // The mailbox separator line "From ..." before the first field is no field (in a part's
    // header as well, as readers take it).
    if (!continued && part.header.empty() && StartsWith(content, "From ")) return;
    if (!continued && !IsFieldLine(content)) {
        // No field and no empty line before it: the body starts here (as readers take it).
        part.defects |= InetMimeDefectHeaderNoColon;
        EndHeader();
        Line(content, eol, partial);
        return;
    }
    // The headers kept count against the memory limit too: past it, each part keeps 4 KiB.
    const size_t limit = kept_ >= limits_.maxKept ? kMimeHeaderTight : kMimeHeaderMax;
    if (part.header.size() + content.size() + 2 > limit) {
        part.defects |= InetMimeDefectLongHeader;
        headerDropped_ = true;
    }
    if (headerDropped_) {
        // Past the limit the fields that the reading needs are still read (at most
        // kMimeHeaderMax of them), so that a long header does not change the part's type.
        readField_ = continued ? readField_ : IsReadField(content);
        if (readField_ && readFields_.size() + content.size() + 2 <= kMimeHeaderMax) {
            readFields_.append(content);
            if (!partial) readFields_.append("\r\n");
        }
        return;
    }
    part.header.append(content);
    if (!partial) part.header.append("\r\n");
    kept_ += content.size() + (partial ? 0 : 2);
}

void MimeReader::EndHeader() {
    MimePartRecord &part = parts_[current_];
    std::string value, first;
    const std::string dropped = std::move(readFields_);
    readFields_.clear();
    auto HeaderFieldValue = [&](const std::string &header, std::string_view name, std::string *out) {
        return ::HeaderFieldValue(header, name, out) || ::HeaderFieldValue(dropped, name, out);
    };
    if (HeaderFieldValue(part.header, "content-type", &value)) {
        std::vector<MimeParameter> parameters;
        ReadStructuredField(value, &first, &parameters);
        const size_t slash = first.find('/');
        // A type that is not "type/subtype" is read as text/plain (RFC 2045 5.2).
        if (slash != std::string::npos && IsToken(Trimmed(first.substr(0, slash))) &&
            IsToken(Trimmed(first.substr(slash + 1)))) {
            part.type = Trimmed(first.substr(0, slash));
            part.subtype = Trimmed(first.substr(slash + 1));
        }
        part.parameters = std::move(parameters);
        if (const std::string *charset = FindParameter(part.parameters, "charset")) part.charset = LowerAscii(*charset);
    } else if (part.parent >= 0 && parts_[part.parent].type == "multipart" && parts_[part.parent].subtype == "digest") {
        part.type = "message";  // RFC 2046 5.1.5: a digest's parts are messages by default
        part.subtype = "rfc822";
    }
    if (HeaderFieldValue(part.header, "content-transfer-encoding", &value)) {
        std::vector<MimeParameter> ignored;
        ReadStructuredField(value, &part.encoding, &ignored);
    }
    std::vector<MimeParameter> disposition;
    if (HeaderFieldValue(part.header, "content-disposition", &value)) ReadStructuredField(value, &part.disposition, &disposition);
    if (const std::string *name = FindParameter(disposition, "filename")) part.fileName = Trimmed(*name);
    else if (const std::string *type = FindParameter(part.parameters, "name")) part.fileName = Trimmed(*type);
    // The values are handed out as C strings: a NUL (%00 in RFC 2231) would cut them short.
    ReplaceNul(&part.fileName);
    for (MimeParameter &m : part.parameters) ReplaceNul(&m.value);
    if (HeaderFieldValue(part.header, "content-id", &value)) {
        std::string id = Trimmed(value);
        if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
        part.contentId = id;
    }

    const bool container = part.type == "multipart" || (part.type == "message" && part.subtype == "rfc822" &&
                                                         part.encoding != "base64" && part.encoding != "quoted-printable");
    if (container && part.depth + 1 > limits_.maxDepth) part.defects |= InetMimeDefectTooDeep;
    const std::string *boundary = part.type == "multipart" ? FindParameter(part.parameters, "boundary") : nullptr;
    if (part.type == "multipart" && (!boundary || boundary->empty())) part.defects |= InetMimeDefectNoBoundary;
    if (container && !(part.defects & (InetMimeDefectTooDeep | InetMimeDefectNoBoundary))) {
        if (part.type == "multipart") {
            frames_.push_back(Frame{current_, "--" + *boundary});
            state_ = State::Preamble;
        } else if (static_cast<int>(parts_.size()) >= limits_.maxParts) {
            parts_[0].defects |= InetMimeDefectTooManyParts;
            state_ = State::Skip;
        } else {
            StartPart(current_, part.depth + 1);
        }
        return;
    }
    // A leaf: its body is decoded from the next line on.
    state_ = State::Body;
    leafOpen_ = true;
    pendingEol_.clear();
    base64_ = Base64Decoder();
    coding_ = part.encoding == "base64" ? Coding::Base64
              : part.encoding == "quoted-printable" ? Coding::QuotedPrintable
                                                    : Coding::Identity;
    if (limits_.folder && part.type != "multipart" &&
        (part.disposition == "attachment" || !part.fileName.empty()))
        OpenAttachment(part);
}

// The body is written under a fresh temporary name and given its own name once complete, so that
// nothing planted in the folder (a link, a hard link, a pipe) is ever opened.
void MimeReader::OpenAttachment(MimePartRecord &part) {
    part.kept = false;
    file_ = platform::CreateTempFileIn(limits_.folder, &temp_);
    if (!file_) Fail("the attachment folder %s cannot be written: %s");
}

// A name that is taken gets "-2", "-3"... (counted on from the last number this message took, so
// that its own attachments never replace each other); a part that finds no free name in a
// thousand is flagged and the reading goes on.
void MimeReader::NameAttachment(MimePartRecord &part) {
    const std::string safe = SafeFileName(part.fileName);
    const size_t dot = safe.rfind('.');
    const std::string stem = dot == std::string::npos ? safe : safe.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : safe.substr(dot);
    int &last = lastNumber_[LowerAscii(safe)];
    for (int n = last + 1; n <= last + 1000; ++n) {
        bool taken = false;
        if (platform::NameFileIn(temp_, limits_.folder, n == 1 ? safe : stem + "-" + std::to_string(n) + ext,
                                 limits_.overwrite && n == 1, &taken, &part.savedPath)) {
            last = n;
            temp_.clear();
            return;
        }
        if (!taken) break;
    }
    platform::RemoveFile(temp_);
    temp_.clear();
    part.defects |= InetMimeDefectNotSaved;
}

void MimeReader::Fail(const char *format) {
    if (result_ != 0) return;
    result_ = InetErrFileOperation;
    const char *reason = std::strerror(errno);
    failure_.resize(std::strlen(format) + std::strlen(limits_.folder) + std::strlen(reason));
    failure_.resize(static_cast<size_t>(
        std::snprintf(failure_.data(), failure_.size() + 1, format, limits_.folder, reason)));
}

void MimeReader::BodyLine(std::string_view content, std::string_view eol, bool partial) {
    // The line break before a delimiter belongs to the delimiter, so each one waits for the next
    // line to say whether it is part of the body.
    switch (coding_) {
    case Coding::Base64:
        base64_.Add(content, &scratch_);
        break;
    case Coding::QuotedPrintable: {
        scratch_ = pendingEol_;
        bool soft = false, bad = false;
        // A long line comes in pieces: the blanks and a final "=" only count at its real end, and
        // an escape cut by a piece's end waits for the rest.
        std::string joined;
        if (!qpCarry_.empty()) {
            joined = qpCarry_ + std::string(content);
            content = joined;
            qpCarry_.clear();
        }
        if (partial) {
            size_t keep = content.size();
            if (keep >= 1 && content[keep - 1] == '=') keep -= 1;
            else if (keep >= 2 && content[keep - 2] == '=') keep -= 2;
            qpCarry_.assign(content.substr(keep));
            DecodeQuotedPrintableLine(content.substr(0, keep), false, &scratch_, &soft, &bad, false);
        } else {
            DecodeQuotedPrintableLine(content, false, &scratch_, &soft, &bad, true);
        }
        if (bad) parts_[current_].defects |= InetMimeDefectBadQuotedPrintable;
        pendingEol_ = soft || partial ? std::string_view() : eol;
        break;
    }
    case Coding::Identity:
        scratch_ = pendingEol_;
        scratch_.append(content);
        pendingEol_ = eol;
        break;
    }
    Emit(scratch_);
    scratch_.clear();
}

void MimeReader::Emit(std::string_view decoded) {
    if (decoded.empty() || result_ != 0) return;
    MimePartRecord &part = parts_[current_];
    part.size += decoded.size();
    if (file_) {
        if (std::fwrite(decoded.data(), 1, decoded.size(), file_) != decoded.size())
            Fail("an attachment could not be written in %s: %s");
        return;
    }
    if (!part.kept) return;
    if (kept_ + decoded.size() > limits_.maxKept) {
        part.kept = false;
        part.defects |= InetMimeDefectNotKept;
        kept_ -= part.data.size();
        std::string().swap(part.data);
        return;
    }
    kept_ += decoded.size();
    part.data.append(decoded);
}

void MimeReader::EndLeaf(bool atEnd) {
    leafOpen_ = false;
    MimePartRecord &part = parts_[current_];
    if (!qpCarry_.empty()) {
        // A line that ended inside an escape: its "=" and what follows, as they are.
        parts_[current_].defects |= InetMimeDefectBadQuotedPrintable;
        Emit(qpCarry_);
        qpCarry_.clear();
    }
    if (coding_ == Coding::Base64) {
        const bool clean = base64_.Finish(&scratch_);
        if (!clean) part.defects |= InetMimeDefectBadBase64;
        Emit(scratch_);
        scratch_.clear();
    }
    // At the end of the message the last line break is the body's own.
    if (atEnd && coding_ != Coding::Base64) Emit(pendingEol_);
    pendingEol_.clear();
    if (file_) {
        if (std::fclose(file_) != 0) Fail("an attachment could not be written in %s: %s");
        file_ = nullptr;
        if (result_ == 0) NameAttachment(part);
    }
    if (limits_.keepText && part.type == "text" && part.kept) {
        if (TextToUtf8(part.charset.empty() ? "us-ascii" : part.charset, part.data, &part.text)) part.hasText = true;
        else part.defects |= InetMimeDefectUnknownCharset;
    }
    state_ = State::Skip;
}
