// SOCKS5, SOCKS4a and HTTP CONNECT tunnels: the URL reader and the handshakes, each bounded by the
// connection's one time-out.
#include "net/proxy.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/detail.h"
#include "socket/wait.h"
#include "socket/wsock.h"

namespace {

// The longest head of an HTTP reply to CONNECT that is read.
constexpr size_t kMaxHttpHead = 16384;

const char *KindName(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::Socks5: return "SOCKS5";
    case ProxyKind::Socks5h: return "SOCKS5h";
    case ProxyKind::Socks4a: return "SOCKS4a";
    case ProxyKind::Http: return "HTTP";
    case ProxyKind::None: break;
    }
    return "no";
}

// The value 0 to 15 of a hexadecimal digit in either case, or -1, which PercentDecode takes as a
// broken escape.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes text into out (out may be a SecretText's block of text's size); false for a
// broken escape or an encoded NUL. *length gets the decoded size.
bool PercentDecode(std::string_view text, char *out, size_t *length) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            const int high = i + 2 < text.size() ? Hex(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? Hex(text[i + 2]) : -1;
            // "%3A" gives high 3 and low 10, so 3 * 16 + 10 = 58, a colon. An escape cut off by
            // the end of the text has -1 for both digits and fails here. A decoded NUL would end
            // the user field of a SOCKS4a request early, so "%00" fails too.
            if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        out[n++] = c;
    }
    *length = n;
    return true;
}

// Appends to out, four characters for each group of up to three bytes, with '=' for each missing
// one. The lone byte "a" (0x61) makes v 0x610000, whose top two groups of six bits are 24 and 16:
// "YQ==".
void Base64(const unsigned char *in, size_t n, std::string &out) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < n; i += 3) {
        unsigned v = unsigned(in[i]) << 16 | (i + 1 < n ? unsigned(in[i + 1]) << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < n ? kAlphabet[v & 63] : '=';
    }
}

// Returns the code as well as setting the detail, so that ReadProxy can refuse a URL in one
// statement. The URL itself stays out of the detail, as it may hold a password.
int RefuseUrl(const char *reason) {
    SetErrorDetail("options: proxy: %s", reason);
    return InetErrInvalidParameter;
}

// One handshake's connection: sends and reads within the one time-out, every failure in the
// detail with the proxy's name.
class Handshake {
public:
    Handshake(const Proxy &proxy, ws::Socket socket, uint32_t start, int timeoutMs, InetTraceCallback trace,
              void *context)
        : proxy_(proxy), socket_(socket), start_(start), timeoutMs_(timeoutMs), trace_(trace), context_(context) {}

    // Sends until the whole buffer is out, since one send may take only a part of it. Each wait is
    // measured from the same start_, so partial progress doesn't renew the time-out. The text in
    // what names the step in a failure's detail.
    int Send(const void *data, size_t length, const char *what) {
        const char *p = static_cast<const char *>(data);
        while (length > 0) {
            int n = sock::send(socket_, p, static_cast<int>(length), 0);
            if (n > 0) {
                p += n;
                length -= static_cast<size_t>(n);
            } else if (sock::WSAGetLastError() != ws::kWouldBlock) {
                return Fail(InetErrSocket, "sending %s failed (%s)", what, SocketErrorText(sock::WSAGetLastError()).c_str());
            } else if (!WaitForSocket(socket_, Readiness::Write, start_, timeoutMs_)) {
                return Stalled(what);
            }
        }
        return InetSuccess;
    }

    // Exactly length bytes: nothing of the tunnel behind them is taken.
    int Read(void *data, size_t length, const char *what) {
        char *p = static_cast<char *>(data);
        while (length > 0) {
            // The socket is tried first and waited on only after a would-block. Asking for no more
            // than the remaining length is what keeps tunnel bytes in the socket for the
            // connection's later owner.
            int n = sock::recv(socket_, p, static_cast<int>(length), 0);
            if (n > 0) {
                p += n;
                length -= static_cast<size_t>(n);
            } else if (n == 0) {
                return Fail(InetErrSocket, "the connection ended in %s", what);
            } else if (sock::WSAGetLastError() != ws::kWouldBlock) {
                return Fail(InetErrSocket, "reading %s failed (%s)", what, SocketErrorText(sock::WSAGetLastError()).c_str());
            } else if (!WaitForSocket(socket_, Readiness::Read, start_, timeoutMs_)) {
                return Stalled(what);
            }
        }
        return InetSuccess;
    }

