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

