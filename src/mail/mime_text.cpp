// Header and body text of a modern mail: the encoders and the address list reader.
#include "mail/mime_text.h"

#include <algorithm>

#include "mail/base64.h"

namespace {

// RFC 2047: "=?UTF-8?B?" and "?=" around at most 75 characters, so at most 63 of base64, which
// carry 45 bytes (15 groups of 3).
constexpr std::string_view kWordStart = "=?UTF-8?B?";
constexpr size_t kWordMax = 75;
constexpr size_t kWordOverhead = kWordStart.size() + 2;
constexpr size_t kLineMax = 78;

// The length of the UTF-8 sequence that starts with byte c (1 for a byte that starts none).
size_t Utf8Length(unsigned char c) {
    // Continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up give 1, which IsValidUtf8 takes
    // as an error for a byte outside ASCII.
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string &out, char prefix, unsigned char c) {
    out += prefix;
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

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

size_t LongestLine(std::string_view text) {
    // Either break character restarts the count, so the pair CR LF merely restarts it twice.
    size_t longest = 0, length = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') length = 0;
        else if (++length > longest) longest = length;
    }
    return longest;
}

std::string EncodedWords(std::string_view text, size_t used) {
    std::string out;
    size_t lineUsed = used;
    // The second condition lets empty text through once, which yields one word with nothing
    // between its markers.
    for (size_t i = 0; i < text.size() || out.empty();) {
        // The bytes of whole characters that fit in this word: 75 characters at most, and on the
        // first line no more than what is left of 78 (but at least one character).
        size_t room = kWordMax;
        // After "Subject: " (9 used) the room is 69, so 57 characters of base64 at most: 14
        // groups, 42 bytes. For later words lineUsed still counts the line before, which is too
        // full for the second condition, so they get the full 75 on a line of their own.
        if (lineUsed + kWordMax > kLineMax && kLineMax > lineUsed + kWordOverhead + 4) room = kLineMax - lineUsed;
        const size_t maxBytes = (room - kWordOverhead) / 4 * 3;
        size_t end = i;
        while (end < text.size()) {
            size_t n = Utf8Length(static_cast<unsigned char>(text[end]));
            // A sequence cut off by the end of the text is taken as far as it goes, which keeps
            // end within the text.
            if (end + n > text.size()) n = text.size() - end;
            // The test end > i lets the first character in even if it is over maxBytes. Without it
            // the word could stay empty and the loop would not advance.
            if (end - i + n > maxBytes && end > i) break;
            end += n;
        }
        if (!out.empty()) {
            out += "\r\n ";
            // The blank that marks the continuation line is its first character.
            lineUsed = 1;
        }
        std::string word = std::string(kWordStart) + Base64Text(text.substr(i, end - i)) + "?=";
        lineUsed += word.size();
        out += word;
        i = end;
        if (text.empty()) break;
    }
    return out;
}

std::string HeaderValue(std::string_view text, size_t used) {
    // ASCII text holding "=?" is encoded as well, since a reader could take it for an encoded
    // word. 998 is the RFC 5322 limit of a line without its CR LF; plain text up to that length is
    // not folded.
    bool plain = IsAsciiText(text) && used + text.size() <= 998 && text.find("=?") == std::string_view::npos;
    return plain ? std::string(text) : EncodedWords(text, used);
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

std::string ExtendedParameter(std::string_view name, std::string_view value) {
    std::string out(name);
    out += "*=UTF-8''";
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // RFC 2231 attribute-char: any printable ASCII but specials, "*", "'" and "%".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos;
        if (plain) out += ch;
        else AppendHex(out, '%', c);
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

bool ParseAddress(std::string_view entry, MailAddress *out) {
    entry = Trim(entry);
    // The last "<" opens the address, so one inside a quoted name stays part of the name.
    size_t open = entry.rfind('<');
    std::string_view address = entry, name;
    if (open != std::string_view::npos) {
        if (entry.back() != '>') return false;
        // The entry ends in ">", which lies after open, so the length cannot wrap. "Ann <a@b>" has
        // 9 characters and open at 4: 3 characters from position 5.
        address = entry.substr(open + 1, entry.size() - open - 2);
        name = Trim(entry.substr(0, open));
    }
    // This also refuses a bare entry with a blank inside, such as "Ann a@b".
    if (address.empty() || address.find_first_of(" \t<>\"") != std::string_view::npos) return false;
    out->address = address;
    out->name.clear();
    // A quoted name loses its quotes and escapes.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            // A backslash is dropped and the character after it kept, unless that is the closing
            // quote, which must not enter the name.
            if (name[i] == '\\' && i + 2 < name.size()) ++i;
            out->name += name[i];
        }
    } else {
        out->name = name;
    }
    return true;
}

}  // namespace

