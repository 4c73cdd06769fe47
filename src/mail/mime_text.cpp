// Header and body text of a modern mail: the encoders and the address list reader.
#include "mail/mime_text.h"

#include <algorithm>

#include "mail/base64.h"

namespace {

// RFC 2047: an encoded word holds at most 75 characters.
constexpr size_t kWordMax = 75;

// The length of the UTF-8 sequence that starts with byte c (1 for a byte that starts none).
size_t Utf8Length(unsigned char c) {
    // Continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up give 1, which IsValidUtf8 takes
    // as an error for a byte outside ASCII.
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

// The charsets the library can cut text of, by their names (lower case) and the prefixes of
// families: the ISO 8859 parts and the Windows code pages are single-byte throughout.
struct CharsetName {
    std::string_view name;
    CharsetKind kind;
};
constexpr CharsetName kCharsets[] = {
    {"utf-8", CharsetKind::Utf8},          {"utf8", CharsetKind::Utf8},
    {"us-ascii", CharsetKind::Ascii},      {"koi8-r", CharsetKind::SingleByte},
    {"koi8-u", CharsetKind::SingleByte},   {"cp437", CharsetKind::SingleByte},
    {"ibm437", CharsetKind::SingleByte},   {"cp850", CharsetKind::SingleByte},
    {"ibm850", CharsetKind::SingleByte},   {"cp852", CharsetKind::SingleByte},
    {"ibm852", CharsetKind::SingleByte},   {"cp866", CharsetKind::SingleByte},
    {"ibm866", CharsetKind::SingleByte},   {"macintosh", CharsetKind::SingleByte},
    {"tis-620", CharsetKind::SingleByte},  {"shift_jis", CharsetKind::ShiftJis},
    {"windows-31j", CharsetKind::ShiftJis}, {"cp932", CharsetKind::ShiftJis},
    {"euc-jp", CharsetKind::EucJp},        {"gb18030", CharsetKind::Gb18030},
    {"gbk", CharsetKind::DoubleByte},      {"gb2312", CharsetKind::DoubleByte},
    {"cp936", CharsetKind::DoubleByte},    {"big5", CharsetKind::DoubleByte},
    {"big5-hkscs", CharsetKind::DoubleByte}, {"cp950", CharsetKind::DoubleByte},
    {"euc-kr", CharsetKind::DoubleByte},   {"cp949", CharsetKind::DoubleByte},
    {"ks_c_5601-1987", CharsetKind::DoubleByte},
};
// The single-byte families: a prefix and the numbers of its members (ISO 8859 has no part 12).
struct CharsetFamily {
    std::string_view prefix;
    unsigned first, last;
};
constexpr CharsetFamily kSingleByteFamilies[] = {{"iso-8859-", 1, 16}, {"windows-", 1250, 1258}, {"cp", 1250, 1258}};

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string &out, char prefix, unsigned char c) {
    out += prefix;
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// The body of a MIME quoted string: a double quote or a backslash is escaped.
std::string QuotedString(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool SameLetters(std::string_view text, std::string_view lower) { return LowerAscii(text) == lower; }

bool IsAsciiText(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t n = Utf8Length(c);
        // The length check comes first, so that the reads of the following bytes, the second one
        // included, stay inside the text.
        if (n == 1 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second >= 0x90))
            return false;
        i += n;
    }
    return true;
}

bool FindCharset(std::string_view name, Charset *out) {
    const std::string lower = LowerAscii(name);
    for (const CharsetName &c : kCharsets)
        if (lower == c.name) {
            // "utf8" is no name of the MIME registry.
            *out = Charset{c.kind == CharsetKind::Utf8 ? "UTF-8" : std::string(name), c.kind};
            return true;
        }
    for (const CharsetFamily &family : kSingleByteFamilies) {
        // The family's prefix and a member's number without leading zeros: iso-8859-15, windows-1252.
        if (lower.size() <= family.prefix.size() || lower.size() > family.prefix.size() + 4 ||
            lower.compare(0, family.prefix.size(), family.prefix) != 0 || lower[family.prefix.size()] == '0' ||
            lower.find_first_not_of("0123456789", family.prefix.size()) != std::string::npos)
            continue;
        const unsigned number = unsigned(std::stoul(lower.substr(family.prefix.size())));
        if (number < family.first || number > family.last || (family.first == 1 && number == 12)) continue;
        *out = Charset{std::string(name), CharsetKind::SingleByte};
        return true;
    }
    return false;
}

size_t CharLength(const Charset &charset, std::string_view text, size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    size_t n = 1;
    switch (charset.kind) {
    case CharsetKind::Utf8: n = Utf8Length(c); break;
    case CharsetKind::Ascii:
    case CharsetKind::SingleByte: break;
    case CharsetKind::DoubleByte: n = c >= 0x81 && c <= 0xFE ? 2 : 1; break;
    case CharsetKind::ShiftJis: n = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1; break;
    case CharsetKind::EucJp: n = c == 0x8F ? 3 : c == 0x8E || (c >= 0xA1 && c <= 0xFE) ? 2 : 1; break;
    case CharsetKind::Gb18030:
        // A four-byte sequence has a digit as its second byte.
        if (c >= 0x81 && c <= 0xFE)
            n = at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9' ? 4 : 2;
        break;
    }
    return std::min(n, text.size() - at);
}

size_t LongestLine(std::string_view text) {
    // Either break character restarts the count, so the pair CR LF merely restarts it twice.
    size_t longest = 0, length = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') length = 0;
        else if (++length > longest) longest = length;
    }
    return longest;
}

