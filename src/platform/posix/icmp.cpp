// The built-in "icmp.dll": ICMP echo requests over the unprivileged ping socket, or a raw socket.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <linux/errqueue.h>  // after <time.h>, which it needs

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "platform/posix/builtin.h"
#include "platform/wsock_abi.h"

namespace platform::posix {

namespace {

constexpr uint8_t kEchoReply = 0, kDestUnreachable = 3, kEchoRequest = 8, kTimeExceeded = 11;
// An ICMP header is type, code, a 16-bit checksum, a 16-bit identifier and a 16-bit sequence
// number. The parsers check that these 8 bytes are present before they read any of them.
constexpr size_t kIcmpHeader = 8;

struct IcmpHandle {
    int fd;
    bool raw;               // a raw socket sees IP headers and sets the identifier itself
    uint16_t identifier;    // for a ping socket the kernel sets and matches it
    // Atomic, so that threads sharing a handle draw different sequence numbers.
    std::atomic<uint16_t> sequence{0};
};

// The handles given out and not closed yet, so that a stale or foreign handle is refused.
std::mutex g_handlesLock;
std::set<IcmpHandle *> g_handles;

// The handle is compared as an address and not dereferenced, so a stale or made-up value is
// harmless here and gives null.
IcmpHandle *Lookup(ws::Handle handle) {
    std::lock_guard<std::mutex> lock(g_handlesLock);
    auto found = g_handles.find(static_cast<IcmpHandle *>(handle));
    return found == g_handles.end() ? nullptr : *found;
}

// Reads the monotonic clock, because a change of the wall clock during an echo would distort the
// timeout and the round-trip time.
int64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The Internet checksum: big-endian 16-bit words are added, carries are folded back in and the
// result is inverted. The checksum field itself must still be zero. For the bytes 08 00 00 00 00
// 01 00 01 the sum is 0x0802 and the result 0xF7FD.
uint16_t Checksum(const uint8_t *data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length & 1) sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t Read16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t UnreachableStatus(uint8_t code) {
    switch (code) {
    case 0: return ws::kIpDestNetUnreachable;
    case 2: return ws::kIpDestProtUnreachable;
    case 3: return ws::kIpDestPortUnreachable;
    default: return ws::kIpDestHostUnreachable;
    }
}

// The callers let through just the two error types, so whatever is not "time exceeded" is
// "unreachable" and its code picks the status.
uint32_t ErrorStatus(uint8_t type, uint8_t code) {
    return type == kTimeExceeded ? ws::kIpTtlExpiredTransit : UnreachableStatus(code);
}

// What arrived for our request: an echo reply, or an error that a router returned for it.
struct Answer {
    uint32_t from = 0;          // network byte order
    uint32_t status = ws::kIpSuccess;
    // Points into the packet buffer given to ReadAnswer, so it holds until that buffer is read
    // into again or freed. It stays null for an error.
    const uint8_t *data = nullptr;
    size_t dataSize = 0;
    uint8_t ttl = 0;
    uint8_t tos = 0;
};

// Needs 8 readable bytes at icmp. The identifier is compared for a raw socket alone, since the
// kernel replaces the one we wrote on a ping socket.
bool IsOurs(const IcmpHandle &handle, const uint8_t *icmp, uint16_t sequence) {
    return Read16(icmp + 6) == sequence && (!handle.raw || Read16(icmp + 4) == handle.identifier);
}

// A packet of a raw socket: the IP header, then the ICMP message.
bool ParseRaw(const IcmpHandle &handle, const uint8_t *packet, size_t length, uint16_t sequence, Answer *answer) {
    if (length < 20) return false;
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 5 * 4
    // = 20 bytes, and options make it longer.
    size_t header = size_t(packet[0] & 0x0F) * 4;
    if (header < 20 || length < header + kIcmpHeader) return false;
    const uint8_t *icmp = packet + header;
    size_t icmpLength = length - header;
    // Taken from the outer IP header, so for an error these describe the router's packet and not
    // our request.
    answer->ttl = packet[8];
    answer->tos = packet[1];
    if (icmp[0] == kEchoReply) {
        if (!IsOurs(handle, icmp, sequence)) return false;
        answer->status = ws::kIpSuccess;
        answer->data = icmp + kIcmpHeader;
        answer->dataSize = icmpLength - kIcmpHeader;
        return true;
    }
    // A raw socket also receives ICMP traffic meant for others; any other type is skipped and the
    // caller goes on waiting.
    if (icmp[0] != kDestUnreachable && icmp[0] != kTimeExceeded) return false;
    // The error quotes the IP header and the first 8 bytes of the request it is about.
    const uint8_t *inner = icmp + kIcmpHeader;
    size_t innerLength = icmpLength - kIcmpHeader;
    if (innerLength < 20) return false;
    // The quoted header may carry options too, so its length is worked out again. With a plain
    // 20-byte header at least 28 quoted bytes are needed. Byte 9 is the protocol field.
    size_t innerHeader = size_t(inner[0] & 0x0F) * 4;
    if (innerHeader < 20 || innerLength < innerHeader + kIcmpHeader || inner[9] != IPPROTO_ICMP) return false;
    const uint8_t *request = inner + innerHeader;
    // The quoted request must be ours, or an error caused by another program's ping would end this
    // echo.
    if (request[0] != kEchoRequest || !IsOurs(handle, request, sequence)) return false;
    answer->status = ErrorStatus(icmp[0], icmp[1]);
    return true;
}

// A message of a ping socket: the ICMP message alone, its TTL in a control message.
bool ParseDatagram(const IcmpHandle &handle, const uint8_t *icmp, size_t length, msghdr &message,
                   uint16_t sequence, Answer *answer) {
    if (length < kIcmpHeader || icmp[0] != kEchoReply || !IsOurs(handle, icmp, sequence)) return false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_TTL) continue;
        int ttl;
        // Copied out because the control data need not be aligned for an int.
        std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        answer->ttl = static_cast<uint8_t>(ttl);
    }
    answer->status = ws::kIpSuccess;
    answer->data = icmp + kIcmpHeader;
    answer->dataSize = length - kIcmpHeader;
    return true;
}