    // The head of an HTTP reply, through its empty line, a byte at a time so that the tunnel's
    // first bytes stay unread.
    int ReadHead(std::string &head) {
        char c;
        // The size test comes first because compare would otherwise start before the string's
        // beginning. The line below also accepts a head whose lines end in a bare LF, so both
        // "\r\n\r\n" and "\n\n" finish it. A failure in Read has already set its detail and is
        // passed on as it is.
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            if (head.size() >= 2 && head.compare(head.size() - 2, 2, "\n\n") == 0) break;
            if (head.size() >= kMaxHttpHead) return Fail(InetErrSocket, "the reply to CONNECT has a head over %u bytes", unsigned(kMaxHttpHead));
            if (int r = Read(&c, 1, "the reply to CONNECT")) return r;
            head += c;
        }
        return InetSuccess;
    }

    // A note of the library, direction 2. Both arguments default to empty strings, so a format may
    // use none, one or two "%s".
    void Note(const char *format, const char *a = "", const char *b = "") const {
        if (!trace_) return;
        char text[600];
        int n = std::snprintf(text, sizeof text, format, a, b);
        // The length comes from strlen and not from n: snprintf returns what the full text would
        // have taken, which can be more than the buffer holds when a long name was cut.
        if (n > 0) trace_(context_, 2, text, std::strlen(text));
    }
    void Line(int direction, std::string_view line) const {
        if (trace_) trace_(context_, direction, line.data(), line.size());
    }

    // Puts the proxy's name before the reason and returns code, so a step can end with "return
    // h.Fail(...)". The implicit this counts as the first argument, which makes format number 3
    // and the first variable one number 4 in the attribute below.
    int Fail(int code, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
    {
        char reason[700];
        va_list args;
        va_start(args, format);
        std::vsnprintf(reason, sizeof reason, format, args);
        va_end(args);
        SetErrorDetail("%s: %s", proxy_.Name().c_str(), reason);
        return code;
    }

private:
    int Stalled(const char *what) {
        // WaitForSocket only says that the wait ended; WaitFailure tells a cancelled call from a
        // time-out, and the two get different words and codes.
        int code = WaitFailure();
        if (code == InetErrCancelled) return Fail(code, "cancelled while waiting for %s", what);
        return Fail(code, "waiting for %s: nothing within %d ms", what, timeoutMs_);
    }

    // Held by reference: the Proxy must outlive the handshake, as Fail reads its name.
    const Proxy &proxy_;
    ws::Socket socket_;
    uint32_t start_;
    int timeoutMs_;
    InetTraceCallback trace_;
    void *context_;
};

// The address that a plain socks5 proxy or SOCKS4a gets: the first of the target's addresses, or
// the host text itself when it is a literal of the kind's families.
bool TargetAddress(const ProxyTarget &target, bool v6Allowed, NetAddress *out) {
    // A null list, or one without a usable address, gives false and leaves *out alone; Socks5
    // turns that into InetErrHostNotFound. The list's order decides which address is sent.
    if (target.addresses)
        for (const NetAddress &a : *target.addresses)
            if (v6Allowed || !a.IsV6()) {
                *out = a;
                return true;
            }
    return false;
}

// High byte first, as both SOCKS versions want it: port 443 is 0x01BB and goes out as 01 BB.
void AppendPort(std::string &out, uint16_t port) {
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xff);
}

