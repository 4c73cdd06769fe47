// The transfer encodings undone in pieces of any size: base64 and quoted-printable decoders that
// keep their state between calls, so a body is decoded as it arrives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Base64 as readers take it: characters outside the alphabet are skipped (and noted), a complete
// padding ends the data, and leftover characters at the end give the whole bytes they hold.
class Base64Decoder {
public:
    // Appends the bytes of text to out.
    void Add(std::string_view text, std::string *out);
    // The end of the data: a group of 2 or 3 characters gives its 1 or 2 bytes; true when the data
    // was clean (no skipped character, no missing padding, no lone character).
    bool Finish(std::string *out);
    bool Clean() const { return !skipped_; }

private:
    unsigned bits_ = 0, count_ = 0;  // characters of the group under way
    unsigned pads_ = 0;
    bool ended_ = false, skipped_ = false;
};

// Quoted-printable of one line (without its line break): "=XX" as its byte (either case), a "="
// at the end as a soft break (*soft true), blanks before the line end dropped (RFC 2045 6.7 (3)),
// any other "=" kept as it is (and noted through *bad). Without lineEnds the text is a piece of a
// longer line: its end is no line end. Appends to out.
void DecodeQuotedPrintableLine(std::string_view line, bool underscoreIsBlank, std::string *out, bool *soft,
                               bool *bad, bool lineEnds = true);

int HexDigit(char c);
