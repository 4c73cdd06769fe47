// Telnet sessions: the table, open, write and close.
#include "telnet/session.h"

#include <climits>
#include <cstring>
#include <string>

#include "core/detail.h"
#include "core/hooks.h"
#include "core/library.h"
#include "core/options.h"
#include "core/slots.h"
#include "net/address.h"
#include "net/connection.h"
#include "socket/wsock.h"

TelnetConnection TelnetConnectionTable[kTelnetSlots];
int TelnetSlotCursor = -1;
SessionGate TelnetGates[kTelnetSlots];

namespace {
constexpr int kTelnetPort = 23;
bool InUse(int index) { return TelnetConnectionTable[index].inUse != 0; }
}  // namespace

int TelnetEnterSession(SessionHold &hold, int handle, int waitMs, bool argumentsValid) {
    if (static_cast<unsigned>(handle) >= static_cast<unsigned>(kTelnetSlots)) return InetErrInvalidParameter;
    // A call with arguments to refuse waits for nothing.
    int limit = argumentsValid ? waitMs : 0;
    int entered = hold.Enter(TelnetGates[handle], InetErrInvalidTelnetHandle, [&] { return InUse(handle); },
                             [&] { return limit; });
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
        int index = reservation.Reserve(TelnetGates, TelnetSlotCursor, kTelnetSlots, InetErrTooManyTelnetConnections,
                                        InUse);
        if (index < 0) return index;
        // The connect has no time-out of the library's; no other call waits for it.
        ws::Socket s;
        if (ConnectToServer(host, port, localPort, &s) != InetSuccess) return InetErrTelnetConnect;
        TelnetConnection &slot = TelnetConnectionTable[index];
        reservation.Publish([&] {
            slot.inUse = 1;
            slot.socket = s;
            ResourceAcquire(&slot, "Internet library", "Telnet connection to '%s' on port %u", host,
                            static_cast<unsigned>(port));
        });
        return index;
    });
}

extern "C" INET_API int InetTelnetOpenEx(const char *host, const InetOptions *options) {
    std::string name;
    return RunExport([&]() -> int {
        ConnectOptions o;
        if (ReadOptions(options, &o) != InetSuccess) {
            SetErrorDetail("InetTelnetOpenEx: the options are not valid (size, port, time-out, TLS mode, flags or family)");
            return InetErrInvalidParameter;
        }
        int hostPort = 0;
        if (!host || !SplitHostAndPort(host, &name, &hostPort)) {
            SetErrorDetail("InetTelnetOpenEx: a null host, or one without a name or with no valid port");
            return InetErrInvalidParameter;
        }
        if (o.tls != InetTlsNone) {
            SetErrorDetail("InetTelnetOpenEx: Telnet sessions have no TLS");
            return InetErrNotSupported;
        }
        uint16_t port = static_cast<uint16_t>(o.port ? o.port : hostPort ? hostPort : kTelnetPort);
        SlotReservation reservation;
        int index = reservation.Reserve(TelnetGates, TelnetSlotCursor, kTelnetSlots, InetErrTooManyTelnetConnections,
                                        InUse);
        if (index == InetErrTooManyTelnetConnections)
            SetErrorDetail("InetTelnetOpenEx: no free Telnet session (%d are open or opening)", kTelnetSlots);
        if (index < 0) return index;
        ws::Socket s;
        NetAddress peer;
        if (ConnectToHost(name.c_str(), port, o.family, o.timeoutMs, &s, &peer) != InetSuccess)
            return InetErrTelnetConnect;
        TelnetConnection &slot = TelnetConnectionTable[index];
        reservation.Publish([&] {
            slot.inUse = 1;
            slot.socket = s;
            ResourceAcquire(&slot, "Internet library", "Telnet connection to '%s' on port %u", name.c_str(),
                            static_cast<unsigned>(port));
        });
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
        int result = TelnetSend(TelnetConnectionTable[handle].socket, data, lineTerminator, size, timeoutMs, &written);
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
        TelnetConnection &slot = TelnetConnectionTable[handle];
        sock::closesocket(slot.socket);  // nothing is sent before
        LibraryLockGuard table;
        slot.inUse = 0;
        slot.socket = ws::kInvalidSocket;
        EndSessionInSlot(TelnetGates[handle]);
        ResourceRelease(&slot);
        return InetSuccess;
    });
}

extern "C" INET_API int InetTelnetCancel(int handle) {
    return RunExport([&]() -> int {
        if (static_cast<unsigned>(handle) >= static_cast<unsigned>(kTelnetSlots)) return InetErrInvalidParameter;
        return CancelSessionCall(TelnetGates[handle], InetErrInvalidTelnetHandle, [&] { return InUse(handle); });
    });
}