// Runs greeting, optional login and request in turn, each answer read in full before the next
// message is sent. On success the next unread byte belongs to the tunnel. Both SOCKS5 kinds come
// here and differ only in who resolves the target's name.
int Socks5(Handshake &h, const Proxy &proxy, const ProxyTarget &target) {
    const bool login = !proxy.user.empty() || proxy.password;
    // Version, number of methods, then the methods. With a login all four bytes go out, 05 02 00
    // 02; without one only the first three, 05 01 00, so the last method is never offered.
    const unsigned char greeting[] = {5, static_cast<unsigned char>(login ? 2 : 1), 0, 2};
    h.Note(login ? "proxy: SOCKS5 greeting, methods: none, user and password" : "proxy: SOCKS5 greeting, method: none");
    if (int r = h.Send(greeting, login ? 4 : 3, "the SOCKS5 greeting")) return r;
    unsigned char choice[2];
    if (int r = h.Read(choice, 2, "the answer to the SOCKS5 greeting")) return r;
    if (choice[0] != 5) return h.Fail(InetErrSocket, "not a SOCKS5 answer (version byte %u)", unsigned(choice[0]));
    // 0xff is the proxy's refusal of every method. Method 2 without a login to give, or a method
    // that was not offered, ends here as well. After this test the choice is 0, which skips the
    // login, or 2.
    if (choice[1] == 0xff || (choice[1] == 2 && !login) || (choice[1] != 0 && choice[1] != 2))
        return h.Fail(InetErrAuthRefused, "the proxy accepts none of the login methods offered (%s; it answered %u)",
                      login ? "none, user and password" : "none", unsigned(choice[1]));
    if (choice[1] == 2) {
        // RFC 1929: the version 1, the user's and the password's lengths and bytes.
        const size_t passwordLength = proxy.password ? proxy.password->size() : 0;
        // Each length travels in a single byte, so 255 is the most it can tell.
        if (proxy.user.size() > 255 || passwordLength > 255)
            return h.Fail(InetErrInvalidParameter, "a SOCKS5 user name or password is at most 255 bytes");
        SecretText request;
        // The 3 stands for the version byte and the two length bytes: user "bob" with password
        // "xy" takes 3 + 3 + 2 = 8 bytes. The message is built in a SecretText since it holds the
        // password in clear.
        if (!request.Allocate(3 + proxy.user.size() + passwordLength)) return InetErrOutOfMemory;
        char *p = request.data();
        *p++ = 1;
        *p++ = static_cast<char>(proxy.user.size());
        std::memcpy(p, proxy.user.data(), proxy.user.size());
        p += proxy.user.size();
        *p++ = static_cast<char>(passwordLength);
        // A user without a password leaves proxy.password null; the length byte is then 0 and
        // nothing follows it.
        if (passwordLength) std::memcpy(p, proxy.password->c_str(), passwordLength);
        h.Note("proxy: SOCKS5 login as '%s', password ****", proxy.user.c_str());
        if (int r = h.Send(request.c_str(), request.size(), "the SOCKS5 login")) return r;
        unsigned char status[2];
        if (int r = h.Read(status, 2, "the answer to the SOCKS5 login")) return r;
        // The login answer carries the version of the login exchange, 1, and not the 5 of SOCKS
        // itself.
        if (status[0] != 1) return h.Fail(InetErrSocket, "not a SOCKS5 login answer (version byte %u)", unsigned(status[0]));
        if (status[1] != 0)
            return h.Fail(InetErrAuthRefused, "the proxy refused the user '%s' and its password (status %u)",
                          proxy.user.c_str(), unsigned(status[1]));
    }
    // The length is given because the last of the three bytes is a NUL, which would otherwise end
    // the string: version 5, command CONNECT, reserved 0.
    std::string request("\x05\x01\x00", 3);
    NetAddress address;
    uint32_t literal;
    // Only a real name under socks5h is left for the proxy to resolve. A dotted IPv4 literal or a
    // host with a colon (IPv6) goes as a binary address from target.addresses, so that list is
    // needed for literals under socks5h too.
    const bool named = proxy.kind == ProxyKind::Socks5h && !ParseDottedV4(target.host, &literal) &&
                       !std::strchr(target.host, ':');
    if (named) {
        const size_t length = std::strlen(target.host);
        if (length == 0 || length > 255) return h.Fail(InetErrInvalidParameter, "a SOCKS5 host name is 1 to 255 bytes");
        request += '\x03';
        request += static_cast<char>(length);
        request += target.host;
    } else if (TargetAddress(target, true, &address)) {
        request += address.IsV6() ? '\x04' : '\x01';
        if (address.IsV6()) request.append(reinterpret_cast<const char *>(&address.storage.sin6_addr), 16);
        else {
            // The four bytes are appended as they lie in memory, which requires V4() to hold them
            // in network order; swapping them here would send the address reversed.
            uint32_t v4 = address.V4();
            request.append(reinterpret_cast<const char *>(&v4), 4);
        }
    } else {
        return h.Fail(InetErrHostNotFound, "no address of %s to send", target.host);
    }
    AppendPort(request, target.port);
    char port[8];
    std::snprintf(port, sizeof port, "%u", unsigned(target.port));
    h.Note("proxy: SOCKS5 CONNECT %s port %s", named ? target.host : AddressText(address).c_str(), port);
    if (int r = h.Send(request.data(), request.size(), "the SOCKS5 request")) return r;
    unsigned char reply[4];
    if (int r = h.Read(reply, 4, "the reply to the SOCKS5 request")) return r;
    if (reply[0] != 5) return h.Fail(InetErrSocket, "not a SOCKS5 reply (version byte %u)", unsigned(reply[0]));
    // The rest of a failed reply is left unread, which does no harm as ProxyConnect closes the
    // socket after a failure.
    if (reply[1] != 0)
        return h.Fail(InetErrSocket, "the proxy could not connect to %s port %u: %s (SOCKS5 reply %u)", target.host,
                      unsigned(target.port), Socks5ReplyText(reply[1]), unsigned(reply[1]));
    // Room for the longest remainder: a name of 255 bytes and the port make 257. The address is
    // not used, but it has to be read off, or its bytes would appear as the first data of the
    // tunnel.
    unsigned char bound[258];
    size_t rest;
    if (reply[3] == 1) rest = 4 + 2;
    else if (reply[3] == 4) rest = 16 + 2;
    else if (reply[3] == 3) {
        // For a name the first byte is its length: 9 gives a rest of 9 + 2 = 11 bytes. That byte
        // is taken into rest before the next read overwrites the buffer.
        if (int r = h.Read(bound, 1, "the SOCKS5 reply's address")) return r;
        rest = size_t(bound[0]) + 2;
    } else {
        return h.Fail(InetErrSocket, "a SOCKS5 reply with the address type %u", unsigned(reply[3]));
    }
    if (int r = h.Read(bound, rest, "the SOCKS5 reply's address")) return r;
    h.Note("proxy: SOCKS5 tunnel to %s open", target.host);
    return InetSuccess;
}

