#include "net/connection.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "core/text.h"
#include "inetcall.h"
#include "net/link.h"
#include "socket/wait.h"
#include "socket/wsock.h"

namespace {

bool IsNumericHost(const char *host) {
    for (const char *p = host; *p; ++p)
        if (!(*p == '.' || (*p >= '0' && *p <= '9'))) return false;
    return true;
}

bool WouldBlock() { return sock::WSAGetLastError() == ws::kWouldBlock; }

// The reply code at the start of a line, read as atoi reads it; 0 when there is no usable number
// (a negative or oversized number could be mistaken for a library error or overflow).
int ParseReplyCode(const char *line) {
    long long value = ReadDecimal(line, INT_MAX);
    return value < 0 || value > INT_MAX ? 0 : static_cast<int>(value);
}

// The reply being read: a private heap buffer that grows geometrically up to the reply limit.
class ReplyBuffer {
public:
    ~ReplyBuffer() { std::free(data_); }
    bool Reserve(size_t room) {
        if (length_ + room + 1 <= size_) return true;
        size_t size = size_ ? size_ : 4096;
        while (size < length_ + room + 1) size *= 2;
        char *grown = static_cast<char *>(data_ ? ReallocateBlock(data_, size) : AllocateBlock(size));
        if (!grown) return false;
        data_ = grown;
        size_ = size;
        return true;
    }
    char *End() { return data_ + length_; }
    size_t Room() const { return size_ - length_ - 1; }
    void Grow(size_t n) {
        length_ += n;
        data_[length_] = '\0';
    }
    char *Data() { return data_; }
    size_t Length() const { return length_; }
    // Hands the block to the caller, who frees it.
    char *Release() {
        char *data = data_;
        data_ = nullptr;
        size_ = length_ = 0;
        return data;
    }

private:
    char *data_ = nullptr;
    size_t size_ = 0;
    size_t length_ = 0;
};

constexpr size_t kReadChunk = 16384;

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

int SendAll(ws::Socket s, const char *data, size_t length, int timeoutMs) {
    return SendAll(Link{s}, data, length, timeoutMs);
}

int SendAll(const Link &link, const char *data, size_t length, int timeoutMs) {
    // Each call offers all that is left and the socket takes what its buffer holds: under wine
    // every send is a round trip to the wine server (and on Windows a call into the kernel), so a
    // large block goes faster in few calls than cut into small ones.
    constexpr size_t kMostPerCall = INT_MAX;
    size_t sent = 0;
    uint32_t start = TickNow();
    while (sent < length) {
        size_t chunk = length - sent < kMostPerCall ? length - sent : kMostPerCall;
        int n = LinkSend(link, data + sent, static_cast<int>(chunk));
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            start = TickNow();
            continue;
        }
        if (!WouldBlock()) return InetErrSocket;
        if (!LinkWait(link, Readiness::Write, start, timeoutMs)) return WaitFailure();
    }
    return sent > INT_MAX ? INT_MAX : static_cast<int>(sent);
}

namespace {

// Reads one reply into reply: its code or an error.
int ReadInto(ReplyBuffer &reply, const Link &link, int timeoutMs, bool wholeBound = false) {
    if (!reply.Reserve(kReadChunk)) return InetErrOutOfMemory;

    int code = 0;
    char terminator[16] = "";  // "<code> " at the start of the final line of a multi-line reply
    size_t terminatorLength = 0;
    size_t lineStart = 0;
    uint32_t start = TickNow();
    for (;;) {
        if (reply.Length() > kMaxReplyBytes || !reply.Reserve(kReadChunk)) return InetErrOutOfMemory;
        // Look at what has arrived, then take only up to the end of the current line: the bytes
        // after the reply belong to whoever reads next.
        int room = static_cast<int>(reply.Room() < kReadChunk ? reply.Room() : kReadChunk);
        int n = LinkRecv(link, reply.End(), room, true);
        if (n == 0) return InetErrSocket;
        if (n < 0) {
            if (!WouldBlock()) return InetErrSocket;
            if (!LinkWait(link, Readiness::Read, start, timeoutMs)) return WaitFailure();
            continue;
        }
        const char *newline = static_cast<const char *>(std::memchr(reply.End(), '\n', static_cast<size_t>(n)));
        int take = newline ? static_cast<int>(newline - reply.End()) + 1 : n;
        int got = LinkRecv(link, reply.End(), take, false);
        if (got <= 0) return InetErrSocket;
        reply.Grow(static_cast<size_t>(got));
        if (!wholeBound) start = TickNow();
        if (reply.Data()[reply.Length() - 1] != '\n') continue;

        const char *line = reply.Data() + lineStart;
        if (lineStart == 0) {
            code = ParseReplyCode(line);
            if (code == 0) return InetErrSocket;
            if (reply.Length() < 4 || line[3] != '-') break;
            terminatorLength = static_cast<size_t>(std::snprintf(terminator, sizeof terminator, "%d ", code));
        } else if (lineStart >= 2 && line[-2] == '\r' && std::strncmp(line, terminator, terminatorLength) == 0) {
            break;  // "\r\n<code> ": the final line, now read whole
        }
        lineStart = reply.Length();
    }
    return code;
}

}  // namespace

int ReadReply(ws::Socket s, int timeoutMs, char *text, size_t textSize) {
    return ReadReply(Link{s}, timeoutMs, text, textSize);
}

int ReadReply(const Link &link, int timeoutMs, char *text, size_t textSize) {
    ReplyBuffer reply;
    int code = ReadInto(reply, link, timeoutMs);
    if (code > 0 && text && textSize >= 1) DbcsCopyCut(text, textSize, reply.Data());
    return code;
}

int ReadReplyText(ws::Socket s, int timeoutMs, char **text) {
    return ReadReplyText(Link{s}, timeoutMs, text);
}

int ReadReplyText(const Link &link, int timeoutMs, char **text, bool wholeBound) {
    ReplyBuffer reply;
    int code = ReadInto(reply, link, timeoutMs, wholeBound);
    *text = code > 0 ? reply.Release() : nullptr;
    return code;
}

int RecvSome(ws::Socket s, char *buffer, int length) { return sock::recv(s, buffer, length, 0); }
