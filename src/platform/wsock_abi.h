// The socket and ICMP interfaces as the system libraries define them (Windows x64 layout), so that
// protocol code is written once: the win32 backend hands out the real functions, the posix backend
// its own of the same shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ws {

using Socket = uintptr_t;
constexpr Socket kInvalidSocket = ~Socket(0);
constexpr int kSocketError = -1;

constexpr int kAfUnspec = 0;
constexpr int kAfInet = 2;
constexpr int kAfInet6 = 23;
constexpr int kIpProtoTcp = 6;
constexpr int kSockStream = 1;
constexpr int kSockDgram = 2;
constexpr int kSockRaw = 3;
constexpr int kMsgOob = 1;
constexpr int kMsgPeek = 2;
constexpr int kMsgDontRoute = 4;
constexpr int kSomaxconn = 0x7fffffff;
constexpr int32_t kFionbio = int32_t(0x8004667E);
constexpr int32_t kFionread = int32_t(0x4004667F);
constexpr uint32_t kInaddrAny = 0;
constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;
constexpr int kSolSocket = 0xFFFF;
constexpr int kSoError = 0x1007;

// getaddrinfo and getnameinfo flags.
constexpr int kAiPassive = 0x1;
constexpr int kAiCanonName = 0x2;
constexpr int kAiNumericHost = 0x4;
constexpr int kNiNoFqdn = 0x1;
constexpr int kNiNumericHost = 0x2;
constexpr int kNiNameReqd = 0x4;
constexpr int kNiNumericServ = 0x8;
constexpr int kNiDgram = 0x10;
constexpr int kNiMaxHost = 1025;

// Error numbers of the socket API.
constexpr int kInterrupted = 10004;     // WSAEINTR
constexpr int kAccessDenied = 10013;    // WSAEACCES
constexpr int kFault = 10014;           // WSAEFAULT: a bad pointer or a too small buffer
constexpr int kInvalidArgument = 10022; // WSAEINVAL
constexpr int kTooManySockets = 10024;  // WSAEMFILE
constexpr int kWouldBlock = 10035;      // WSAEWOULDBLOCK
constexpr int kInProgress = 10036;
constexpr int kAlready = 10037;         // WSAEALREADY
constexpr int kNotSocket = 10038;
constexpr int kNotEnoughMemory = 8;     // WSA_NOT_ENOUGH_MEMORY, getaddrinfo's EAI_MEMORY
constexpr int kMessageSize = 10040;     // WSAEMSGSIZE
constexpr int kProtocolType = 10041;    // WSAEPROTOTYPE
constexpr int kNoProtocolOption = 10042; // WSAENOPROTOOPT
constexpr int kProtocolNoSupport = 10043;
constexpr int kSocketTypeNoSupport = 10044;
constexpr int kOpNotSupported = 10045;  // WSAEOPNOTSUPP
constexpr int kAfNoSupport = 10047;     // WSAEAFNOSUPPORT
constexpr int kAddrInUse = 10048;
constexpr int kAddrNotAvail = 10049;
constexpr int kNetDown = 10050;
constexpr int kNetUnreach = 10051;
constexpr int kConnAborted = 10053;
constexpr int kConnReset = 10054;
constexpr int kNoBuffers = 10055;       // WSAENOBUFS
constexpr int kIsConnected = 10056;
constexpr int kNotConnected = 10057;
constexpr int kTimedOut = 10060;
constexpr int kConnRefused = 10061;
constexpr int kHostUnreach = 10065;
constexpr int kSysNotReady = 10091;     // WSASYSNOTREADY
constexpr int kVerNotSupported = 10092; // WSAVERNOTSUPPORTED
constexpr int kNotInitialised = 10093;
constexpr int kTypeNotFound = 10109;    // WSATYPE_NOT_FOUND, getaddrinfo's EAI_SERVICE
constexpr int kHostNotFound = 11001;    // WSAHOST_NOT_FOUND
constexpr int kTryAgain = 11002;        // WSATRY_AGAIN
constexpr int kNoRecovery = 11003;      // WSANO_RECOVERY
constexpr int kNoData = 11004;          // WSANO_DATA

struct InAddr { uint32_t s_addr; };     // network byte order