namespace {

size_t PieceRoom(size_t used) { return used >= kHeaderLineFold ? 0 : kHeaderLineFold - used; }

// Text cut at the first blank of every run of blanks: the pieces a fold may come between (the
// rest of a run starts the next piece, so that no line ends in a run of blanks; blanks at the
// end stay with the last word).
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = 0, last = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ' ' && (i == 0 || text[i - 1] != ' ')) {
            words.push_back(text.substr(start, i - start));
            last = start;
            start = i + 1;
        }
    // Blanks at the end stay with the last word.
    if (words.empty() || text.find_first_not_of(' ', start) != std::string_view::npos) words.push_back(text.substr(start));
    else words.back() = text.substr(last);
    return words;
}

// True when every word fits a line of its own (after the fold's blank), the first after used.
bool WordsFit(const std::vector<std::string_view> &words, size_t used) {
    for (size_t i = 0; i < words.size(); ++i)
        if ((i == 0 ? used : 1) + words[i].size() > kHeaderLineMax) return false;
    return true;
}

void AddWords(HeaderFolder &line, const std::vector<std::string_view> &words, HeaderFolder::Gap first) {
    for (size_t i = 0; i < words.size(); ++i) line.Add(words[i], i == 0 ? first : HeaderFolder::Blank);
}

// The bytes as RFC 2231 writes them: attribute-chars as they are, every other byte as %XX.
void AppendPercent(std::string &out, std::string_view value) {
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // RFC 2231 attribute-char: any printable ASCII but specials, "*", "'" and "%".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        if (plain) out += ch;
        else AppendHex(out, '%', c);
    }
}

}  // namespace

void HeaderFolder::Add(std::string_view piece, Gap gap) {
    const size_t blank = gap == Blank ? 1 : 0;
    // A line may not hold only blanks: no fold before a piece of blanks alone.
    const bool foldable = gap != Join && piece.find_first_not_of(' ') != std::string_view::npos;
    if (foldable && column_ + blank + piece.size() > kHeaderLineFold) {
        out_ += "\r\n ";
        column_ = 1;
    } else if (blank) {
        out_ += ' ';
        ++column_;
    }
    out_ += piece;
    column_ += piece.size();
}

size_t HeaderFolder::Room(Gap gap) const { return PieceRoom(column_ + (gap == Blank ? 1 : 0)); }

void AddEncodedWords(HeaderFolder &line, std::string_view text, const Charset &charset, HeaderFolder::Gap first,
                     size_t reserve) {
    const std::string start = "=?" + charset.name + "?B?";
    const size_t overhead = start.size() + 2;
    // A word on a line of its own: 75 characters at most, so 4 of base64 carry 3 bytes.
    const size_t wholeLine = std::min(kWordMax, kHeaderLineFold - 1 - reserve);
    const size_t fullBytes = (wholeLine - overhead) / 4 * 3;
    HeaderFolder::Gap gap = first;
    size_t i = 0;
    do {
        // The bytes of whole characters that fit in this word: what is left of the line when a
        // character fits there, else a whole line's word, which then folds.
        auto take = [&](size_t maxBytes) {
            size_t end = i;
            while (end < text.size()) {
                const size_t n = CharLength(charset, text, end);
                if (end - i + n > maxBytes) break;
                end += n;
            }
            return end;
        };
        const size_t room = line.Room(gap) > reserve ? line.Room(gap) - reserve : 0;
        size_t end = room > overhead ? take(std::min(fullBytes, (room - overhead) / 4 * 3)) : i;
        if (end == i) end = take(fullBytes);
        if (end == i && i < text.size()) end = i + CharLength(charset, text, i);
        line.Add(start + Base64Text(text.substr(i, end - i)) + "?=", gap);
        gap = HeaderFolder::Blank;
        i = end;
    } while (i < text.size());
}

