// SMTP sending: the message layout and the attachment writers behind InetSendMail.
#pragma once

#include <string>
#include <string_view>

#include "platform/wsock_abi.h"

// The MIME boundary of every message.
constexpr std::string_view kMailBoundary = "TessmarkZEPH=_InternetLibrary";

// Every send and every reply of a mail waits this long without progress.
constexpr int kSmtpTimeoutMs = 180000;

// The body as mail data: every line break (CR LF, a bare CR, a bare LF) becomes CR LF and a period
// at the start of a line is doubled, so that nothing in the body can end the data early.
std::string MailBodyData(std::string_view body);

// The part header of the attachment at path: the delimiter, its content type and disposition
// with the name (what follows the path's last backslash) as a quoted string, and the empty line.
std::string AttachmentPartHeader(const char *path);

// Sends every attachment of a semicolon-separated list, in order: 0, InetErrSocket or
// InetErrFileOperation.
int SendAttachmentList(ws::Socket s, const char *list);

// Sends one file as a base64 attachment part: 0, InetErrSocket or InetErrFileOperation (nothing is
// sent when the file cannot be opened).
int SendAttachment(ws::Socket s, const char *path);
