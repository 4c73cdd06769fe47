// Scans of the text that a mail is built from, stepping over double-byte characters as units.
#pragma once

#include <string_view>

// The first byte c in text that is not part of a double-byte character, or the end of text.
const char *MailTextFind(const char *text, char c);

// True when text holds a CR or an LF byte.
bool HasLineBreak(std::string_view text);