int Socks4a(Handshake &h, const Proxy &proxy, const ProxyTarget &target) {
    NetAddress address;
    uint32_t v4 = 0;
    const bool literal = ParseDottedV4(target.host, &v4);
    // The request has four bytes for an address, so an IPv6 literal cannot be carried and is
    // refused before anything is sent.
    if (!literal && std::strchr(target.host, ':'))
        return h.Fail(InetErrNotSupported, "SOCKS4a cannot reach the IPv6 address %s", target.host);
    // Version 4 and command CONNECT, then port, address, user and perhaps the name. For
    // example.org, port 80 and no user that is 04 01 00 50, 00 00 00 01, 00, the name and 00: 21
    // bytes.
    std::string request("\x04\x01", 2);
    AppendPort(request, target.port);
    if (literal) request.append(reinterpret_cast<const char *>(&v4), 4);
    else request.append("\0\0\0\x01", 4);  // 0.0.0.x: the name follows the user
    request += proxy.user;
    request += '\0';
    if (!literal) {
        request += target.host;
        request += '\0';
    }
    (void)address;
    char port[8];
    std::snprintf(port, sizeof port, "%u", unsigned(target.port));
    h.Note("proxy: SOCKS4a CONNECT %s port %s", target.host, port);
    if (int r = h.Send(request.data(), request.size(), "the SOCKS4a request")) return r;
    unsigned char reply[8];
    // The reply has a fixed size of 8 bytes. Only the first two are looked at, but all are read so
    // that the tunnel starts right after them.
    if (int r = h.Read(reply, 8, "the reply to the SOCKS4a request")) return r;
    // The version byte of a SOCKS4 reply is 0, unlike the 4 of the request.
    if (reply[0] != 0) return h.Fail(InetErrSocket, "not a SOCKS4 reply (version byte %u)", unsigned(reply[0]));
    if (reply[1] == 0x5a) {
        h.Note("proxy: SOCKS4a tunnel to %s open", target.host);
        return InetSuccess;
    }
    const char *words = reply[1] == 0x5b   ? "request rejected or failed"
                        : reply[1] == 0x5c ? "the proxy cannot reach this side's identd"
                        : reply[1] == 0x5d ? "the user is not the one identd names"
                                           : "an unknown reply";
    // The two identd answers concern who the user is and count as a refused login; other failures
    // are plain connection errors.
    const int code = reply[1] == 0x5c || reply[1] == 0x5d ? InetErrAuthRefused : InetErrSocket;
    return h.Fail(code, "the proxy could not connect to %s port %u: %s (SOCKS4 reply %u)", target.host,
                  unsigned(target.port), words, unsigned(reply[1]));
}

