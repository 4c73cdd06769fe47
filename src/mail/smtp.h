// SMTP sending: the dialogue rules behind InetSendMail and InetSendMailEx, above the message layout
// (smtp_message.h) and the attachment writers (smtp_attachment.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/smtp_attachment.h"
#include "mail/smtp_message.h"

// What an EHLO reply offers that the client uses.
struct SmtpExtensions {
    bool startTls = false;
    bool authPlain = false;
    bool authLogin = false;
    bool eightBitMime = false;
    bool smtpUtf8 = false;
    bool pipelining = false;
    unsigned long long sizeLimit = 0;  // SIZE n; 0: none given
};

// Reads the keywords of an EHLO reply (every line after the first; case does not matter; "AUTH
// mech..." and the older "AUTH=mech...", "SIZE n").
SmtpExtensions ParseEhloReply(std::string_view reply);

enum class SmtpAuth { None, Plain, Login };

// The login mechanism to use: PLAIN when offered, else LOGIN, else None.
SmtpAuth ChooseAuth(const SmtpExtensions &offered);

// Splits the server of InetSendMailEx by SplitHostAndPort's forms ("host", "host:port", "[v6]:port",
// an IPv6 literal); the port is 0 when none is given. False for an empty host or a port that is no
// number from 1 to 65535.
bool SplitServer(std::string_view server, std::string *host, uint16_t *port);
