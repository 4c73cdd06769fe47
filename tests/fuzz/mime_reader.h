// A MIME reader of the tests' own, written from RFC 5322, 2045-2047 and 2231 and strict where
// they are: it takes a message apart (header fields unfolded, parameters with their continuations,
// multipart bodies at their delimiters, the transfer encodings undone) and says what breaks a
// limit: a line over 998 characters, a header line over 78 that holds a place to fold, a line in a
// part that starts with its delimiter, a multipart without its closing delimiter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mimereader {

struct Entity {
    std::vector<std::pair<std::string, std::string>> fields;  // names in lower case, values unfolded
    std::string type = "text/plain";                          // in lower case
    std::map<std::string, std::string> parameters;            // names in lower case, values decoded
    std::string body;                                         // the transfer encoding undone
    std::vector<Entity> parts;                                // of a multipart

    // The first field of this name (lower case), or null.
    const std::string *Field(std::string_view name) const {
        for (const auto &f : fields)
            if (f.first == name) return &f.second;
        return nullptr;
    }
};

inline std::string Lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Base64 with every other byte skipped (line breaks); false for a character outside the alphabet.
inline bool DecodeBase64(std::string_view text, std::string *out) {
    static const std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned bits = 0, count = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (c == '=') break;
        const size_t v = kAlphabet.find(c);
        if (v == std::string_view::npos) return false;
        bits = (bits << 6) | unsigned(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            *out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return true;
}

// Quoted-printable: soft breaks dropped, =XX as its byte; false for a line over 76 characters or a
// bad escape.
inline bool DecodeQuotedPrintable(std::string_view text, std::string *out) {
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (line.size() > 76) return false;
        bool soft = !line.empty() && line.back() == '=';
        if (soft) line.remove_suffix(1);
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '=') {
                *out += line[i];
                continue;
            }
            if (i + 2 >= line.size()) return false;
            const int high = HexValue(line[i + 1]), low = HexValue(line[i + 2]);
            if (high < 0 || low < 0) return false;
            *out += static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (end == text.size()) break;
        if (!soft) *out += "\r\n";
        at = end + 2;
    }
    return true;
}

// RFC 2047: the encoded words of text decoded (their bytes, whatever the charset), white space
// between two encoded words dropped; other text as it is.
inline std::string DecodeWords(std::string_view text) {
    std::string out, gap;
    bool afterWord = false;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 2, "=?") == 0) {
            const size_t q1 = text.find('?', at + 2);
            const size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
            const size_t end = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
            if (end != std::string_view::npos && q2 == q1 + 2) {
                const char kind = text[q1 + 1];
                const std::string_view payload = text.substr(q2 + 1, end - q2 - 1);
                std::string bytes;
                bool ok = false;
                if (kind == 'B' || kind == 'b') {
                    ok = DecodeBase64(payload, &bytes);
                } else if (kind == 'Q' || kind == 'q') {
                    std::string underscores(payload);
                    std::replace(underscores.begin(), underscores.end(), '_', ' ');
                    ok = DecodeQuotedPrintable(underscores, &bytes);
                }
                if (ok) {
                    if (!afterWord) out += gap;
                    gap.clear();
                    out += bytes;
                    afterWord = true;
                    at = end + 2;
                    continue;
                }
            }
        }
        if (text[at] == ' ' || text[at] == '\t') {
            gap += text[at++];
            continue;
        }
        out += gap;
        gap.clear();
        out += text[at++];
        afterWord = false;
    }
    return out + gap;
}

// RFC 2231: "%XX" as its byte.
inline std::string DecodePercent(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A quoted string's content at text[at] (the opening quote), its escapes undone; at moves past it.
inline bool ReadQuoted(std::string_view text, size_t &at, std::string *out) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '"') {
            ++at;
            return true;
        }
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        *out += text[at];
    }
    return false;
}