void AddUnstructured(HeaderFolder &line, std::string_view text) { AddWords(line, Words(text), HeaderFolder::Join); }

std::string EncodedWords(std::string_view text, size_t used, const Charset &charset) {
    HeaderFolder line(used);
    AddEncodedWords(line, text, charset, HeaderFolder::Join);
    return line.Text();
}

std::string HeaderValue(std::string_view text, size_t used, const Charset &charset) {
    HeaderFolder line(used);
    const std::vector<std::string_view> words = Words(text);
    if (IsAsciiText(text) && text.find("=?") == std::string_view::npos && WordsFit(words, used))
        AddWords(line, words, HeaderFolder::Join);
    else
        AddEncodedWords(line, text, charset, HeaderFolder::Join);
    return line.Text();
}

std::string QuotedPrintable(std::string_view text) {
    constexpr size_t kQpLine = 76;
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    size_t lineLength = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            // CR LF counts as one break; a lone CR or LF is one too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
            lineLength = 0;
            continue;
        }
        // The end of the text counts as a line end, so a blank in last place is encoded too.
        const bool atLineEnd = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
        std::string piece;
        if ((c == ' ' || c == '\t') && atLineEnd) AppendHex(piece, '=', c);
        else if (c == '.' && lineLength == 0) AppendHex(piece, '=', c);
        else if (c == '=' || (c < 32 && c != '\t') || c >= 127) AppendHex(piece, '=', c);
        else piece = static_cast<char>(c);
        // A soft break ("=" at the end) keeps every line within 76 characters; the last piece of a
        // line may use the place the "=" would take.
        const size_t limit = atLineEnd ? kQpLine : kQpLine - 1;
        // The piece moves to the next line whole, so an escape is never split: at 74 characters
        // "=C3" would reach 77, and the soft break comes before it.
        if (lineLength + piece.size() > limit) {
            out += "=\r\n";
            lineLength = 0;
            // A period from mid-line now opens a line, so it needs the same escape as one after a
            // real break.
            if (c == '.') piece = "=2E";
        }
        out += piece;
        lineLength += piece.size();
    }
    return out;
}

std::string ExtendedParameter(std::string_view name, std::string_view value, const Charset &charset) {
    std::string out(name);
    out.append("*=").append(charset.name).append("''");
    AppendPercent(out, value);
    return out;
}

std::string ParameterLines(std::string_view name, std::string_view value, const Charset &charset) {
    // Text that looks like an encoded word goes extended, which no reader decodes a second time.
    const bool ascii = IsAsciiText(value) && value.find("=?") == std::string_view::npos;
    std::string whole = "\r\n ";
    if (ascii) whole.append(name).append("=\"").append(QuotedString(value)).append("\"");
    else whole += ExtendedParameter(name, value, charset);
    if (whole.size() - 2 <= kHeaderLineFold) return whole;
    // RFC 2231 continuations: name*0, name*1, ... each on its line, a ";" after all but the last;
    // a segment holds whole characters (and whole escapes) only.
    std::string out;
    size_t at = 0;
    for (unsigned k = 0; at < value.size(); ++k) {
        std::string line = " " + std::string(name) + "*" + std::to_string(k) + (ascii ? "=\"" : "*=");
        if (!ascii && k == 0) line.append(charset.name).append("''");
        const size_t tail = ascii ? 2 : 1;  // the closing quote, the ";"
        std::string segment;
        while (at < value.size()) {
            const size_t n = CharLength(charset, value, at);
            std::string piece;
            if (ascii) piece = QuotedString(value.substr(at, n));
            else AppendPercent(piece, value.substr(at, n));
            if (!segment.empty() && line.size() + segment.size() + piece.size() + tail > kHeaderLineFold) break;
            segment += piece;
            at += n;
        }
        line += segment;
        if (ascii) line += '"';
        if (!out.empty()) out += ';';
        out.append("\r\n").append(line);
    }
    return out;
}

