// Text scans aware of the double-byte characters of the ANSI code page: a lead byte and its trail
// byte are one unit, so a trail byte is never taken for a separator.
#pragma once

#include <cstddef>
#include <string_view>

// White space as the C library's isspace takes it in the "C" locale.
inline bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number as atoi reads it: leading white space, an optional sign, the digits up to the
// first other byte (0 when there are none). Its magnitude stops growing once it passes cap, so a
// number too large for the caller never overflows and still reads as larger than cap.
long long ReadDecimal(const char *text, long long cap);
// The same within text[0, length), as if a NUL followed it.
long long ReadDecimal(const char *text, size_t length, long long cap);

// No double-byte code page has a trail byte below 0x40: a lead byte before such a byte (NUL, CR,
// LF, ',', ';', '"', ':') is a character alone, and the byte after it begins the next character.
inline bool CanBeTrailByte(char c) { return static_cast<unsigned char>(c) >= 0x40; }

// Bytes in the character at p: 2 for a lead byte followed by a trail byte, else 1 (0 at the end).
size_t DbcsCharLength(const char *p);

// The first byte c in text that is not part of a double-byte character, or the end of text.
const char *DbcsFind(const char *text, char c);

// True when text holds a CR or an LF byte (neither is ever a trail byte).
bool HasLineBreak(std::string_view text);

// True when text[index] is the lead or the trail byte of a double-byte character; only the first
// length bytes of text are read.
bool DbcsInPair(const char *text, size_t length, size_t index);

// Copies src into dst (size >= 1 bytes) the way replies are handed to callers: at most size bytes,
// a lead byte that would be the last one copied becomes NUL, the rest is zero-filled; text that does
// not fit is cut, never in the middle of a double-byte character.
void DbcsCopyCut(char *dst, size_t size, const char *src);
