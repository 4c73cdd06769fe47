// Reading header fields of a received message: encoded words, parameters, address lists.
#include "mail/mime_header.h"

#include <algorithm>
#include <map>

#include "mail/mime_decode.h"
#include "mail/mime_text.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr size_t kWordSearchMax = 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view t) {
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    return t;
}

void AppendLatin1(std::string_view text, std::string *out) {
    for (unsigned char c : text) {
        if (c < 0x80) {
            *out += static_cast<char>(c);
        } else {
            *out += static_cast<char>(0xC0 | c >> 6);
            *out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// UTF-8 copied with each ill-formed sequence replaced by one U+FFFD.
void AppendUtf8(std::string_view text, std::string *out) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            size_t j = i + 1;
            while (j < n && p[j] < 0x80) ++j;
            out->append(text.data() + i, j - i);
            i = j;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) length = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) length = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        // The well-formed start of a sequence (its maximal subpart) is replaced as one, as the
        // Unicode standard advises and Python's decoder does.
        size_t good = 1;
        if (length > 0 && i + 1 < n && p[i + 1] >= low && p[i + 1] <= high) ++good;
        while (good >= 2 && good < length && i + good < n && p[i + good] >= 0x80 && p[i + good] <= 0xBF) ++good;
        if (length > 0 && good == length) out->append(text.data() + i, length);
        else out->append(kReplacement);
        i += good;
    }
}

// RFC 2231: "%XX" as its byte, other characters as they are.
void AppendPercentDecoded(std::string_view raw, std::string *out) {
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 && HexDigit(raw[i + 2]) >= 0) {
            *out += static_cast<char>(HexDigit(raw[i + 1]) << 4 | HexDigit(raw[i + 2]));
            i += 2;
        } else {
            *out += raw[i];
        }
    }
}

// The charset's name as a reader takes it: lower case, an RFC 2231 language ("*en") dropped.
std::string CharsetName(std::string_view charset) {
    std::string name = LowerAscii(Trim(charset));
    if (const size_t star = name.find('*'); star != std::string::npos) name.resize(star);
    return name;
}

