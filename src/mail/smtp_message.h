// The message of InetSendMailEx as today's mail readers expect it: the header with Date,
// Message-ID, named and encoded addresses, the encoded subject, and the text (and HTML) parts.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mime_text.h"

// The MIME boundary of the first version's messages (while the body holds no line that starts
// with it).
constexpr std::string_view kMailBoundary = "TessmarkZEPH=_InternetLibrary";

// The body as mail data: every line break (CR LF, a bare CR, a bare LF) becomes CR LF and a period
// at the start of a line is doubled, so that nothing in the body can end the data early.
std::string MailBodyData(std::string_view body);

enum class TextEncoding { SevenBit, EightBit, QuotedPrintable };

// 7bit for ASCII text with lines within 998 bytes; 8bit for text of the charset (valid UTF-8 for
// UTF-8) with such lines when the server takes 8BITMIME; quoted-printable otherwise.
TextEncoding ChooseTextEncoding(std::string_view text, bool eightBitMime, const Charset &charset = Charset{});

struct ModernMessage {
    MailAddress from;
    std::vector<MailAddress> to, cc, replyTo;
    std::string subject, text, html;
    std::vector<std::string> headers;  // extra lines "Name: value", already checked
    std::string date, messageId;
    Charset charset;            // of every text of the mail
    bool eightBitMime = false;  // the server offers 8BITMIME
    bool utf8Header = false;    // the mail goes with SMTPUTF8
};

// True when the line is "Name: value" with a name of printable ASCII but ":" and no CR or LF.
bool IsHeaderLine(std::string_view line);

// Why an extra header line may not go into a mail, or empty: a field that the library writes
// itself (From, To, Cc, Bcc, Subject, Date, Message-ID, MIME-Version, Reply-To, Content-*), or a
// structured field (In-Reply-To, References, List-*...) whose value is not ASCII in a mail without
// SMTPUTF8, where it cannot be encoded.
std::string ExtraHeaderFault(std::string_view line, bool utf8Header);

// An extra header line as it goes out: folded at blanks, a value that is not ASCII as encoded
// words unless the mail goes with SMTPUTF8.
std::string ExtraHeaderLine(std::string_view line, bool utf8Header, const Charset &charset);

// A new Message-ID: "<time.random@domain>" with the time in seconds and 64 random bits in hex.
std::string NewMessageId(std::string_view domain);

// True when a line of text (lines end at CR or LF) starts with "--" and the boundary: text that a
// reader would take for a delimiter of the part holding it.
bool HoldsDelimiter(std::string_view text, std::string_view boundary);

// A boundary of prefix and 128 random bits in hex that no line of the texts starts with.
std::string NewBoundary(std::string_view prefix, std::initializer_list<std::string_view> texts);

// The first version's boundary (kMailBoundary), unless a line of the body starts with its
// delimiter; then one that no line of the body starts with.
std::string ClassicBoundary(std::string_view body);

// The mail data up to the end of the text part(s), ready for the attachment parts and the last
// delimiter, with the boundary that they take.
std::string ModernMessageStart(const ModernMessage &m, std::string *boundary);

// True when the message needs BODY=8BITMIME (a text part goes as 8bit).
bool NeedsEightBit(const ModernMessage &m);
