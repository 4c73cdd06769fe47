// The fuzzing module behind the socket table: Winsock semantics for one non-blocking connection.
#include "socket_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/system.h"
#include "socket/wsock.h"

namespace fuzz {

namespace {

constexpr ws::Socket kSocket = 0x1234;

// Holds arrived and consumed as offsets into the stream, with consumed <= arrived <=
// stream.size(): Arrive moves the first, Recv the second, and the bytes between them are what Recv
// can hand out.
struct Connection {
    Delivery delivery;
    size_t arrived = 0;   // bytes of the stream that have reached the socket
    size_t consumed = 0;  // bytes taken off it
    size_t nextCut = 0;
    std::string sent;
    uint32_t tick = 0;
    int lastError = 0;
};
Connection g_connection;

bool AllArrived() { return g_connection.arrived == g_connection.delivery.stream.size(); }

// One more segment reaches the socket.
void Arrive() {
    Connection &c = g_connection;
    size_t left = c.delivery.stream.size() - c.arrived;
    size_t n = left;
    if (!c.delivery.cuts.empty()) {
        // nextCut only grows and the remainder picks the cut, so the sizes repeat: cuts {3, 5}
        // over a 10-byte stream arrive as 3, 5, then 3 clipped to the 2 left.
        n = c.delivery.cuts[c.nextCut++ % c.delivery.cuts.size()];
        if (n > left) n = left;
    }
    c.arrived += n;
}

int INET_WSAPI Recv(ws::Socket s, char *buffer, int length, int flags) {
    Connection &c = g_connection;
    if (s != kSocket || length < 0) return c.lastError = ws::kNotSocket, ws::kSocketError;
    size_t available = c.arrived - c.consumed;
    if (available == 0) {
        // Returning 0 is Winsock's sign of an orderly close, given only once the whole stream has
        // arrived and been taken; until then an empty socket reports would-block.
        if (AllArrived() && c.delivery.closeAtEnd) return 0;
        c.lastError = ws::kWouldBlock;
        return ws::kSocketError;
    }
    size_t n = available < static_cast<size_t>(length) ? available : static_cast<size_t>(length);
    std::memcpy(buffer, c.delivery.stream.data() + c.consumed, n);
    // A peek copies the bytes but leaves consumed alone, so the next receive sees them again and
    // Consumed() does not count them.
    if (!(flags & ws::kMsgPeek)) c.consumed += n;
    return static_cast<int>(n);
}

int INET_WSAPI Send(ws::Socket s, const char *data, int length, int) {
    if (s != kSocket || length < 0) return g_connection.lastError = ws::kNotSocket, ws::kSocketError;
    g_connection.sent.append(data, static_cast<size_t>(length));
    return length;
}

// A wait: the next segment arrives after a millisecond; with nothing more to come, a silent peer
// lets the whole time-out pass.
int INET_WSAPI Select(int, ws::FdSet *read, ws::FdSet *write, ws::FdSet *except, const ws::TimeVal *limit) {
    Connection &c = g_connection;
    if (except) except->fd_count = 0;
    // A wait to write is ready at once, before any segment arrives or the clock moves.
    if (write) return 1;
    if (!AllArrived()) {
        Arrive();
        ++c.tick;
        return 1;
    }
    // A closed peer makes the socket readable: the read set stays as passed, and once the
    // remaining bytes are taken Recv returns 0.
    if (c.delivery.closeAtEnd) return 1;
    // The extra millisecond puts the clock past the limit: 5 s and 0 us add 5001.
    if (limit) c.tick += static_cast<uint32_t>(limit->tv_sec) * 1000 + static_cast<uint32_t>(limit->tv_usec) / 1000 + 1;
    if (read) read->fd_count = 0;
    return 0;
}

int INET_WSAPI Startup(uint16_t, ws::WsaData *data) {
    std::memset(data, 0, sizeof *data);
    data->wVersion = data->wHighVersion = 0x0101;
    return 0;
}
int INET_WSAPI Cleanup() { return 0; }
int INET_WSAPI GetLastError() { return g_connection.lastError; }
void INET_WSAPI SetLastError(int error) { g_connection.lastError = error; }
int INET_WSAPI CloseSocket(ws::Socket) { return 0; }
int INET_WSAPI IoctlSocket(ws::Socket, int32_t, uint32_t *) { return 0; }
// Swaps the two bytes, 0x1234 to 0x3412; the swap is its own inverse, so Offered uses it for ntohs
// too.
uint16_t INET_WSAPI Htons(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }
void INET_WSAPI NeverCalled() {
    std::fprintf(stderr, "a socket function the fuzzing module does not offer was called\n");
    std::abort();
}

uint32_t Tick() { return g_connection.tick; }

// Only its address matters, as a non-null module handle.
int g_module;
platform::Module Load(const char *name) { return std::strcmp(name, "ws2_32.dll") == 0 ? &g_module : nullptr; }
void Free(platform::Module) {}

// The functions the module offers, each of its exact type; every other name of the lists in
// wsock_abi.h finds NeverCalled.
WSockTable Offered() {
    // The empty braces null every field, which lets Find tell an unassigned function from an
    // offered one.
    WSockTable offered{};
    offered.recv = Recv;
    offered.send = Send;
    offered.select = Select;
    offered.WSAStartup = Startup;
    offered.WSACleanup = Cleanup;
    offered.WSAGetLastError = GetLastError;
    offered.WSASetLastError = SetLastError;
    offered.closesocket = CloseSocket;
    offered.ioctlsocket = IoctlSocket;
    offered.htons = Htons;
    offered.ntohs = Htons;
    return offered;
}

void *Find(platform::Module, const char *name) {
    static const WSockTable offered = Offered();
#define INET_WSOCK_OFFERED(field, Kind, failure) \
    if (std::strcmp(#field, name) == 0 && offered.field) return reinterpret_cast<void *>(offered.field);
    INET_WSOCK_FUNCTIONS(INET_WSOCK_OFFERED)
#undef INET_WSOCK_OFFERED
    return reinterpret_cast<void *>(&NeverCalled);
}

void Install() {
    // The hooks must be in place before LoadWSockWrapper runs, since the table is bound through
    // them.
    InetSystem.loadModule = Load;
    InetSystem.freeModule = Free;
    InetSystem.findFunction = Find;
    InetSystem.tickCount = Tick;
    ResetWSockWrapperForTest();
    Check(LoadWSockWrapper() == 0, "the socket table binds to the fuzzing module");
}

}  // namespace

Delivery TakeDelivery(const uint8_t *&data, size_t &size) {
    Delivery d;
    // An exhausted input reads as zeros, so an empty one gives no cuts, an empty stream and a peer
    // that falls silent.
    auto take = [&]() -> uint8_t {
        if (size == 0) return 0;
        --size;
        return *data++;
    };
    uint8_t flags = take();
    d.closeAtEnd = flags & 1;
    // From 0xFFFFFFF0 the counter wraps to 0 after 16 ticks.
    d.startTick = flags & 2 ? 0xFFFFFFF0u : 0;
    // Adding 1 keeps a cut from being 0, which would make Select report readiness with nothing new
    // arrived.
    for (size_t count = take() % 8; count > 0 && size > 0; --count) d.cuts.push_back(size_t(take()) + 1);
    d.stream = std::string_view(reinterpret_cast<const char *>(data), size);
    data += size;
    size = 0;
    return d;
}

ws::Socket Connect(const Delivery &d) {
    // The static's initializer runs Install on the first call only; later calls just replace the
    // connection.
    static bool installed = (Install(), true);
    (void)installed;
    // A fresh Connection clears the offsets, sent bytes and last error of the previous run.
    g_connection = Connection{};
    g_connection.delivery = d;
    g_connection.tick = d.startTick;
    return kSocket;
}

size_t Consumed() { return g_connection.consumed; }
const std::string &Sent() { return g_connection.sent; }

void Check(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