// One encoded word at text[at] ("=?charset?B|Q?payload?="): its UTF-8 text and its end, or false.
bool ReadEncodedWord(std::string_view whole, size_t at, std::string *out, size_t *end) {
    if (whole.compare(at, 2, "=?") != 0) return false;
    // RFC 2047 2: a word holds at most 75 characters. Readers take longer ones, but not without
    // bound: a value full of "=?" must not be searched to its end from each of them.
    const std::string_view text = whole.substr(0, std::min(whole.size(), at + kWordSearchMax));
    const size_t q1 = text.find('?', at + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') return false;
    const size_t close = text.find("?=", q1 + 3);
    if (close == std::string_view::npos) return false;
    // A word that a mailer folded in two (a line break and blanks inside it) is read as the one
    // word it was; any other blank means it is no word.
    std::string payload;
    for (size_t i = q1 + 3; i < close; ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            while (i + 1 < close && (text[i + 1] == '\r' || text[i + 1] == '\n' || text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
            continue;
        }
        if (text[i] == ' ' || text[i] == '\t') return false;
        payload += text[i];
    }
    std::string bytes;
    const char kind = text[q1 + 1];
    if (kind == 'B' || kind == 'b') {
        Base64Decoder decoder;
        decoder.Add(payload, &bytes);
        decoder.Finish(&bytes);
    } else if (kind == 'Q' || kind == 'q') {
        bool soft = false, bad = false;
        DecodeQuotedPrintableLine(payload, true, &bytes, &soft, &bad);
        if (soft) bytes += '=';
    } else {
        return false;
    }
    if (!TextToUtf8(CharsetName(text.substr(at + 2, q1 - at - 2)), bytes, out)) return false;
    *end = close + 2;
    return true;
}

}  // namespace

bool TextToUtf8(std::string_view charset, std::string_view text, std::string *out) {
    const std::string name = CharsetName(charset);
    if (name.empty() || name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968") {
        for (unsigned char c : text) {
            if (c < 0x80) *out += static_cast<char>(c);
            else out->append(kReplacement);
        }
        return true;
    }
    if (name == "utf-8" || name == "utf8") {
        AppendUtf8(text, out);
        return true;
    }
    if (name == "iso-8859-1" || name == "latin1" || name == "latin-1" || name == "iso8859-1" || name == "l1") {
        AppendLatin1(text, out);
        return true;
    }
    return platform::CharsetToUtf8(name.c_str(), text, out);
}

std::string DecodeHeaderText(std::string_view value) {
    std::string out, gap;
    bool afterWord = false;
    auto plain = [&](std::string_view run) {
        // Raw bytes: UTF-8 when they are, else read as ISO-8859-1.
        if (IsValidUtf8(run)) out.append(run);
        else AppendLatin1(run, &out);
    };
    size_t at = 0;
    while (at < value.size()) {
        const char c = value[at];
        if (c == '\r' || c == '\n') {  // unfolding: the line break goes, the blank after it stays
            ++at;
            continue;
        }
        if (c == ' ' || c == '\t') {
            gap += c;
            ++at;
            continue;
        }
        std::string word;
        size_t end = 0;
        if (c == '=' && ReadEncodedWord(value, at, &word, &end)) {
            if (!afterWord) out += gap;
            out += word;
            gap.clear();
            afterWord = true;
            at = end;
            continue;
        }
        out += gap;
        gap.clear();
        // Up to the next blank or the next word's start.
        size_t next = at + 1;
        while (next < value.size() && !IsBlank(value[next]) && value.compare(next, 2, "=?") != 0) ++next;
        plain(value.substr(at, next - at));
        afterWord = false;
        at = next;
    }
    return out;
}

const std::string *FindParameter(const std::vector<MimeParameter> &parameters, std::string_view name) {
    for (const MimeParameter &p : parameters)
        if (p.name == name) return &p.value;
    return nullptr;
}

bool ReadStructuredField(std::string_view value, std::string *first, std::vector<MimeParameter> *parameters) {
    // Unfolded first: a parameter may continue on the next line.
    std::string unfolded;
    for (char c : value)
        if (c != '\r' && c != '\n') unfolded += c;
    std::string_view text = unfolded;
    bool clean = true;
    size_t at = std::min(text.find(';'), text.size());
    *first = LowerAscii(Trim(text.substr(0, at)));
    // A comment after the value ("text/plain (note)") is not part of it.
    if (const size_t paren = first->find('('); paren != std::string::npos) *first = std::string(Trim(first->substr(0, paren)));
    struct Piece {
        bool extended;
        std::string text;
    };
    std::vector<std::string> order;
    std::map<std::string, std::map<int, Piece>> pieces;
    std::map<std::string, std::string> plainValues;
    while (at < text.size()) {
        ++at;  // the ";"
        while (at < text.size() && IsBlank(text[at])) ++at;
        if (at >= text.size()) break;
        const size_t equals = text.find('=', at), semicolon = std::min(text.find(';', at), text.size());
        if (equals == std::string_view::npos || equals > semicolon) {
            clean = false;
            at = semicolon;
            continue;
        }
        std::string name = LowerAscii(Trim(text.substr(at, equals - at)));
        at = equals + 1;
        while (at < text.size() && IsBlank(text[at])) ++at;
        std::string content;
        if (at < text.size() && text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\' && at + 1 < text.size()) ++at;
                content += text[at];
            }
            if (at < text.size()) ++at;
            while (at < text.size() && text[at] != ';') ++at;
        } else {
            const size_t end = std::min(text.find(';', at), text.size());
            content = std::string(Trim(text.substr(at, end - at)));
            at = end;
        }
        const bool extended = !name.empty() && name.back() == '*';
        if (extended) name.pop_back();
        int number = -1;
        if (const size_t star = name.find('*'); star != std::string::npos) {
            const std::string digits = name.substr(star + 1);
            if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) {
                clean = false;
                continue;
            }
            number = std::stoi(digits);
            name.resize(star);
        }
        if (name.empty()) {
            clean = false;
            continue;
        }
        if (!pieces.count(name)) order.push_back(name);
        pieces[name].emplace(number, Piece{extended, std::move(content)});
    }
    for (const std::string &name : order) {
        const auto &segments = pieces[name];
        // A plain value (no number) stands for itself; continuations are joined in order from 0,
        // stopping at a gap, the charset of segment 0 applying to every extended segment.
        if (segments.begin()->first == -1 && segments.size() == 1) {
            const Piece &p = segments.begin()->second;
            std::string decoded;
            if (p.extended) {
                const size_t q1 = p.text.find('\''), q2 = q1 == std::string::npos ? q1 : p.text.find('\'', q1 + 1);
                std::string bytes;
                const std::string_view raw = q2 == std::string::npos ? std::string_view(p.text) : std::string_view(p.text).substr(q2 + 1);
                AppendPercentDecoded(raw, &bytes);
                const std::string charset = q2 == std::string::npos || q1 == 0 ? "utf-8" : p.text.substr(0, q1);
                if (!TextToUtf8(charset, bytes, &decoded)) AppendUtf8(bytes, &decoded);
            } else {
                decoded = DecodeHeaderText(p.text);
            }
            parameters->push_back({name, std::move(decoded)});
            continue;
        }
        std::string charset = "utf-8", bytes;  // none named: UTF-8, as mailers mean it (ASCII reads the same)
        bool anyExtended = false;
        int expect = 0;
        for (const auto &[number, piece] : segments) {
            if (number < 0) continue;
            if (number != expect) {
                clean = false;
                break;
            }
            ++expect;
            std::string_view raw = piece.text;
            if (piece.extended) {
                anyExtended = true;
                if (number == 0) {
                    const size_t q1 = raw.find('\''), q2 = q1 == std::string_view::npos ? q1 : raw.find('\'', q1 + 1);
                    if (q2 != std::string_view::npos) {
                        if (q1 > 0) charset = std::string(raw.substr(0, q1));
                        raw.remove_prefix(q2 + 1);
                    }
                }
                AppendPercentDecoded(raw, &bytes);
            } else {
                bytes += raw;
            }
        }
        std::string decoded;
        if (anyExtended) {
            if (!TextToUtf8(charset, bytes, &decoded)) AppendUtf8(bytes, &decoded);
        } else {
            decoded = DecodeHeaderText(bytes);
        }
        parameters->push_back({name, std::move(decoded)});
    }
    return clean;
}