struct SockAddr {
    uint16_t sa_family;
    char sa_data[14];
};

struct SockAddrIn {
    int16_t sin_family;
    uint16_t sin_port;                  // network byte order
    InAddr sin_addr;
    char sin_zero[8];
};

struct In6Addr { uint8_t bytes[16]; };

struct SockAddrIn6 {
    int16_t sin6_family;
    uint16_t sin6_port;                 // network byte order
    uint32_t sin6_flowinfo;
    In6Addr sin6_addr;
    uint32_t sin6_scope_id;
};

// ADDRINFOA: the name comes before the address, and the length is a size_t (not POSIX's order).
struct AddrInfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char *ai_canonname;
    SockAddr *ai_addr;
    AddrInfo *ai_next;
};

struct HostEnt {
    char *h_name;
    char **h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char **h_addr_list;
};

constexpr int kFdSetSize = 64;
struct FdSet {
    uint32_t fd_count;
    Socket fd_array[kFdSetSize];
};

struct TimeVal {
    int32_t tv_sec;
    int32_t tv_usec;
};

struct WsaData {                        // the x64 layout
    uint16_t wVersion;
    uint16_t wHighVersion;
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    char *lpVendorInfo;
    char szDescription[257];
    char szSystemStatus[129];
};

#define INET_WSAPI  // one calling convention on x64

// The socket functions, each named once: X(name, Kind, failure) with name the export's name (and
// the field of the library's table), ws::Kind##Fn its type (and Kind the posix layer's function),
// failure what the library's checked call returns when the table cannot be bound. The struct, the
// binding, the posix module, the tests and the fuzzing module are all made from these two lists.
// The classic table, from "ws2_32.dll" or "Wsock32.dll", in the order its functions are looked up;
// all are required, also those that nothing calls.
#define INET_WSOCK_FUNCTIONS(X)                                  \
    X(accept, Accept, ws::kInvalidSocket)                        \
    X(bind, Bind, ws::kSocketError)                              \
    X(closesocket, CloseSocket, ws::kSocketError)                \
    X(connect, Connect, ws::kSocketError)                        \
    X(gethostbyaddr, GetHostByAddr, nullptr)                     \
    X(gethostbyname, GetHostByName, nullptr)                     \
    X(gethostname, GetHostName, ws::kSocketError)                \
    X(getsockname, GetSockName, ws::kSocketError)                \
    X(htonl, Htonl, 0)                                           \
    X(htons, Htons, 0)                                           \
    X(ioctlsocket, IoctlSocket, ws::kSocketError)                \
    X(inet_addr, InetAddr, ws::kInaddrNone)                      \
    X(inet_ntoa, InetNtoa, nullptr)                              \
    X(listen, Listen, ws::kSocketError)                          \
    X(ntohs, Ntohs, 0)                                           \
    X(recv, Recv, ws::kSocketError)                              \
    X(select, Select, ws::kSocketError)                          \
    X(send, Send, ws::kSocketError)                              \
    X(socket, Socket, ws::kInvalidSocket)                        \
    X(WSAStartup, WsaStartup, ws::kSysNotReady)                  \
    X(WSACleanup, WsaCleanup, ws::kSocketError)                  \
    X(WSASetLastError, WsaSetLastError, 0)                       \
    X(WSAGetLastError, WsaGetLastError, ws::kSysNotReady)
// Windows Sockets 2 only ("ws2_32.dll"): the resolver of both families and the calls around it,
// bound beside the classic table on their first use. freeaddrinfo has no failure: it is only
// called on a list that getaddrinfo handed out, so the table is bound.
#define INET_WSOCK2_FUNCTIONS(X)                                 \
    X(getaddrinfo, GetAddrInfo, ws::kSysNotReady)                \
    X(freeaddrinfo, FreeAddrInfo, void())                        \
    X(getnameinfo, GetNameInfo, ws::kSysNotReady)                \
    X(getpeername, GetPeerName, ws::kSocketError)                \
    X(getsockopt, GetSockOpt, ws::kSocketError)

