// Telnet sessions: the table, open, write and close.
#include "telnet/session.h"

#include <climits>
#include <cstring>

#include "core/detail.h"
#include "core/hooks.h"
#include "core/library.h"
#include "net/address.h"
#include "net/connection.h"
#include "net/endpoint.h"
#include "socket/wsock.h"

constinit SessionTable<TelnetConnection, kTelnetSlots> TelnetSessions{"Telnet"};

namespace {
constexpr EndpointService kTelnetService{"Telnet", "host", 23, 0};

// Fills the slot of an open with its connection and registers it.
void Publish(SlotReservation &reservation, int index, ws::Socket s, const char *host, uint16_t port) {
    TelnetConnection &slot = TelnetSessions[index];
    reservation.Publish([&] {
        slot.inUse = true;
        slot.socket = s;
        ResourceAcquire(&slot, "Internet library", "Telnet connection to '%s' on port %u", host,
                        static_cast<unsigned>(port));
    });
}
}  // namespace

int TelnetEnterSession(SessionHold &hold, int handle, int waitMs, bool argumentsValid) {
    if (!TelnetSessions.InRange(handle)) return InetErrInvalidParameter;
    // A call with arguments to refuse waits for nothing.
    int limit = argumentsValid ? waitMs : 0;
    int entered = TelnetSessions.Enter(hold, handle, InetErrInvalidTelnetHandle, [&] { return limit; });
    return entered == InetErrTimeout && !argumentsValid ? InetErrInvalidParameter : entered;
}

bool TelnetWait(ws::Socket s, Readiness what, uint32_t start, int timeoutMs) {
    // Without a limit every wait gets the longest one, from now.
    if (timeoutMs == -1) return WaitForSocket(s, what, TickNow(), INT_MAX);
    return WaitForSocket(s, what, start, timeoutMs);
}

int TelnetSend(ws::Socket s, const char *data, const char *lineTerminator, size_t length, int timeoutMs,
               uint64_t *bytesWritten) {
    constexpr size_t kPiece = 65536;
    if (!data) return InetErrInvalidParameter;
    uint32_t start = timeoutMs != -1 ? TickNow() : 0;
    if (bytesWritten) *bytesWritten = 0;
    const char *next = data;
    size_t remaining = length;
    const char *terminator = lineTerminator;
    // A short line goes out with its terminator in one send: sent apart, the terminator would wait
    // for the peer's delayed acknowledgement of the line (the socket delays small segments), and
    // a dialogue pays that for every reply. The bytes on the wire are the same.
    char joined[4096];
    if (terminator && length > 0) {
        size_t terminatorLength = std::strlen(terminator);
        if (length + terminatorLength <= sizeof joined) {
            std::memcpy(joined, data, length);
            std::memcpy(joined + length, terminator, terminatorLength);
            next = joined;
            remaining = length + terminatorLength;
            terminator = nullptr;
        }
    }
    for (;;) {
        // Every string costs at least one send, an empty one a send of zero bytes.
        int n = sock::send(s, next, static_cast<int>(remaining < kPiece ? remaining : kPiece), 0);
        if (n >= 0) {
            if (bytesWritten) *bytesWritten += static_cast<uint64_t>(n);
            next += n;
            remaining -= static_cast<size_t>(n);
            if (remaining == 0) {
                if (!terminator) return InetSuccess;
                next = terminator;
                remaining = std::strlen(terminator);
                terminator = nullptr;
                continue;
            }
            if (TelnetTimedOut(start, timeoutMs)) return InetErrTimeout;
            continue;
        }
        if (sock::WSAGetLastError() != ws::kWouldBlock) return InetErrSocket;
        if (!TelnetWait(s, Readiness::Write, start, timeoutMs)) return WaitFailure();
    }
}

extern "C" INET_API int InetTelnetOpen(const char *host, unsigned short port, unsigned short localPort) {
    return RunExport([&]() -> int {
        if (!host || !*host) return InetErrInvalidParameter;
        SlotReservation reservation;
        int index = TelnetSessions.Reserve(reservation, InetErrTooManyTelnetConnections);
        if (index < 0) return index;
        // The connect has no time-out of the library's; no other call waits for it.
        ws::Socket s;
        if (ConnectToServer(host, port, localPort, &s) != InetSuccess) return InetErrTelnetConnect;
        Publish(reservation, index, s, host, port);
        return index;
    });
}

extern "C" INET_API int InetTelnetOpenEx(const char *host, const InetOptions *options) {
    return RunExport([&]() -> int {
        Endpoint endpoint;
        if (int read = ReadEndpoint(kTelnetService, options, host, &endpoint)) return read;
        SlotReservation reservation;
        int index = TelnetSessions.Reserve(reservation, InetErrTooManyTelnetConnections);
        if (index < 0) return index;
        ws::Socket s;
        NetAddress peer;
        std::vector<NetAddress> addresses;
        if (ResolveEndpoint(endpoint, false, &addresses) != InetSuccess) return InetErrTelnetConnect;
        if (int connected = ConnectEndpoint(endpoint, addresses, &s, &peer))
            return connected == InetErrAuthRefused || connected == InetErrCancelled ? connected : InetErrTelnetConnect;
        Publish(reservation, index, s, endpoint.host.c_str(), endpoint.port);
        return index;
    });
}

extern "C" INET_API int InetTelnetWrite(int handle, const char *data, const char *lineTerminator, long long length,
                                        unsigned long long *bytesWritten, int timeoutMs) {
    return RunExport([&]() -> int {
        const bool valid = data && length != 0 && length >= -1;
        SessionHold hold;
        int check = TelnetEnterSession(hold, handle, timeoutMs, valid);
        if (check == InetErrTimeout) {
            if (bytesWritten) *bytesWritten = 0;
            return InetSuccess;  // as a write whose time ran out before a byte went
        }
        if (check) return check;
        if (!valid) return InetErrInvalidParameter;
        size_t size = length == -1 ? std::strlen(data) : static_cast<size_t>(length);
        uint64_t written = 0;
        int result = TelnetSend(TelnetSessions[handle].socket, data, lineTerminator, size, timeoutMs, &written);
        if (bytesWritten) *bytesWritten = written;
        // A write that runs out of time is no error: the count tells how much went out.
        return result == InetErrTimeout ? InetSuccess : result;
    });
}

extern "C" INET_API int InetTelnetClose(int handle) {
    return RunExport([&]() -> int {
        // A call under way on another thread ends by its own time-out; close waits for it.
        SessionHold hold;
        if (int check = TelnetEnterSession(hold, handle, kSessionWaitForever, true)) return check;
        TelnetConnection &slot = TelnetSessions[handle];
        sock::closesocket(slot.socket);  // nothing is sent before
        LibraryLockGuard table;
        slot.socket = ws::kInvalidSocket;
        TelnetSessions.End(slot);
        ResourceRelease(&slot);
        return InetSuccess;
    });
}

extern "C" INET_API int InetTelnetCancel(int handle) {
    return RunExport(
        [&] { return TelnetSessions.Cancel(handle, InetErrInvalidParameter, InetErrInvalidTelnetHandle); });
}