int HttpConnect(Handshake &h, const Proxy &proxy, const ProxyTarget &target) {
    // The host goes into the request line: nothing in it may end or split that line.
    for (const char *c = target.host; *c; ++c)
        if (static_cast<unsigned char>(*c) <= ' ' || *c == 0x7f)
            return h.Fail(InetErrInvalidParameter, "a host with a space or control character cannot go into CONNECT");
    // The receiver splits the Basic pair at its first colon, so "a:b" with password "c" would be
    // read as user "a" with password "b:c".
    if (proxy.user.find(':') != std::string::npos)
        return h.Fail(InetErrInvalidParameter, "a Basic login's user name holds no ':' (RFC 7617)");
    char authority[300];
    // A colon in the host means an IPv6 literal, which needs brackets to keep the port apart:
    // "[2001:db8::1]:443". The length test below relies on snprintf returning the size the full
    // text wanted, so a cut authority is refused and not sent.
    const bool v6 = std::strchr(target.host, ':') != nullptr;
    const int length = std::snprintf(authority, sizeof authority, v6 ? "[%s]:%u" : "%s:%u", target.host, unsigned(target.port));
    if (length < 0 || static_cast<size_t>(length) >= sizeof authority)
        return h.Fail(InetErrInvalidParameter, "a host over %u bytes cannot go into CONNECT", unsigned(sizeof authority - 8));
    std::string head = std::string("CONNECT ") + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    // Copied before the login is added, so the lines given to the trace cannot contain it; a
    // masked line stands for it further down.
    const std::string shown = head;
    const bool login = !proxy.user.empty() || proxy.password;
    SecretText request;
    if (login) {
        SecretText pair;
        if (!pair.Join({proxy.user, ":", proxy.password ? proxy.password->view() : std::string_view()}))
            return InetErrOutOfMemory;
        std::string encoded;
        // Reserved in full so that the string does not grow inside Base64, which would leave parts
        // of the login in freed blocks that WipeMemory below cannot reach. Five bytes need 8
        // characters and get 5 * 4 / 3 + 4 = 10.
        encoded.reserve(pair.size() * 4 / 3 + 4);
        Base64(reinterpret_cast<const unsigned char *>(pair.c_str()), pair.size(), encoded);
        bool joined = request.Join({head, "Proxy-Authorization: Basic ", encoded, "\r\n\r\n"});
        // The wipe comes before the test of joined so that it also happens when the memory ran
        // out.
        WipeMemory(encoded.data(), encoded.size());
        if (!joined) return InetErrOutOfMemory;
    } else if (!request.Join({head, "\r\n"})) {
        return InetErrOutOfMemory;
    }
    // One trace call per header line without its CR LF; at moves past the two bytes each time.
    for (size_t at = 0, end; (end = shown.find("\r\n", at)) != std::string::npos; at = end + 2)
        h.Line(0, std::string_view(shown).substr(at, end - at));
    if (login) h.Line(0, "Proxy-Authorization: Basic ****");
    if (int r = h.Send(request.c_str(), request.size(), "the CONNECT request")) return r;
    std::string reply;
    if (int r = h.ReadHead(reply)) return r;
    std::string_view status(reply);
    status = status.substr(0, status.find_first_of("\r\n"));
    // Traces the reply's lines up to the empty one. "\r\n" puts end at at + 1 and a bare "\n" puts
    // it at at, so both stop the loop. A CR before the LF is left out of the traced line by
    // shortening it by one.
    for (size_t at = 0, end; (end = reply.find('\n', at)) != std::string::npos && end > at + 1; at = end + 1)
        h.Line(1, std::string_view(reply).substr(at, end - at - (reply[end - 1] == '\r')));
    int code = 0;
    // Twelve characters is the length of "HTTP/1.1 200". The version fields are read but not
    // stored and don't count in sscanf's result, so 1 means that the code itself was read. The
    // view is copied into a string because sscanf needs a terminating NUL.
    if (status.size() < 12 || status.compare(0, 5, "HTTP/") != 0 || std::sscanf(std::string(status).c_str(), "HTTP/%*d.%*d %3d", &code) != 1)
        return h.Fail(InetErrSocket, "not an HTTP reply to CONNECT: '%.200s'", std::string(status).c_str());
    // RFC 9110 9.3.6: any 2xx opens the tunnel, and what follows its head is the server's.
    if (code >= 200 && code < 300) return InetSuccess;
    // 407 is the proxy's demand for a login. The wording tells a login that was sent and refused
    // from one that was never configured.
    const int result = code == 407 ? InetErrAuthRefused : InetErrSocket;
    return h.Fail(result, code == 407 ? (login ? "the proxy refused the login: %.200s" : "the proxy asks for a login: %.200s")
                                      : "the proxy could not connect to the server: %.200s",
                  std::string(status).c_str());
}

}  // namespace