// An error that the kernel queued for a ping socket's request: the payload is the request.
bool ParseQueuedError(const IcmpHandle &handle, const uint8_t *request, size_t length, msghdr &message,
                      uint16_t sequence, Answer *answer) {
    if (length < kIcmpHeader || request[0] != kEchoRequest || !IsOurs(handle, request, sequence)) return false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err error;
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        // Errors that the local host raised itself carry another origin and are not an answer from
        // the network.
        if (error.ee_origin != SO_EE_ORIGIN_ICMP) return false;
        if (error.ee_type != kDestUnreachable && error.ee_type != kTimeExceeded) return false;
        sockaddr_in offender;
        // The kernel places the address of the host that reported the error directly behind the
        // error record.
        std::memcpy(&offender, CMSG_DATA(c) + sizeof error, sizeof offender);
        // Replaces the address that ReadAnswer took from recvmsg, which for a queued error is the
        // request's destination and not the reporting router.
        answer->from = offender.sin_addr.s_addr;
        answer->status = ErrorStatus(error.ee_type, error.ee_code);
        return true;
    }
    return false;
}

// Reads one waiting packet; true when it answers our request.
bool ReadAnswer(const IcmpHandle &handle, bool errorQueue, uint16_t sequence, std::vector<uint8_t> &packet,
                Answer *answer) {
    sockaddr_in from{};
    // Aligned because the CMSG macros read cmsghdr records directly out of this buffer.
    alignas(cmsghdr) char control[512];
    iovec part{packet.data(), packet.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Does not block even if the packet that poll announced is gone by now; otherwise the echo
    // could outlast its timeout.
    ssize_t n = recvmsg(handle.fd, &message, MSG_DONTWAIT | (errorQueue ? MSG_ERRQUEUE : 0));
    if (n < 0) {
        // A pending socket error without a queued message: read it, so that poll stops reporting it.
        int error;
        socklen_t length = sizeof error;
        if (errorQueue) getsockopt(handle.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return false;
    }
    *answer = Answer{};
    answer->from = from.sin_addr.s_addr;
    size_t length = static_cast<size_t>(n);
    if (errorQueue) return ParseQueuedError(handle, packet.data(), length, message, sequence, answer);
    if (handle.raw) return ParseRaw(handle, packet.data(), length, sequence, answer);
    return ParseDatagram(handle, packet.data(), length, message, sequence, answer);
}

// Tries the ping socket first, as it needs no special privilege, and falls back to a raw socket.
// The error reported on failure is that of the raw attempt.
ws::Handle INET_WSAPI IcmpCreateFile() {
    bool raw = false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        raw = true;
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd < 0) {
        SetLastError(errno == EMFILE || errno == ENFILE ? 4 : errno == ENOMEM || errno == ENOBUFS ? 8
                                                                                                  : ws::kErrorAccessDenied);
        return ws::InvalidHandle();
    }
    if (!raw) {
        int on = 1;
        // These two options feed the parsers: the first adds the TTL control message that
        // ParseDatagram looks for, the second fills the error queue that ParseQueuedError reads. A
        // raw socket gets both as ordinary packets.
        setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }
    static std::atomic<uint16_t> handles{0};
    IcmpHandle *handle = new (std::nothrow) IcmpHandle;
    if (handle) {
        handle->fd = fd;
        handle->raw = raw;
        // The counter changes the high byte, so handles opened one after another in a process
        // differ: with process id 0x1234 the first gets 0x1234 and the second 0x1334.
        handle->identifier = static_cast<uint16_t>(getpid() ^ (handles.fetch_add(1) << 8));
        try {
            std::lock_guard<std::mutex> lock(g_handlesLock);
            g_handles.insert(handle);
            return handle;
        } catch (...) {
            // The insertion can throw for lack of memory. The handle is dropped, and control falls
            // through to the shared path that closes the socket.
            delete handle;
        }
    }
    close(fd);
    SetLastError(8);  // not enough memory
    return ws::InvalidHandle();
}

int INET_WSAPI IcmpCloseHandle(ws::Handle icmpHandle) {
    IcmpHandle *handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_handlesLock);
        auto found = g_handles.find(static_cast<IcmpHandle *>(icmpHandle));
        if (found != g_handles.end()) {
            handle = *found;
            // Removed under the lock, so of two callers closing the same handle just one gets the
            // pointer and frees it; the other is told that the handle is invalid.
            g_handles.erase(found);
        }
    }
    if (!handle) {
        SetLastError(ws::kErrorInvalidHandle);
        return 0;
    }
    close(handle->fd);
    delete handle;
    return 1;
}

