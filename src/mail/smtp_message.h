// The message of InetSendMailEx as today's mail readers expect it: the header with Date,
// Message-ID, named and encoded addresses, the encoded subject, and the text (and HTML) parts.
#pragma once

#include <string>
#include <vector>

#include "mail/mime_text.h"

enum class TextEncoding { SevenBit, EightBit, QuotedPrintable };

// 7bit for ASCII text with lines within 998 bytes; 8bit for valid UTF-8 with such lines when the
// server takes 8BITMIME; quoted-printable otherwise.
TextEncoding ChooseTextEncoding(std::string_view text, bool eightBitMime);

struct ModernMessage {
    MailAddress from;
    std::vector<MailAddress> to, cc, replyTo;
    std::string subject, text, html;
    std::vector<std::string> headers;  // extra lines "Name: value", already checked
    std::string date, messageId;
    bool eightBitMime = false;  // the server offers 8BITMIME
    bool utf8Header = false;    // the mail goes with SMTPUTF8
};

// True when the line is "Name: value" with a name of printable ASCII but ":" and no CR or LF.
bool IsHeaderLine(std::string_view line);

// A new Message-ID: "<time.random@domain>" with the time in seconds and 64 random bits in hex.
std::string NewMessageId(std::string_view domain);

// The mail data up to the end of the text part(s), ready for the attachment parts and the last
// delimiter of the classic layout (kMailBoundary).
std::string ModernMessageStart(const ModernMessage &m);

// True when the message needs BODY=8BITMIME (a text part goes as 8bit).
bool NeedsEightBit(const ModernMessage &m);
