// Header and body text of a modern mail: RFC 2047 encoded words, quoted-printable, RFC 2231
// parameters, header lines folded within their limits, and addresses with display names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

bool IsAsciiText(std::string_view text);
// ASCII letters in lower case; and a comparison with text already in lower case.
std::string LowerAscii(std::string_view text);
bool SameLetters(std::string_view text, std::string_view lower);
bool IsValidUtf8(std::string_view text);

// The longest line of text in bytes (lines end at CR or LF).
size_t LongestLine(std::string_view text);

// RFC 5322: a header line holds at most 998 characters, and should hold at most 78.
constexpr size_t kHeaderLineMax = 998;
constexpr size_t kHeaderLineFold = 78;

// How a charset's bytes make characters, so that text is cut only between characters.
enum class CharsetKind { Utf8, Ascii, SingleByte, DoubleByte, ShiftJis, EucJp, Gb18030 };
struct Charset {
    std::string name = "UTF-8";
    CharsetKind kind = CharsetKind::Utf8;
};
// The charset of this name (case ignored): false for a name of no known charset, for a stateful
// one (ISO-2022-*, UTF-7) and for one whose text holds NUL bytes (UTF-16, UTF-32).
bool FindCharset(std::string_view name, Charset *out);
// The bytes of the character that starts at text[at] (at least 1, at most what is left).
size_t CharLength(const Charset &charset, std::string_view text, size_t at);

// A header line being written: pieces joined as they ask, folded (CR LF and a blank) before a
// piece that would take its line past 78 characters. The line starts with what the constructor
// gives (the field's "Name:", or only its column when the caller writes the start itself).
class HeaderFolder {
public:
    // Blank: one blank before the piece, which a fold takes the place of (unstructured text);
    // Fold: nothing before it, but a fold may come before it (between a comma and an address);
    // Join: never folded before.
    enum Gap { Join, Blank, Fold };
    explicit HeaderFolder(std::string_view start) : out_(start), column_(start.size()) {}
    explicit HeaderFolder(size_t column) : column_(column) {}
    void Add(std::string_view piece, Gap gap);
    // What is left of the current line's 78 characters after a piece with this gap.
    size_t Room(Gap gap) const;
    size_t Column() const { return column_; }
    const std::string &Text() const { return out_; }

private:
    std::string out_;
    size_t column_;
};

// The text as RFC 2047 B encoded words of its charset, at most 75 characters each, never splitting
// a character; the first has the gap given, the others a blank. Every line keeps reserve
// characters free for what follows the words on it.
void AddEncodedWords(HeaderFolder &line, std::string_view text, const Charset &charset, HeaderFolder::Gap first,
                     size_t reserve = 0);

// Text as it is, folded at its blanks (the first piece joined to what the line holds).
void AddUnstructured(HeaderFolder &line, std::string_view text);

// The same words on a line that already holds used characters.
std::string EncodedWords(std::string_view text, size_t used, const Charset &charset = Charset{});

// Unstructured text (the subject) on a line that already holds used characters: as it is when
// it is ASCII, holds no "=?" and no word too long for a line, folded at blanks; else as encoded
// words.
std::string HeaderValue(std::string_view text, size_t used, const Charset &charset = Charset{});

// The text as quoted-printable (RFC 2045): line breaks of any kind become CR LF, lines are cut with
// soft breaks at 76 characters, a blank or tab before a line end is encoded, as is "." at the
// start of a line (so that it cannot end the mail data).
std::string QuotedPrintable(std::string_view text);

// A MIME parameter whose value is not plain ASCII as RFC 2231 writes it: "name*=UTF-8''%C3%A9t%C3%A9".
std::string ExtendedParameter(std::string_view name, std::string_view value, const Charset &charset = Charset{});

// A parameter of a part's header on lines of its own (each after CR LF and a blank, the first
// included): name="value" when it fits 78 characters, else RFC 2231 continuations (name*0="...";
// name*1="..."); a value that is not ASCII as name*=charset''... or its continuations name*0*=.
std::string ParameterLines(std::string_view name, std::string_view value, const Charset &charset);

// One address of a list: the display name (empty for a bare address) and the address.
struct MailAddress {
    std::string name;
    std::string address;
};

// RFC 5321's limits on an address: a local part of at most 64 octets, a domain of at most 255,
// a path of at most 256 with its angle brackets.
constexpr size_t kLocalPartMax = 64, kDomainMax = 255, kAddressMax = 254;

// Splits a comma-separated list of "Name <address>", "\"Name, Quoted\" <address>" or bare
// addresses (commas inside quotes or angle brackets do not split). Empty when the list is read,
// else why not, naming the piece: an unclosed quote or bracket, an address with blanks or
// brackets, without "@" (the bare "postmaster" aside), a local part or domain that is not a
// dot-atom (a domain literal "[...]" aside), or past the limits above.
std::string ParseAddressList(std::string_view list, std::vector<MailAddress> *out);

// The header form of an address: the bare address, or the name (quoted when it holds specials,
// as encoded words when it is not ASCII, raw when utf8Header) and the address in angle brackets.
std::string HeaderAddress(const MailAddress &a, bool utf8Header, const Charset &charset = Charset{});

// The header form of a list on a line that already holds used characters: the addresses separated
// by commas, folded before an address, at a blank of a name or between its encoded words where
// the line would pass 78 characters.
std::string HeaderAddressList(const std::vector<MailAddress> &list, size_t used, bool utf8Header,
                              const Charset &charset = Charset{});
