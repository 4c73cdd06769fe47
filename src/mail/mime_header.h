// Reading header fields of a received message: RFC 2047 encoded words to UTF-8, Content-Type and
// Content-Disposition with their RFC 2231 parameters, and address lists split into name and address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text of a charset appended to out as UTF-8 (UTF-8, US-ASCII and ISO-8859-1 here, the rest through
// the platform); a byte that makes no character becomes U+FFFD. False for an unknown charset, out
// unchanged.
bool TextToUtf8(std::string_view charset, std::string_view text, std::string *out);

// A header value as a reader shows it: unfolded (each line break before a blank removed), encoded
// words decoded into UTF-8 and the white space between two adjacent words dropped (RFC 2047 6.2).
// A word of an unknown charset, or one that does not decode, stays as it stands; other bytes that
// are not UTF-8 are read as ISO-8859-1.
std::string DecodeHeaderText(std::string_view value);

// One parameter of a structured field, its value decoded into UTF-8.
struct MimeParameter {
    std::string name;  // lower case
    std::string value;
};

// Content-Type or Content-Disposition: the value before the first ";" (lower case, trimmed) and
// the parameters in order, RFC 2231 continuations joined (in their numbers' order) and their
// charset applied, quoted strings unquoted, encoded words in a value decoded. Lenient as readers
// are: false only to say that something was skipped (a parameter without "=").
bool ReadStructuredField(std::string_view value, std::string *first, std::vector<MimeParameter> *parameters);

// The value of a parameter (name in lower case), or null.
const std::string *FindParameter(const std::vector<MimeParameter> &parameters, std::string_view name);

// One entry of an address list.
struct ReadAddress {
    std::string name;     // the display name, decoded into UTF-8 ("" for none)
    std::string address;  // the address (local part @ domain) as written, comments and blanks removed
};

// A To, Cc or From value split at its commas (those inside quotes, comments or angle brackets do not
// split); a group's name and its ";" are dropped, its members kept.
std::vector<ReadAddress> ReadAddressList(std::string_view value);
