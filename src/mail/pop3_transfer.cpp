// POP3 transfers: sending a command and reading one response up to its terminator, through the
// line engine (net/lines.h).
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/detail.h"
#include "inetcall.h"
#include "mail/pop3.h"
#include "net/lines.h"
#include "net/link.h"
#include "socket/wsock.h"

namespace {

LineChannel Lines(const Pop3Channel &channel) {
    return LineChannel{channel.link, channel.timeoutMs, channel.trace, channel.traceContext};
}

// A response read through the line engine: "-ERR" ends it at its line's end, whatever was asked
// for; one too long to keep, and a status line over 1 MiB, are still read to their terminator, so
// that the next command reads its own reply; a large message that keeps coming still sees the
// session's cancel.
constexpr ReadRules kResponseRules{.drain = true, .watchCancel = true};

// The detail of a send that failed: over TLS the provider has told its reason already.
int SendFailure(const Pop3Channel &channel, int result) {
    if (result == InetErrTimeout) SetErrorDetail("no progress sending for %d ms", channel.timeoutMs);
    if (result == InetErrSocket && !channel.link.tls) SetErrorDetail("socket error %d", sock::WSAGetLastError());
    return result;
}

// The result of a response as Pop3ReadResponse gives it.
int Finish(const Pop3Channel &channel, const TerminatedEnd &end, LineReply &reply, int result, char **response,
           size_t *length) {
    using Failure = LineReply::Failure;
    // A line too long to keep whose end never came leaves the connection out of step for good.
    const int broken = reply.tooLong ? kPop3OutOfStep : result;
    switch (reply.failure) {
    case Failure::None:
        if (end.Refused()) {
            SetErrorDetail("%.*s", static_cast<int>(reply.length - 2), reply.text);
            return InetErrPop3Server;
        }
        if (length) *length = reply.length;
        *response = reply.Release();
        return InetSuccess;
    case Failure::Wait:
        if (result == InetErrCancelled) {
            SetErrorDetail("cancelled by InetPop3Cancel");
            return result;
        }
        SetErrorDetail("no reply within %d ms", channel.timeoutMs);
        return broken;
    case Failure::Closed:
        SetErrorDetail("the server closed the connection");
        return broken;
    case Failure::Limit:
        SetErrorDetail("a reply line longer than %llu bytes", static_cast<unsigned long long>(kMaxReplyBytes));
        return InetErrOutOfMemory;
    case Failure::Memory:
        if (!end.Refused()) return InetErrOutOfMemory;
        SetErrorDetail("a refusal too long to keep");
        return InetErrPop3Server;
    case Failure::Send:
    case Failure::Socket:
        if (!channel.link.tls) SetErrorDetail("socket error %d", sock::WSAGetLastError());
        return broken;
    }
    return result;
}

}  // namespace

int Pop3SendString(const Pop3Channel &channel, const char *text, const char *shown) {
    size_t length = std::strlen(text);
    if (length > INT_MAX) return InetErrInvalidParameter;
    int sent = SendLines(Lines(channel), {text, length}, shown ? shown : "");
    return sent < 0 ? SendFailure(channel, sent) : InetSuccess;
}

int Pop3SendString(ws::Socket s, const char *text) { return Pop3SendString(Pop3Channel{Link{s}}, text); }

int Pop3ReadResponse(const Pop3Channel &channel, const char *terminator, char **response, size_t *length) {
    *response = nullptr;
    TerminatedEnd end(terminator, "-ERR");
    LineReply reply;
    int result = ReadLines(Lines(channel), end, kResponseRules, &reply);
    return Finish(channel, end, reply, result, response, length);
}

int Pop3ReadResponse(ws::Socket s, const char *terminator, char **response, size_t *length, int timeoutMs) {
    return Pop3ReadResponse(Pop3Channel{Link{s}, timeoutMs}, terminator, response, length);
}

int Pop3Command(const Pop3Channel &channel, const char *command, char **response, const char *shown) {
    size_t commandLength = std::strlen(command);
    int result = InetErrInvalidParameter;
    char *text = nullptr;
    if (commandLength <= INT_MAX) {
        TerminatedEnd end("\r\n", "-ERR");
        LineReply reply;
        result = LineStep(Lines(channel), {command, commandLength}, shown ? shown : "", end, kResponseRules, &reply);
        result = reply.failure == LineReply::Failure::Send ? SendFailure(channel, result)
                                                           : Finish(channel, end, reply, result, &text, nullptr);
    }
    if (result != InetSuccess) {
        // "USER x: -ERR no such user", the command without its line end.
        std::string_view line = shown ? shown : command;
        if (line.ends_with("\r\n")) line.remove_suffix(2);
        SetErrorDetail("%.*s: %s", static_cast<int>(line.size()), line.data(), ErrorDetail());
        return result;
    }
    if (response) {
        *response = text;
    } else {
        std::free(text);
    }
    return InetSuccess;
}