// Sends one echo request and waits for its answer. Returns 1 with a reply record in replyBuffer,
// also when the answer is a router's error (see its Status), and 0 with the last error set when no
// answer came.
uint32_t INET_WSAPI IcmpSendEcho(ws::Handle icmpHandle, uint32_t destination, void *requestData, uint16_t requestSize,
                                 ws::IpOptionInformation *options, void *replyBuffer, uint32_t replySize,
                                 uint32_t timeout) {
    IcmpHandle *handle = Lookup(icmpHandle);
    if (!handle || (!requestData && requestSize > 0)) {
        SetLastError(ws::kErrorInvalidParameter);
        return 0;
    }
    // Room for one reply, the echoed data and an ICMP error's 8 bytes, as the system demands.
    if (!replyBuffer || replySize < sizeof(ws::IcmpEchoReply) + requestSize + 8) {
        SetLastError(ws::kIpBufTooSmall);
        return 0;
    }
    int ttl = options && options->Ttl ? options->Ttl : -1;  // -1: the route's default
    // Set on every call, because the option stays on the socket and an earlier call's TTL would
    // otherwise carry over.
    setsockopt(handle->fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);

    std::vector<uint8_t> packet;
    try {
        // One buffer serves for sending and then for receiving. The largest request takes 65535 +
        // 8 = 65543 bytes, more than the usual 65536. Resizing zero-fills it, which leaves the
        // code and checksum fields at 0 as Checksum needs.
        packet.resize(kIcmpHeader + requestSize > 65536 ? kIcmpHeader + requestSize : 65536);
    } catch (...) {
        SetLastError(8);
        return 0;
    }
    // The first request of a handle has sequence 1; after 65535 the number wraps to 0.
    uint16_t sequence = static_cast<uint16_t>(handle->sequence.fetch_add(1) + 1);
    packet[0] = kEchoRequest;
    packet[4] = static_cast<uint8_t>(handle->identifier >> 8);
    packet[5] = static_cast<uint8_t>(handle->identifier);
    packet[6] = static_cast<uint8_t>(sequence >> 8);
    packet[7] = static_cast<uint8_t>(sequence);
    if (requestSize) std::memcpy(packet.data() + kIcmpHeader, requestData, requestSize);
    // Must come after the header and data are in place, since it covers both.
    uint16_t sum = Checksum(packet.data(), kIcmpHeader + requestSize);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    int64_t start = MonotonicMs();
    if (sendto(handle->fd, packet.data(), kIcmpHeader + requestSize, 0, reinterpret_cast<sockaddr *>(&to),
               sizeof to) < 0) {
        SetLastError(errno == EACCES || errno == EPERM ? ws::kErrorAccessDenied : ws::kIpGeneralFailure);
        return 0;
    }

    // Each round reads one packet or finds the time up; unrelated packets only shorten the wait.
    Answer answer;
    // The first round polls even with a timeout of 0, so an answer already waiting is still seen.
    for (bool first = true;; first = false) {
        int64_t elapsed = MonotonicMs() - start;
        if (!first && elapsed >= int64_t(timeout)) break;
        int64_t remaining = int64_t(timeout) - elapsed;
        // With a timeout of 1000 and 250 ms gone, poll waits 750. A remainder too large for an int
        // is cut to INT_MAX, and the next round waits for the rest.
        int wait = remaining <= 0 ? 0 : remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
        pollfd entry{handle->fd, POLLIN, 0};
        int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno != EINTR) {
            SetLastError(ws::kIpGeneralFailure);
            return 0;
        }
        // A timeout or an interrupting signal goes back to the top, where the clock decides
        // whether to stop.
        if (ready <= 0) continue;
        // A reported error is read from the error queue first; a normal packet waiting at the same
        // time is picked up in the next round.
        if (ReadAnswer(*handle, (entry.revents & POLLERR) != 0, sequence, packet, &answer)) {
            ws::IcmpEchoReply reply{};
            reply.Address = answer.from;
            reply.Status = answer.status;
            reply.RoundTripTime = static_cast<uint32_t>(MonotonicMs() - start);
            uint8_t *data = static_cast<uint8_t *>(replyBuffer) + sizeof reply;
            size_t room = replySize - sizeof reply;
            // An error carries no echoed data, so its DataSize is 0.
            size_t copied = answer.status == ws::kIpSuccess ? answer.dataSize : 0;
            if (copied > room) copied = room;
            if (copied > 0xFFFF) copied = 0xFFFF;
            if (copied) std::memmove(data, answer.data, copied);
            reply.DataSize = static_cast<uint16_t>(copied);
            // Points into the caller's buffer right behind the record, so it outlives the local
            // packet buffer.
            reply.Data = data;
            reply.Options.Ttl = answer.ttl;
            reply.Options.Tos = answer.tos;
            // Built locally and copied in as bytes, so replyBuffer need not be aligned for the
            // record.
            std::memcpy(replyBuffer, &reply, sizeof reply);
            return 1;
        }
    }
    SetLastError(ws::kIpReqTimedOut);
    return 0;
}



}  // namespace

const BuiltinModule &IcmpModule() {
    // The explicit type given to Address makes the compiler check each function against the
    // signature that callers will use, before the type is lost in a void pointer.
    static const BuiltinFunction functions[] = {
        {"IcmpCreateFile", Address<ws::IcmpCreateFileFn>(IcmpCreateFile)},
        {"IcmpCloseHandle", Address<ws::IcmpCloseHandleFn>(IcmpCloseHandle)},
        {"IcmpSendEcho", Address<ws::IcmpSendEchoFn>(IcmpSendEcho)},
    };
    static const BuiltinModule module{functions, sizeof functions / sizeof functions[0]};
    return module;
}

}  // namespace platform::posix
