/* The client's addresses of a server: HOST[:PORT], or a URL of the family's scheme. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "cli/common.h"

/* Splits a server address into host, port, user and path, and reports a malformed one as a usage
   error. CliParseEndpoint takes text without "://" straight to ParseHostPort; for a URL it checks
   the scheme, cuts off the path and the user, and passes on what is left. Parts of a URL are
   percent-decoded only after they have been split, so an escaped separator stays part of its
   field. The pieces are slices of the caller's string with a length, not strings of their own. */
static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    /* The cast matters because tolower is undefined for a negative char other than EOF. */
    c = (char)tolower((unsigned char)c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* Copies length bytes of text into out with each %XX decoded: 1, else 0 for a broken escape, a
 * decoded NUL, CR or LF (none may reach a command line), or a text that does not fit. */
static int Decode(const char *text, size_t length, char *out, size_t size) {
    size_t at = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '%') {
            /* Both digits must lie within length, so an escape cannot borrow characters from the
               next part of the URL. In "a%41" the % is at 1 and 1 + 2 < 4, which gives "aA". */
            if (i + 2 >= length) return 0;
            int h = HexValue(text[i + 1]), l = h < 0 ? -1 : HexValue(text[i + 2]);
            if (h < 0 || l < 0) return 0;
            c = (char)(h * 16 + l);
            i += 2;
        }
        /* Tested after decoding, so %0A is refused just like a raw LF. One byte is kept back for
           the closing NUL. */
        if (c == '\0' || c == '\r' || c == '\n' || at + 1 >= size) return 0;
        out[at++] = c;
    }
    out[at] = '\0';
    return 1;
}

/* A port of 1 to 65535 written in length digits: the number, else 0. */
static int PortOf(const char *text, size_t length) {
    /* Five digits reach 99999 at most, so the sum cannot overflow. "00080" gives 80, and "0" gives
       the same 0 as a refusal. */
    if (length == 0 || length > 5) return 0;
    int port = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        port = port * 10 + (text[i] - '0');
    }
    return port <= 65535 ? port : 0;
}

/* HOST, HOST:PORT, [V6] or [V6]:PORT (length bytes) into the endpoint's host and machine. */
static int ParseHostPort(const CliCommand *command, const char *text, size_t length, int decode, int defaultPort,
                         CliEndpoint *endpoint, const char *whole) {
    const char *name = text, *port = NULL;
    size_t nameLength = length;
    int v6 = text[0] == '[';
    if (v6) {
        const char *close = memchr(text, ']', length);
        if (!close) return CliUsageError(command, "'%s': the IPv6 address lacks its ']'", whole);
        name = text + 1;
        nameLength = (size_t)(close - name);
        /* What follows the bracket: "[::1]:21" is 8 bytes long with its ] at 4, so rest is 3 and
           the port starts at 6 with 2 digits. A lone colon leaves an empty port, which is refused
           below. */
        size_t rest = length - (size_t)(close + 1 - text);
        if (rest > 0 && close[1] != ':') return CliUsageError(command, "'%s': ':PORT' or nothing follows ']'", whole);
        if (rest > 0) port = close + 2;
    } else {
        /* One colon separates the port. A second one, as in "2001:db8::1", would make the split
           ambiguous, so brackets are demanded. */
        const char *colon = memchr(text, ':', length);
        if (colon && memchr(colon + 1, ':', length - (size_t)(colon + 1 - text)))
            return CliUsageError(command, "'%s': an IPv6 address goes in brackets, [ADDRESS]:PORT", whole);
        if (colon) {
            nameLength = (size_t)(colon - text);
            port = colon + 1;
        }
    }
    size_t portLength = port ? length - (size_t)(port - text) : 0;
    int number = port ? PortOf(port, portLength) : 0;
    /* PortOf never returns 0 for a valid port, so from here on a number of 0 means that none was
       given. */
    if (port && !number) return CliUsageError(command, "'%s': the port is not a number from 1 to 65535", whole);
    if (nameLength == 0) return CliUsageError(command, "'%s' names no host", whole);
    /* Only the host of a URL is decoded; a plain HOST argument is taken as it stands, % included. */
    if (decode ? !Decode(name, nameLength, endpoint->machine, sizeof endpoint->machine)
               : nameLength >= sizeof endpoint->machine)
        return CliUsageError(command, "'%s': the host name is too long or holds a broken escape", whole);
    if (!decode) {
        memcpy(endpoint->machine, name, nameLength);
        endpoint->machine[nameLength] = '\0';
    }
    endpoint->port = number;
    /* The library takes a port in the host text; an IPv6 address carries it, so it never reads
     * the address's own colons as one. */
    if (v6) snprintf(endpoint->host, sizeof endpoint->host, "[%s]:%d", endpoint->machine, number ? number : defaultPort);
    else if (number) snprintf(endpoint->host, sizeof endpoint->host, "%s:%d", endpoint->machine, number);
    else snprintf(endpoint->host, sizeof endpoint->host, "%s", endpoint->machine);
    return CliExitOk;
}

