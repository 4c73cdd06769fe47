// Base64 for mail attachments: the bounded encoder of one line, and the wide one that turns whole
// pieces of a file into the 76-character lines of an attachment.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/secret.h"

// Bytes of input that make one attachment line of 76 characters.
constexpr size_t kBase64LineBytes = 57;

// Encodes n bytes as base64 text with its terminator and stores the number of characters through
// length. InetErrInvalidParameter, writing nothing, when out or length is null or the text with
// room for a line break would pass 200 characters (n above 144).
int EncodeBase64(const unsigned char *in, size_t n, char *out, size_t *length);

// The characters that EncodeBase64Lines writes for n bytes.
size_t Base64LinesSize(size_t n, bool last);

// Encodes n bytes as lines of 57 bytes each, every line ended by CR LF, and returns the characters
// written. Without last, n is a multiple of 57; with last, the bytes after the whole lines (none
// included) make one more line, so a piece whose length is a multiple of 57 ends with an empty line.
size_t EncodeBase64Lines(const unsigned char *in, size_t n, bool last, char *out);

// The bytes as one base64 text without line breaks (encoded words of a header).
std::string Base64Text(std::string_view bytes);
// The same into a secret's text (the SMTP login's arguments): false when memory runs out.
bool Base64Secret(std::string_view bytes, SecretText *out);