namespace {

std::string_view Trim(std::string_view s) {
    size_t first = s.find_first_not_of(" \t");
    // Without this return, substr would throw for a text of blanks only, as its start would be
    // npos.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") + 1 - first);
}

std::string Quote(std::string_view piece) { return "\"" + std::string(piece) + "\""; }

// RFC 5322 3.2.3 (with RFC 6532's UTF-8): atoms of atext joined by single periods. Every other
// form (a quoted local part, a comment, a group's ":" or ";") would make the header name another
// address than the envelope.
bool IsDotAtom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
        return false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool atext = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                           std::string_view("!#$%&'*+-/=?^_`{|}~.").find(ch) != std::string_view::npos;
        if (!atext) return false;
    }
    return true;
}

// RFC 5322 3.4.1: "[" printable ASCII but "[", "]" and "\\" "]".
bool IsDomainLiteral(std::string_view text) {
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    for (char c : text.substr(1, text.size() - 2))
        if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\') return false;
    return true;
}

// One entry of a list: empty, or why it is no address.
std::string ParseAddress(std::string_view entry, MailAddress *out) {
    entry = Trim(entry);
    size_t open = entry.rfind('<');
    std::string_view address = entry, name;
    if (open != std::string_view::npos) {
        if (entry.back() != '>') return Quote(entry) + ": an unclosed \"<\"";
        address = entry.substr(open + 1, entry.size() - open - 2);
        name = Trim(entry.substr(0, open));
    }
    if (address.empty() || address.find_first_of(" \t<>\"") != std::string_view::npos)
        return Quote(entry) + ": not an address";
    // RFC 5321 4.5.1: postmaster is the one address without a domain.
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos && !SameLetters(address, "postmaster"))
        return Quote(entry) + ": no \"@\" in the address";
    if (at != std::string_view::npos) {
        if (at == 0 || at + 1 == address.size()) return Quote(entry) + ": not an address";
        if (at > kLocalPartMax) return Quote(entry) + ": a local part over 64 octets";
        if (address.size() - at - 1 > kDomainMax) return Quote(entry) + ": a domain over 255 octets";
        if (address.size() > kAddressMax) return Quote(entry) + ": an address over 254 octets";
    }
    if (at != std::string_view::npos) {
        if (!IsDotAtom(address.substr(0, at))) return Quote(entry) + ": a local part that is not a dot-atom";
        const std::string_view domain = address.substr(at + 1);
        if (!IsDotAtom(domain) && !IsDomainLiteral(domain)) return Quote(entry) + ": a domain that is not a dot-atom";
    } else if (!IsDotAtom(address)) {
        return Quote(entry) + ": not an address";
    }
    out->address = address;
    out->name.clear();
    // A quoted name loses its quotes and escapes.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size()) ++i;
            out->name += name[i];
        }
    } else {
        out->name = name;
    }
    return {};
}

// The display name as a phrase: quoted when it holds RFC 5322 specials, or blanks that a reader
// would not keep (a run taken for one blank between words, a blank or tab at either end).
std::string Phrase(std::string_view name) {
    const bool edgeBlank = !name.empty() && (name.front() == ' ' || name.front() == '\t' || name.back() == ' ' ||
                                             name.back() == '\t');
    if (name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos && name.find("  ") == std::string_view::npos &&
        name.find('\t') == std::string_view::npos && !edgeBlank)
        return std::string(name);
    return "\"" + QuotedString(name) + "\"";
}