// The name that starts the error details, such as "SOCKS5 proxy [::1]:1080". A host with a colon
// gets brackets so that the port stays readable.
std::string Proxy::Name() const {
    char text[320];
    std::snprintf(text, sizeof text, std::strchr(host.c_str(), ':') ? "%s proxy [%s]:%u" : "%s proxy %s:%u", KindName(kind),
                  host.c_str(), unsigned(port));
    return text;
}

const char *Socks5ReplyText(int code) {
    static const char *const kWords[] = {"succeeded",
                                         "general SOCKS server failure",
                                         "connection not allowed by ruleset",
                                         "network unreachable",
                                         "host unreachable",
                                         "connection refused",
                                         "TTL expired",
                                         "command not supported",
                                         "address type not supported"};
    // The table's index is the reply code, 0 to 8, so the order of the words must not change. The
    // code comes from the proxy and may be any byte, hence the range test.
    return code >= 0 && code < 9 ? kWords[code] : "an unassigned reply code";
}

// Peels the URL from both ends: scheme, one closing slash, login, then host and port. A null or
// empty URL is a success that leaves *out as a default Proxy. After a refusal *out may hold the
// parts read so far, so callers must go by the result.
int ReadProxy(const char *url, Proxy *out) {
    *out = Proxy{};
    if (!url || !*url) return InetSuccess;
    std::string_view text(url);
    struct Scheme {
        const char *prefix;
        ProxyKind kind;
        uint16_t port;
    };
    static const Scheme kSchemes[] = {{"socks5://", ProxyKind::Socks5, 1080},
                                      {"socks5h://", ProxyKind::Socks5h, 1080},
                                      {"socks4a://", ProxyKind::Socks4a, 1080},
                                      {"http://", ProxyKind::Http, 3128}};
    const Scheme *scheme = nullptr;
    for (const Scheme &s : kSchemes) {
        const size_t n = std::strlen(s.prefix);
        if (text.size() >= n && strncasecmp(url, s.prefix, n) == 0) {
            scheme = &s;
            text.remove_prefix(n);
        }
    }
    if (!scheme) {
        if (strncasecmp(url, "https://", 8) == 0) {
            SetErrorDetail("options: proxy: a TLS proxy (https://) is not supported: use http://, socks5://, socks5h:// or socks4a://");
            return InetErrNotSupported;
        }
        return RefuseUrl("not socks5://, socks5h://, socks4a:// or http:// followed by the host");
    }
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    // Tested before the login is split off, so a '/', '?' or '#' in a user name or password has to
    // be written as an escape, "%2F" for a slash.
    if (text.find_first_of("/?#") != std::string_view::npos) return RefuseUrl("a path, query or fragment after the host");
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return RefuseUrl("a space or control character in the URL");
    const size_t at = text.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = text.substr(0, at);
        text.remove_prefix(at + 1);
        const size_t colon = userinfo.find(':');
        std::string_view user = userinfo.substr(0, colon);
        // Decoding never lengthens the text, so the encoded size is enough room; the string is cut
        // to the decoded length afterwards.
        out->user.resize(user.size());
        size_t length = 0;
        if (!PercentDecode(user, out->user.data(), &length)) return RefuseUrl("a broken %-escape in the user name");
        out->user.resize(length);
        // A colon with nothing after it sets an empty password, which is not the same as none: the
        // handshakes test the pointer and will offer a login for it.
        if (colon != std::string_view::npos) {
            std::string_view password = userinfo.substr(colon + 1);
            SecretText decoded;
            if (!decoded.Allocate(password.size())) return InetErrOutOfMemory;
            if (!PercentDecode(password, decoded.data(), &length)) return RefuseUrl("a broken %-escape in the password");
            // The decoded block has the size of the encoded text. Joining just its first length
            // bytes into a new SecretText makes size() the true length, which the SOCKS5 login
            // sends as its length byte.
            auto secret = std::make_shared<SecretText>();
            if (!secret->Join({std::string_view(decoded.c_str(), length)})) return InetErrOutOfMemory;
            out->password = secret;
        }
        if (scheme->kind == ProxyKind::Socks4a && out->password)
            return RefuseUrl("SOCKS4a takes a user name but no password");
    }
    int port = 0;
    std::string host(text);
    // Beyond what SplitHostAndPort refuses, two or more colons without brackets are refused, since
    // in "2001:db8::1" the last part could be a port. Brackets around something without a colon,
    // as in "[gate]:80", are refused too.
    if (!SplitHostAndPort(host.c_str(), &out->host, &port) || (host.find(':') != std::string::npos && host[0] != '[' &&
                                                                host.find(':') != host.rfind(':')) ||
        (host[0] == '[' && out->host.find(':') == std::string::npos))  // brackets hold an IPv6 address only
        return RefuseUrl("the host is not name, name:port, [IPv6 address] or [IPv6 address]:port with a port from 1 to 65535");
    out->kind = scheme->kind;
    out->port = static_cast<uint16_t>(port ? port : scheme->port);
    return InetSuccess;
}