std::vector<ReadAddress> ReadAddressList(std::string_view value) {
    std::vector<ReadAddress> out;
    std::string phrase, inBrackets, bare;  // the raw text of the entry's parts
    bool bracket = false, sawBracket = false;
    auto finish = [&] {
        ReadAddress a;
        if (sawBracket) {
            a.address = std::string(Trim(inBrackets));
            // A route ("@a,@b:user@host") is not part of the address.
            if (const size_t colon = a.address.find(':'); colon != std::string::npos && a.address[0] == '@')
                a.address.erase(0, colon + 1);
            a.name = DecodeHeaderText(std::string(Trim(phrase)));
        } else {
            a.address = std::string(Trim(bare));
        }
        if (!a.address.empty() || !a.name.empty()) out.push_back(std::move(a));
        phrase.clear(), inBrackets.clear(), bare.clear();
        bracket = sawBracket = false;
    };
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') continue;
        if (c == '"') {
            // A quoted string: its content, escapes undone; encoded words in it are decoded as
            // readers do.
            std::string content;
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                if (value[i] != '\r' && value[i] != '\n') content += value[i];
            }
            (bracket ? inBrackets : sawBracket ? bare : phrase) += content;
            if (!bracket && !sawBracket) bare += '"' + content + '"';
            continue;
        }
        if (c == '(') {
            // A comment, nested ones included, is dropped.
            int level = 1;
            for (++i; i < value.size() && level > 0; ++i) {
                if (value[i] == '\\') ++i;
                else if (value[i] == '(') ++level;
                else if (value[i] == ')') --level;
            }
            --i;
            if (!bracket) phrase += ' ';
            continue;
        }
        if (bracket) {
            if (c == '>') bracket = false;
            else if (!IsBlank(c)) inBrackets += c;
            continue;
        }
        if (c == '<') {
            bracket = sawBracket = true;
            continue;
        }
        if (c == ',' || c == ';') {
            finish();
            continue;
        }
        if (c == ':' && !sawBracket) {
            // A group's name: its members follow.
            phrase.clear(), bare.clear();
            continue;
        }
        phrase += c;
        if (!IsBlank(c)) bare += c;
    }
    finish();
    return out;
}
