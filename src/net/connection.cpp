#include "net/connection.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "core/text.h"
#include "inetcall.h"
#include "net/lines.h"
#include "net/link.h"
#include "socket/wait.h"
#include "socket/wsock.h"

namespace {

bool IsNumericHost(const char *host) {
    for (const char *p = host; *p; ++p)
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return false;
    return true;
}


}  // namespace

bool ResolveFirstAddress(const char *host, uint32_t *address) {
    if (IsNumericHost(host)) {
        *address = sock::inet_addr(host);
        return *address != ws::kInaddrNone;
    }
    ws::HostEnt *entry = sock::gethostbyname(host);
    if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) return false;
    std::memcpy(address, entry->h_addr_list[0], sizeof *address);
    return true;
}

int ConnectToServer(const char *host, uint16_t port, uint16_t localPort, ws::Socket *socketOut) {
    *socketOut = ws::kInvalidSocket;
    uint32_t address;
    if (!ResolveFirstAddress(host, &address)) return InetErrSocket;

    ws::SockAddrIn remote{};
    remote.sin_family = ws::kAfInet;
    remote.sin_port = sock::htons(port);
    remote.sin_addr.s_addr = address;

    ws::Socket s = sock::socket(ws::kAfInet, ws::kSockStream, 0);
    if (s == ws::kInvalidSocket) return InetErrSocket;
    auto fail = [s] {
        sock::closesocket(s);
        return InetErrSocket;
    };
    if (localPort != 0) {
        ws::SockAddrIn local{};
        local.sin_family = ws::kAfInet;
        local.sin_port = sock::htons(localPort);
        local.sin_addr.s_addr = ws::kInaddrAny;
        if (sock::bind(s, reinterpret_cast<ws::SockAddr *>(&local), sizeof local) != 0) return fail();
    }
    // Still blocking: the connection attempt lasts as long as the system's.
    if (sock::connect(s, reinterpret_cast<ws::SockAddr *>(&remote), sizeof remote) != 0) return fail();
    uint32_t nonBlocking = 1;
    if (sock::ioctlsocket(s, ws::kFionbio, &nonBlocking) != 0) return fail();
    *socketOut = s;
    return InetSuccess;
}

int ReadReply(ws::Socket s, int timeoutMs, char *text, size_t textSize) {
    return ReadReply(Link{s}, timeoutMs, text, textSize);
}

int ReadReply(const Link &link, int timeoutMs, char *text, size_t textSize) {
    char *whole = nullptr;
    int code = ReadNumericReply(LineChannel{link, timeoutMs}, ReadRules{}, &whole);
    if (code > 0 && text && textSize >= 1) DbcsCopyCut(text, textSize, whole);
    std::free(whole);
    return code;
}

int ReadReplyText(ws::Socket s, int timeoutMs, char **text) {
    return ReadReplyText(Link{s}, timeoutMs, text);
}

int ReadReplyText(const Link &link, int timeoutMs, char **text, bool wholeBound) {
    return ReadNumericReply(LineChannel{link, timeoutMs}, ReadRules{.wholeBound = wholeBound}, text);
}

int RecvSome(ws::Socket s, char *buffer, int length) { return sock::recv(s, buffer, length, 0); }