// Content-Type or Content-Disposition: the value before the first ";" in lower case, and the
// parameters, RFC 2231 continuations joined and their charset prefix dropped, encoded words in a
// quoted value decoded. Empty, or what is wrong.
inline std::string ReadParameters(std::string_view value, std::string *first, std::map<std::string, std::string> *out) {
    const size_t semicolon = std::min(value.find(';'), value.size());
    std::string_view head = value.substr(0, semicolon);
    while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
    while (!head.empty() && (head.front() == ' ' || head.front() == '\t')) head.remove_prefix(1);
    *first = Lower(head);
    // name -> segment number -> (extended, text)
    std::map<std::string, std::map<int, std::pair<bool, std::string>>> pieces;
    for (size_t at = semicolon; at < value.size();) {
        ++at;  // the ";"
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
        if (at >= value.size()) break;
        const size_t equals = value.find('=', at);
        if (equals == std::string_view::npos) return "a parameter without \"=\"";
        std::string name = Lower(value.substr(at, equals - at));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        at = equals + 1;
        std::string text;
        if (at < value.size() && value[at] == '"') {
            if (!ReadQuoted(value, at, &text)) return "an unclosed quoted string";
        } else {
            const size_t end = std::min(value.find(';', at), value.size());
            text = value.substr(at, end - at);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
            at = end;
        }
        while (at < value.size() && value[at] != ';') {
            if (value[at] != ' ' && value[at] != '\t') return "text after a parameter's value";
            ++at;
        }
        bool extended = !name.empty() && name.back() == '*';
        if (extended) name.pop_back();
        int number = -1;
        const size_t star = name.find('*');
        if (star != std::string::npos) {
            number = std::atoi(name.c_str() + star + 1);
            name.resize(star);
        }
        if (!pieces[name].emplace(number, std::make_pair(extended, text)).second) return "a parameter given twice";
    }
    for (auto &[name, segments] : pieces) {
        std::string joined;
        int expect = segments.begin()->first == -1 ? -1 : 0;
        for (auto &[number, segment] : segments) {
            if (number != expect) return "parameter " + name + ": its continuations are not numbered 0, 1, ...";
            expect = number + 1;
            std::string text = segment.second;
            if (segment.first) {
                if (number <= 0) {
                    // charset'language'
                    const size_t quote = text.find('\''), second = quote == std::string::npos ? quote : text.find('\'', quote + 1);
                    if (second == std::string::npos) return "parameter " + name + ": no charset'language' prefix";
                    text = text.substr(second + 1);
                }
                text = DecodePercent(text);
            }
            joined += text;
        }
        (*out)[name] = segments.begin()->second.first ? joined : DecodeWords(joined);
    }
    return {};
}

// The lines of text split at CR LF; false when a CR or an LF stands alone.
inline bool SplitLines(std::string_view text, std::vector<std::string_view> *lines) {
    for (size_t at = 0;;) {
        const size_t end = text.find("\r\n", at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (line.find_first_of("\r\n") != std::string_view::npos) return false;
        lines->push_back(line);
        if (end == std::string_view::npos) return true;
        at = end + 2;
    }
}

// An entity: its header, then its body (a multipart's parts in turn). Empty, or what is wrong.
inline std::string Read(std::string_view text, Entity *out, int depth = 0) {
    if (depth > 8) return "parts nested too deep";
    std::vector<std::string_view> lines;
    if (!SplitLines(text, &lines)) return "a CR or LF alone";
    size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
        const std::string_view line = lines[i];
        if (line.size() > 998) return "a header line of " + std::to_string(line.size()) + " characters";
        const bool continued = line[0] == ' ' || line[0] == '\t';
        if (line.size() > 78) {
            // A line over 78 characters is one that has no place to fold: no blank after its start
            // that text follows.
            const size_t colon = line.find(':');
            const size_t from = continued ? line.find_first_not_of(" \t") : colon == std::string_view::npos ? 0 : colon + 2;
            const size_t blank = from < line.size() ? line.find(' ', from) : std::string_view::npos;
            if (blank != std::string_view::npos && line.find_first_not_of(' ', blank) != std::string_view::npos)
                return "a header line of " + std::to_string(line.size()) + " characters with a blank to fold at: " +
                       std::string(line.substr(0, 60));
        }
        if (continued) {
            if (out->fields.empty()) return "a header that starts with a folded line";
            out->fields.back().second += line;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return "a header line without a name: " + std::string(line);
        std::string_view value = line.substr(colon + 1);
        out->fields.emplace_back(Lower(line.substr(0, colon)), std::string(value));
    }
    if (i == lines.size()) return "no empty line after the header";
    // The body: what follows the empty line.
    size_t bodyAt = 0;
    for (size_t k = 0; k <= i; ++k) bodyAt += lines[k].size() + 2;
    const std::string_view body = bodyAt <= text.size() ? text.substr(bodyAt) : std::string_view();
    for (size_t k = i + 1; k < lines.size(); ++k)
        if (lines[k].size() > 998) return "a body line of " + std::to_string(lines[k].size()) + " characters";

    if (const std::string *type = out->Field("content-type")) {
        if (std::string why = ReadParameters(*type, &out->type, &out->parameters); !why.empty()) return why;
    }
    const std::string *cte = out->Field("content-transfer-encoding");
    std::string encoding = cte ? Lower(*cte) : "7bit";
    encoding.erase(0, encoding.find_first_not_of(' '));
    if (out->type.rfind("multipart/", 0) != 0) {
        if (encoding == "base64") {
            if (!DecodeBase64(body, &out->body)) return "a base64 body with a character outside the alphabet";
        } else if (encoding == "quoted-printable") {
            if (!DecodeQuotedPrintable(body, &out->body)) return "a bad quoted-printable body";
        } else if (encoding == "7bit" || encoding == "8bit") {
            out->body = body;
        } else {
            return "transfer encoding " + encoding;
        }
        return {};
    }
    const auto b = out->parameters.find("boundary");
    if (b == out->parameters.end() || b->second.empty() || b->second.size() > 70) return "a multipart without a boundary";
    const std::string delimiter = "--" + b->second;
    std::vector<std::string_view> bodyLines;
    SplitLines(body, &bodyLines);
    // The parts lie between delimiter lines; the line break before a delimiter belongs to it.
    bool inPart = false, closed = false;
    size_t partStart = 0, at = 0;
    for (std::string_view line : bodyLines) {
        const size_t lineAt = at;
        at += line.size() + 2;
        if (closed || line.compare(0, delimiter.size(), delimiter) != 0) continue;
        std::string_view rest = line.substr(delimiter.size());
        const bool last = rest.compare(0, 2, "--") == 0;
        if (last) rest.remove_prefix(2);
        if (rest.find_first_not_of(" \t") != std::string_view::npos)
            return "a line that starts with the delimiter: " + std::string(line.substr(0, 80));
        if (inPart) {
            Entity part;
            const std::string_view content = body.substr(partStart, lineAt >= partStart + 2 ? lineAt - 2 - partStart : 0);
            if (std::string why = Read(content, &part, depth + 1); !why.empty()) return why;
            out->parts.push_back(std::move(part));
        }
        inPart = true;
        partStart = at;
        closed = last;
    }
    if (!closed) return "a multipart without its closing delimiter";
    return {};
}

// A folded header value as a reader sees it: each CR LF (before a blank) removed.
inline std::string Unfolded(std::string text) {
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 2);
    return text;
}