using AcceptFn = Socket INET_WSAPI (*)(Socket, SockAddr *, int *);
using BindFn = int INET_WSAPI (*)(Socket, const SockAddr *, int);
using CloseSocketFn = int INET_WSAPI (*)(Socket);
using ConnectFn = int INET_WSAPI (*)(Socket, const SockAddr *, int);
using GetHostByAddrFn = HostEnt *INET_WSAPI (*)(const char *, int, int);
using GetHostByNameFn = HostEnt *INET_WSAPI (*)(const char *);
using GetHostNameFn = int INET_WSAPI (*)(char *, int);
using GetSockNameFn = int INET_WSAPI (*)(Socket, SockAddr *, int *);
using HtonlFn = uint32_t INET_WSAPI (*)(uint32_t);
using HtonsFn = uint16_t INET_WSAPI (*)(uint16_t);
using IoctlSocketFn = int INET_WSAPI (*)(Socket, int32_t, uint32_t *);
using InetAddrFn = uint32_t INET_WSAPI (*)(const char *);
using InetNtoaFn = char *INET_WSAPI (*)(InAddr);
using ListenFn = int INET_WSAPI (*)(Socket, int);
using NtohsFn = uint16_t INET_WSAPI (*)(uint16_t);
using RecvFn = int INET_WSAPI (*)(Socket, char *, int, int);
using SelectFn = int INET_WSAPI (*)(int, FdSet *, FdSet *, FdSet *, const TimeVal *);
using SendFn = int INET_WSAPI (*)(Socket, const char *, int, int);
using SocketFn = Socket INET_WSAPI (*)(int, int, int);
using WsaStartupFn = int INET_WSAPI (*)(uint16_t, WsaData *);
using WsaCleanupFn = int INET_WSAPI (*)();
using WsaSetLastErrorFn = void INET_WSAPI (*)(int);
using WsaGetLastErrorFn = int INET_WSAPI (*)();

// ws2_32 only (Windows Sockets 2): the resolver of both families and the calls around it.
// getaddrinfo returns 0 or the error (WSAHOST_NOT_FOUND for EAI_NONAME...), as getnameinfo does.
using GetAddrInfoFn = int INET_WSAPI (*)(const char *, const char *, const AddrInfo *, AddrInfo **);
using FreeAddrInfoFn = void INET_WSAPI (*)(AddrInfo *);
using GetNameInfoFn = int INET_WSAPI (*)(const SockAddr *, int, char *, uint32_t, char *, uint32_t, int);
using GetPeerNameFn = int INET_WSAPI (*)(Socket, SockAddr *, int *);
using GetSockOptFn = int INET_WSAPI (*)(Socket, int, int, char *, int *);

// ICMP echo, "icmp.dll".
using Handle = void *;
inline Handle InvalidHandle() { return reinterpret_cast<Handle>(~uintptr_t(0)); }

struct IpOptionInformation {
    uint8_t Ttl;
    uint8_t Tos;
    uint8_t Flags;
    uint8_t OptionsSize;
    uint8_t *OptionsData;
};

struct IcmpEchoReply {
    uint32_t Address;                   // network byte order
    uint32_t Status;                    // 0: success
    uint32_t RoundTripTime;
    uint16_t DataSize;
    uint16_t Reserved;
    void *Data;
    IpOptionInformation Options;
};

constexpr uint32_t kIpSuccess = 0;
constexpr uint32_t kIpBufTooSmall = 11001;
constexpr uint32_t kIpDestNetUnreachable = 11002;
constexpr uint32_t kIpDestHostUnreachable = 11003;
constexpr uint32_t kIpDestProtUnreachable = 11004;
constexpr uint32_t kIpDestPortUnreachable = 11005;
constexpr uint32_t kIpReqTimedOut = 11010;
constexpr uint32_t kIpTtlExpiredTransit = 11013;
constexpr uint32_t kIpGeneralFailure = 11050;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNoAccess = 998;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;

using IcmpCreateFileFn = Handle INET_WSAPI (*)();
using IcmpCloseHandleFn = int INET_WSAPI (*)(Handle);
using IcmpSendEchoFn = uint32_t INET_WSAPI (*)(Handle, uint32_t, void *, uint16_t, IpOptionInformation *,
                                               void *, uint32_t, uint32_t);

}  // namespace ws