// A display name as encoded words. Readers differ on the blank between two adjacent encoded
// words in a name (RFC 2047 drops it, some keep one), so a name that fits one word is never
// split: the word folds to a line of its own instead (after the field's name too). A longer one is split only after a blank
// of its own (which stays at the end of the word before) wherever a run of its words fits one
// word, and inside a word only when that word alone does not fit.
void AddEncodedName(HeaderFolder &line, std::string_view name, const Charset &charset, HeaderFolder::Gap gap) {
    const std::string start = "=?" + charset.name + "?B?";
    const size_t overhead = start.size() + 2;
    const size_t fullBytes = (std::min(kWordMax, kHeaderLineFold - 1) - overhead) / 4 * 3;
    for (size_t i = 0; i < name.size();) {
        // The end of the word that starts at i, at most maxBytes long: after the last blank that
        // fits, else as many whole characters as fit.
        auto cut = [&](size_t maxBytes) {
            size_t end = i, afterBlank = std::string_view::npos;
            while (end < name.size()) {
                const size_t n = CharLength(charset, name, end);
                if (end - i + n > maxBytes) break;
                end += n;
                if (n == 1 && name[end - 1] == ' ') afterBlank = end;
            }
            return end < name.size() && afterBlank != std::string_view::npos ? afterBlank : end;
        };
        size_t end = cut(fullBytes);
        if (gap == HeaderFolder::Join) {
            // The first word, joined to the field's name, takes what is left of its line, unless
            // that would split the name where a word on a line of its own would not: the whole
            // name, or inside a word of it. Then it folds before.
            const size_t room = line.Room(gap);
            const size_t first = cut(room > overhead ? (room - overhead) / 4 * 3 : 0);
            // A split next to a blank is no split inside a word.
            auto atBlank = [&](size_t at) { return at == name.size() || name[at - 1] == ' ' || name[at] == ' '; };
            const bool whole = end == name.size();
            const bool inWord = first > i && !atBlank(first) && atBlank(end);
            if (first == end || (first > i && !whole && !inWord)) end = first;
            else gap = HeaderFolder::Fold;
        }
        if (end == i) end = i + CharLength(charset, name, i);
        line.Add(start + Base64Text(name.substr(i, end - i)) + "?=", gap);
        gap = HeaderFolder::Blank;
        i = end;
    }
}

// The address and what follows it on the line (the list's comma) as one piece, so that a fold
// before the piece keeps both within the line.
void AddAddress(HeaderFolder &line, const MailAddress &a, HeaderFolder::Gap gap, bool utf8Header,
                const Charset &charset, std::string_view after) {
    if (a.name.empty()) return line.Add(a.address + std::string(after), gap);
    const std::string phrase = Phrase(a.name);
    const std::vector<std::string_view> words = Words(phrase);
    // A name that looks like an encoded word is encoded, so that a reader shows it as it is.
    const bool plain = (IsAsciiText(a.name) || utf8Header) && a.name.find("=?") == std::string::npos;
    if (plain && WordsFit(words, 1)) {
        // A first word that the line's column leaves no room for folds to a line of its own.
        if (gap == HeaderFolder::Join && !WordsFit(words, line.Column())) gap = HeaderFolder::Fold;
        AddWords(line, words, gap);
    } else {
        AddEncodedName(line, a.name, charset, gap);
    }
    line.Add("<" + a.address + ">" + std::string(after), HeaderFolder::Blank);
}

}  // namespace

std::string ParseAddressList(std::string_view list, std::vector<MailAddress> *out) {
    out->clear();
    bool quoted = false, bracket = false;
    size_t start = 0;
    for (size_t i = 0; i <= list.size(); ++i) {
        const char c = i < list.size() ? list[i] : ',';
        if (quoted) {
            if (c == '\\' && i + 1 < list.size()) ++i;
            else if (c == '"') quoted = false;
            if (i == list.size()) return Quote(Trim(list.substr(start))) + ": an unclosed quote";
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '<') bracket = true;
        else if (c == '>') bracket = false;
        else if (c == ',' && (!bracket || i == list.size())) {
            std::string_view entry = list.substr(start, i - start);
            if (bracket) return Quote(Trim(entry)) + ": an unclosed \"<\"";
            start = i + 1;
            if (Trim(entry).empty()) continue;
            MailAddress a;
            if (std::string why = ParseAddress(entry, &a); !why.empty()) return why;
            out->push_back(std::move(a));
        }
    }
    return {};
}

std::string HeaderAddress(const MailAddress &a, bool utf8Header, const Charset &charset) {
    HeaderFolder line(size_t(0));
    AddAddress(line, a, HeaderFolder::Join, utf8Header, charset, {});
    return line.Text();
}

std::string HeaderAddressList(const std::vector<MailAddress> &list, size_t used, bool utf8Header,
                              const Charset &charset) {
    HeaderFolder line(used);
    for (size_t i = 0; i < list.size(); ++i)
        AddAddress(line, list[i], i == 0 ? HeaderFolder::Join : HeaderFolder::Fold, utf8Header, charset,
                   i + 1 < list.size() ? "," : "");
    return line.Text();
}
