// The transfer encodings undone in pieces: base64 and quoted-printable.
#include "mail/mime_decode.h"

#include <array>

namespace {

constexpr unsigned char kNotBase64 = 0xFF, kPad = 0xFE;

constexpr std::array<unsigned char, 256> Base64Table() {
    std::array<unsigned char, 256> table{};
    for (auto &v : table) v = kNotBase64;
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    table['='] = kPad;
    return table;
}
constexpr std::array<unsigned char, 256> kBase64 = Base64Table();

}  // namespace

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void Base64Decoder::Add(std::string_view text, std::string *out) {
    if (ended_) {
        // Text after the closing padding is not read, and makes the data unclean.
        if (text.find_first_not_of(" \t\r\n=") != std::string_view::npos) skipped_ = true;
        return;
    }
    const size_t had = out->size();
    out->resize(had + text.size() / 4 * 3 + 3);
    char *to = out->data() + had;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    unsigned bits = bits_, count = count_;
    while (p < end) {
        // Four clean characters at a time, the common case.
        if (count == 0 && end - p >= 4) {
            const unsigned a = kBase64[p[0]], b = kBase64[p[1]], c = kBase64[p[2]], d = kBase64[p[3]];
            if ((a | b | c | d) < 64) {
                const unsigned v = a << 18 | b << 12 | c << 6 | d;
                to[0] = static_cast<char>(v >> 16);
                to[1] = static_cast<char>(v >> 8);
                to[2] = static_cast<char>(v);
                to += 3;
                p += 4;
                continue;
            }
        }
        const unsigned char c = *p++, v = kBase64[c];
        if (v == kPad) {
            // A padding that completes its group ends the data; one that does not is skipped.
            if (count < 2) {
                skipped_ = true;  // a padding where no group can end
                continue;
            }
            if (count + ++pads_ >= 4) {
                ended_ = true;
                if (std::string_view(reinterpret_cast<const char *>(p), static_cast<size_t>(end - p))
                        .find_first_not_of(" \t\r\n=") != std::string_view::npos)
                    skipped_ = true;
                break;
            }
            continue;
        }
        if (v == kNotBase64) {
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t') skipped_ = true;
            continue;
        }
        if (pads_) skipped_ = true, pads_ = 0;
        bits = bits << 6 | v;
        if (++count == 4) {
            to[0] = static_cast<char>(bits >> 16);
            to[1] = static_cast<char>(bits >> 8);
            to[2] = static_cast<char>(bits);
            to += 3;
            bits = count = 0;
        }
    }
    if (ended_) {
        // The group that the padding closed.
        if (count == 2) *to++ = static_cast<char>(bits >> 4);
        if (count == 3) {
            *to++ = static_cast<char>(bits >> 10);
            *to++ = static_cast<char>(bits >> 2);
        }
        bits = count = 0;
    }
    bits_ = bits;
    count_ = count;
    out->resize(static_cast<size_t>(to - out->data()));
}

bool Base64Decoder::Finish(std::string *out) {
    const bool whole = count_ == 0;
    if (count_ == 2) *out += static_cast<char>(bits_ >> 4);
    if (count_ == 3) {
        *out += static_cast<char>(bits_ >> 10);
        *out += static_cast<char>(bits_ >> 2);
    }
    bits_ = count_ = 0;
    ended_ = true;
    return whole && !skipped_;
}

void DecodeQuotedPrintableLine(std::string_view line, bool underscoreIsBlank, std::string *out, bool *soft,
                               bool *bad, bool lineEnds) {
    size_t n = line.size();
    *soft = false;
    if (lineEnds) {
        while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
        *soft = n > 0 && line[n - 1] == '=';
        if (*soft) --n;
        else n = underscoreIsBlank ? line.size() : n;  // an encoded word's blanks are its own
    }
    for (size_t i = 0; i < n; ++i) {
        const char c = line[i];
        if (c == '=') {
            const int high = i + 1 < n ? HexDigit(line[i + 1]) : -1, low = i + 2 < n ? HexDigit(line[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                *out += static_cast<char>(high << 4 | low);
                i += 2;
                continue;
            }
            *bad = true;
        }
        *out += underscoreIsBlank && c == '_' ? ' ' : c;
    }
}