bool ParseAddressList(std::string_view list, std::vector<MailAddress> *out) {
    out->clear();
    bool quoted = false, bracket = false;
    size_t start = 0;
    // The extra step past the end acts as a comma, so the last entry is handled like the others.
    for (size_t i = 0; i <= list.size(); ++i) {
        const char c = i < list.size() ? list[i] : ',';
        if (quoted) {
            // Skipping the escaped character keeps \" from ending the quoted part.
            if (c == '\\' && i + 1 < list.size()) ++i;
            else if (c == '"') quoted = false;
            if (i == list.size()) return false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '<') bracket = true;
        else if (c == '>') bracket = false;
        else if (c == ',' && (!bracket || i == list.size())) {
            // Only the comma at the end of the list gets here with a bracket open: the bracket was
            // never closed.
            if (bracket) return false;
            std::string_view entry = list.substr(start, i - start);
            start = i + 1;
            // Empty entries are passed over, so a trailing comma is accepted and an empty list
            // succeeds with no addresses. On failure, out keeps the entries read before the bad
            // one.
            if (Trim(entry).empty()) continue;
            MailAddress a;
            if (!ParseAddress(entry, &a)) return false;
            out->push_back(std::move(a));
        }
    }
    return !quoted;
}

std::string HeaderAddress(const MailAddress &a, bool utf8Header) {
    if (a.name.empty()) return a.address;
    std::string name;
    // Tested before the specials, because an encoded word is not recognized inside a quoted
    // string. The words are folded as if they began a line, so the result may contain line breaks.
    if (!IsAsciiText(a.name) && !utf8Header) {
        name = EncodedWords(a.name, 0);
    } else if (a.name.find_first_of("()<>[]:;@\\,.\"") != std::string::npos) {
        // RFC 5322 specials make the name a quoted string.
        name = "\"";
        for (char c : a.name) {
            // ParseAddress removes these backslashes again, so a name survives the round trip.
            if (c == '"' || c == '\\') name += '\\';
            name += c;
        }
        name += '"';
    } else {
        name = a.name;
    }
    return name + " <" + a.address + ">";
}

std::string HeaderAddressList(const std::vector<MailAddress> &list, size_t used, bool utf8Header) {
    constexpr size_t kLineMax = 78;
    std::string out;
    size_t lineUsed = used;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string address = HeaderAddress(list[i], utf8Header);
        // Only the part before the address's own first fold has to fit on the current line.
        const size_t firstLine = std::min(address.find("\r\n"), address.size());
        if (i > 0) {
            out += ',';
            ++lineUsed;
            // A list folds only where the next address would pass the line's 78 characters.
            if (lineUsed + firstLine > kLineMax) {
                out += "\r\n ";
                lineUsed = 1;
            }
        }
        out += address;
        const size_t lastBreak = address.rfind("\r\n");
        // After an address with folds of its own, the line holds only what follows the last break,
        // its leading blank included.
        lineUsed = lastBreak == std::string::npos ? lineUsed + address.size() : address.size() - lastBreak - 2;
    }
    return out;
}