int CliParseEndpoint(const CliCommand *command, const char *text, const char *scheme, int plainPort, int securePort,
                     CliEndpoint *endpoint) {
    /* The plain HOST[:PORT] form sets neither secure, user nor path, so callers rely on these
       zeros. */
    memset(endpoint, 0, sizeof *endpoint);
    const char *separator = strstr(text, "://");
    if (!separator) return ParseHostPort(command, text, strlen(text), 0, plainPort, endpoint, text);

    size_t schemeLength = strlen(scheme), given = (size_t)(separator - text);
    int plain = given == schemeLength && CliSameNoCase(text, scheme, given);
    /* The secure scheme is the plain one plus an s: with "ftp", three characters can match as
       plain and four only as "ftps", in either case. */
    endpoint->secure = given == schemeLength + 1 && CliSameNoCase(text, scheme, schemeLength) &&
                       tolower((unsigned char)text[schemeLength]) == 's';
    if (!plain && !endpoint->secure)
        return CliUsageError(command, "'%s': this command takes %s:// or %ss:// URLs", text, scheme, scheme);
    const char *authority = separator + 3;
    const char *slash = strchr(authority, '/');
    size_t authorityLength = slash ? (size_t)(slash - authority) : strlen(authority);
    const char *at = NULL;
    /* The last @ ends the user, so "a@b@host" gives the user "a@b". The search stops at the first
       slash, which leaves an @ in the path alone. */
    for (size_t i = 0; i < authorityLength; ++i)
        if (authority[i] == '@') at = authority + i;
    if (at) {
        size_t userLength = (size_t)(at - authority);
        /* Looks at the text before decoding, so a user name can still hold a colon as %3A. The
           message repeats the URL only up to "://", which keeps the password out of it. */
        if (memchr(authority, ':', userLength))
            return CliUsageError(command,
                                 "'%.*s...': a password in a URL stays in the shell's history and the process list; "
                                 "put it in ~/.netrc, a --password-file or INETCALL_PASSWORD, or type it when asked",
                                 (int)(separator + 3 - text), text);
        if (!Decode(authority, userLength, endpoint->user, sizeof endpoint->user) || !endpoint->user[0])
            return CliUsageError(command, "'%s': the user name is empty, too long or holds a broken escape", text);
        authorityLength -= userLength + 1;
        authority = at + 1;
    }
    /* The default port follows the scheme, yet it is written out only for an IPv6 address; other
       hosts without a port get none in their text. */
    int status = ParseHostPort(command, authority, authorityLength, 1,
                               endpoint->secure ? securePort : plainPort, endpoint, text);
    if (status != CliExitOk) return status;
    /* The path omits its leading slash: "/a/b" after the host is stored as "a/b". */
    if (slash && !Decode(slash + 1, strlen(slash + 1), endpoint->path, sizeof endpoint->path))
        return CliUsageError(command, "'%s': the path is too long or holds a broken escape, NUL, CR or LF", text);
    return CliExitOk;
}
