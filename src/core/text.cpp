#include "core/text.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

long long ReadDecimal(const char *text, long long cap) { return ReadDecimal(text, SIZE_MAX, cap); }

long long ReadDecimal(const char *text, size_t length, long long cap) {
    // A NUL is neither a blank, a sign nor a digit: a NUL-ended text stops there by itself.
    size_t i = 0;
    while (i < length && IsCSpace(text[i])) ++i;
    bool negative = i < length && text[i] == '-';
    if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
    long long value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9' && value <= cap; ++i) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

size_t DbcsCharLength(const char *p) {
    if (!*p) return 0;
    return platform::IsLeadByte(static_cast<unsigned char>(*p)) && CanBeTrailByte(p[1]) ? 2 : 1;
}

const char *DbcsFind(const char *text, char c) {
    while (*text && *text != c) text += DbcsCharLength(text);
    return text;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool DbcsInPair(const char *text, size_t length, size_t index) {
    for (size_t i = 0; i < length && text[i];) {
        // A lead byte in the last position counts alone, so nothing past length is read.
        bool pair = i + 1 < length && DbcsCharLength(text + i) == 2;
        size_t n = pair ? 2 : 1;
        if (index < i + n) return pair;
        i += n;
    }
    return false;
}

void DbcsCopyCut(char *dst, size_t size, const char *src) {
    size_t i = 0;
    while (i < size && src[i]) {
        size_t n = DbcsCharLength(src + i);
        if (n == 2 && i + 1 == size) break;  // the lead byte would be the last byte copied
        for (size_t k = 0; k < n && i < size; ++k, ++i) dst[i] = src[i];
    }
    std::memset(dst + i, 0, size - i);
    // A non-zero last byte means no terminator fitted. With size 4, "abcd" becomes "abc"; "ab"
    // plus a pair becomes "ab", the trail byte remaining after the NUL.
    if (dst[size - 1] != '\0') {
        // Cut: the last byte goes, or the whole pair when it ends one.
        if (size >= 2 && DbcsInPair(dst, size, size - 1)) {
            dst[size - 2] = '\0';
        } else {
            dst[size - 1] = '\0';
        }
    }
}