// Accepts letters, digits and "-_.:", and a '%' only when a colon marks the text as IPv6:
// "fe80::1%eth0" passes, "a%b" does not. The cast matters because isalnum is undefined for
// negative values.
bool IsHostNameOrAddress(const char *host) {
    if (!*host) return false;
    const bool v6 = std::strchr(host, ':') != nullptr;
    for (const char *c = host; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && !std::strchr("-_.:", *c) && !(v6 && *c == '%')) return false;
    return true;
}

int RefuseProxiedHost(const Proxy &proxy) {
    SetErrorDetail("%s: the server's host is neither a host name nor an address", proxy.Name().c_str());
    return InetErrInvalidParameter;
}

// Connects to the proxy, runs the handshake of its kind and hands over the socket. The caller owns
// *socketOut on success; on failure it is ws::kInvalidSocket and there is nothing to close.
int ProxyConnect(const Proxy &proxy, const ProxyTarget &target, int timeoutMs, InetTraceCallback trace,
                 void *traceContext, ws::Socket *socketOut) {
    *socketOut = ws::kInvalidSocket;
    // Taken before the proxy's name is resolved, so the time spent on resolving and connecting
    // counts against the handshake's waits.
    const uint32_t start = TickNow();
    const std::string name = proxy.Name();
    // Checked before any traffic, for all kinds alike, as the host's text may be copied into the
    // request.
    if (!IsHostNameOrAddress(target.host)) return RefuseProxiedHost(proxy);
    std::vector<NetAddress> addresses;
    if (int r = ResolveAddresses(proxy.host.c_str(), proxy.port, 0, &addresses)) {
        PrefixErrorDetail("%s", name.c_str());
        return r;
    }
    NetAddress peer;
    ws::Socket s;
    // The detail already set by the failing call is kept and gets the proxy's name in front, so
    // the user sees that the proxy and not the server was out of reach.
    if (int r = ConnectToAny(proxy.host.c_str(), addresses, timeoutMs, &s, &peer)) {
        PrefixErrorDetail("%s unreachable", name.c_str());
        return r;
    }
    Handshake h(proxy, s, start, timeoutMs, trace, traceContext);
    h.Note("proxy: connected to %s", name.c_str());
    // Socks5 is the fallback branch and serves both Socks5 and Socks5h; a new kind needs its own
    // test here or it would be spoken to as SOCKS5.
    int result = proxy.kind == ProxyKind::Http      ? HttpConnect(h, proxy, target)
                 : proxy.kind == ProxyKind::Socks4a ? Socks4a(h, proxy, target)
                                                    : Socks5(h, proxy, target);
    // The handshake functions never close the socket, so this is the one place that does it for
    // all their failures.
    if (result != InetSuccess) {
        sock::closesocket(s);
        return result;
    }
    *socketOut = s;
    return InetSuccess;
}