// A display name read as Python's email package (default policy) reads a phrase: its words
// (atoms and whole encoded words, decoded) joined by one blank for each run of white space,
// encoded words or not (RFC 2047 6.2 drops the white space between two encoded words).
inline std::string ReadPhraseAsPython(std::string_view phrase) {
    std::string out;
    for (size_t at = phrase.find_first_not_of(" \t"); at != std::string_view::npos;) {
        const size_t end = std::min(phrase.find_first_of(" \t", at), phrase.size());
        const std::string_view word = phrase.substr(at, end - at);
        if (!out.empty()) out += ' ';
        out += word.size() >= 4 && word.compare(0, 2, "=?") == 0 && word.compare(word.size() - 2, 2, "?=") == 0
                   ? DecodeWords(word)
                   : std::string(word);
        at = phrase.find_first_not_of(" \t", end);
    }
    return out;
}

// An address list: each entry's display name (quotes and escapes undone, encoded words decoded,
// as RFC 2047 has it or, asPython, as ReadPhraseAsPython) and address.
inline std::vector<std::pair<std::string, std::string>> ReadAddressList(std::string_view value, bool asPython = false) {
    auto trim = [](std::string_view t) {
        const size_t first = t.find_first_not_of(" \t");
        return first == std::string_view::npos ? std::string_view() : t.substr(first, t.find_last_not_of(" \t") + 1 - first);
    };
    std::vector<std::pair<std::string, std::string>> out;
    bool quoted = false, bracket = false;
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value[i] : ',';
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '<') bracket = true;
        else if (c == '>') bracket = false;
        else if (c == ',' && !bracket) {
            const std::string_view entry = trim(value.substr(start, i - start));
            start = i + 1;
            if (entry.empty()) continue;
            const size_t open = entry.rfind('<');
            if (open == std::string_view::npos || entry.back() != '>') {
                out.emplace_back("", std::string(entry));
                continue;
            }
            const std::string_view phrase = trim(entry.substr(0, open));
            std::string name;
            if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"') {
                size_t at = 0;
                ReadQuoted(phrase, at, &name);
            } else {
                name = asPython ? ReadPhraseAsPython(phrase) : DecodeWords(phrase);
            }
            out.emplace_back(name, std::string(entry.substr(open + 1, entry.size() - open - 2)));
        }
    }
    return out;
}

// The attachments and leaf parts of a message in order, depth first.
inline void Leaves(const Entity &e, std::vector<const Entity *> *out) {
    if (e.parts.empty() && e.type.rfind("multipart/", 0) != 0) out->push_back(&e);
    for (const Entity &p : e.parts) Leaves(p, out);
}

// Lines with CR LF line breaks, every bare CR or LF as one.
inline std::string WithCrLf(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// The mail data as the server gets it (after DATA, through the line of the lone period) as the
// message: the doubled periods undone, the last line dropped. False when it does not end so.
inline bool UnstuffData(std::string_view data, std::string *message) {
    if (data.size() < 5 || data.substr(data.size() - 5) != "\r\n.\r\n") return false;
    data.remove_suffix(3);
    for (size_t at = 0; at < data.size();) {
        if (data[at] == '.') ++at;
        size_t end = data.find("\r\n", at);
        end = end == std::string_view::npos ? data.size() : end + 2;
        message->append(data.substr(at, end - at));
        at = end;
    }
    return true;
}

}  // namespace mimereader
