// Header and body text of a modern mail: RFC 2047 encoded words, quoted-printable, RFC 2231
// parameters, and addresses with display names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

bool IsAsciiText(std::string_view text);
bool IsValidUtf8(std::string_view text);

// The longest line of text in bytes (lines end at CR or LF).
size_t LongestLine(std::string_view text);

// The text as the value of a header field whose line already holds used characters ("Subject: "):
// as it is when it is ASCII and fits, else as UTF-8 B encoded words of at most 75 characters each,
// never splitting a character, folded (CR LF and a blank) so that a line stays within 78 characters.
std::string HeaderValue(std::string_view text, size_t used);

// The text (UTF-8) as RFC 2047 encoded words, folded as HeaderValue does.
std::string EncodedWords(std::string_view text, size_t used);

// The text as quoted-printable (RFC 2045): line breaks of any kind become CR LF, lines are cut with
// soft breaks at 76 characters, a blank or tab before a line end is encoded, as is "." at the
// start of a line (so that it cannot end the mail data).
std::string QuotedPrintable(std::string_view text);

// A MIME parameter whose value is not plain ASCII as RFC 2231 writes it: "name*=UTF-8''%C3%A9t%C3%A9".
std::string ExtendedParameter(std::string_view name, std::string_view value);

// One address of a list: the display name (empty for a bare address) and the address.
struct MailAddress {
    std::string name;
    std::string address;
};

// Splits a comma-separated list of "Name <address>", "\"Name, Quoted\" <address>" or bare
// addresses (commas inside quotes or angle brackets do not split). False for an entry with no
// address, an unclosed quote or bracket, or an address holding blanks or brackets.
bool ParseAddressList(std::string_view list, std::vector<MailAddress> *out);

// The header form of an address: the bare address, or the name (quoted when it holds specials,
// as encoded words when it is not ASCII, raw when utf8Header) and the address in angle brackets.
std::string HeaderAddress(const MailAddress &a, bool utf8Header);

// The header form of a list on a line that already holds used characters: the addresses separated
// by commas, folded (CR LF and a blank) before an address that would pass 78 characters.
std::string HeaderAddressList(const std::vector<MailAddress> &list, size_t used, bool utf8Header);
