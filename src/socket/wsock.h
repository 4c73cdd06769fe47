// The socket API bound at run time (WSockWrapper), and the checked calls that protocol code makes.
#pragma once

#include "platform/wsock_abi.h"

struct WSockTable {
    ws::AcceptFn accept;
    ws::BindFn bind;
    ws::CloseSocketFn closesocket;
    ws::ConnectFn connect;
    ws::GetHostByAddrFn gethostbyaddr;
    ws::GetHostByNameFn gethostbyname;
    ws::GetHostNameFn gethostname;
    ws::GetSockNameFn getsockname;
    ws::HtonlFn htonl;
    ws::HtonsFn htons;
    ws::IoctlSocketFn ioctlsocket;
    ws::InetAddrFn inet_addr;
    ws::InetNtoaFn inet_ntoa;
    ws::ListenFn listen;
    ws::NtohsFn ntohs;
    ws::RecvFn recv;
    ws::SelectFn select;
    ws::SendFn send;
    ws::SocketFn socket;
    ws::WsaStartupFn WSAStartup;
    ws::WsaCleanupFn WSACleanup;
    ws::WsaSetLastErrorFn WSASetLastError;
    ws::WsaGetLastErrorFn WSAGetLastError;
};

extern WSockTable WSockWrapper;

// 0 when the table is bound (binding it on first use), else 10091.
int LoadWSockWrapper();

// Forgets the binding, so that a test can bind again from scratch.
void ResetWSockWrapperForTest();

// The calls of Windows Sockets 2 that the extension calls use for both address families, bound
// from "ws2_32.dll" beside the classic table on their first use. The classic table stays as it is
// (it may come from "Wsock32.dll", which has none of these).
struct WSockExtensionTable {
    ws::GetAddrInfoFn getaddrinfo;
    ws::FreeAddrInfoFn freeaddrinfo;
    ws::GetNameInfoFn getnameinfo;
    ws::GetPeerNameFn getpeername;
    ws::GetSockOptFn getsockopt;
};

extern WSockExtensionTable WSockExtensions;

// 0 when both tables are bound (binding them on first use), else 10091.
int LoadWSockExtensions();

// Every socket call goes through its table's ensure-bound check; a failed check fails the call.
namespace sock {
#define INET_SOCK_CALL_IN(table, load, name, failure)                                             \
    template <class... A>                                                                         \
    inline auto name(A... args) {                                                                 \
        using R = decltype(table.name(args...));                                                  \
        return load() == 0 ? table.name(args...) : static_cast<R>(failure);                       \
    }
#define INET_SOCK_CALL(name, failure) INET_SOCK_CALL_IN(WSockWrapper, LoadWSockWrapper, name, failure)
INET_SOCK_CALL(accept, ws::kInvalidSocket)
INET_SOCK_CALL(bind, ws::kSocketError)
INET_SOCK_CALL(closesocket, ws::kSocketError)
INET_SOCK_CALL(connect, ws::kSocketError)
INET_SOCK_CALL(gethostbyname, nullptr)
INET_SOCK_CALL(gethostname, ws::kSocketError)
INET_SOCK_CALL(getsockname, ws::kSocketError)
INET_SOCK_CALL(htonl, 0)
INET_SOCK_CALL(htons, 0)
INET_SOCK_CALL(ioctlsocket, ws::kSocketError)
INET_SOCK_CALL(inet_addr, ws::kInaddrNone)
INET_SOCK_CALL(inet_ntoa, nullptr)
INET_SOCK_CALL(listen, ws::kSocketError)
INET_SOCK_CALL(ntohs, 0)
INET_SOCK_CALL(recv, ws::kSocketError)
INET_SOCK_CALL(select, ws::kSocketError)
INET_SOCK_CALL(send, ws::kSocketError)
INET_SOCK_CALL(socket, ws::kInvalidSocket)
INET_SOCK_CALL(WSAStartup, ws::kSysNotReady)
INET_SOCK_CALL(WSACleanup, ws::kSocketError)
INET_SOCK_CALL(WSAGetLastError, ws::kSysNotReady)
INET_SOCK_CALL(WSASetLastError, 0)
#undef INET_SOCK_CALL

// The extension table's calls, through its own ensure-bound check.
#define INET_SOCK_EXT_CALL(name, failure) INET_SOCK_CALL_IN(WSockExtensions, LoadWSockExtensions, name, failure)
INET_SOCK_EXT_CALL(getaddrinfo, ws::kSysNotReady)
INET_SOCK_EXT_CALL(getnameinfo, ws::kSysNotReady)
INET_SOCK_EXT_CALL(getpeername, ws::kSocketError)
INET_SOCK_EXT_CALL(getsockopt, ws::kSocketError)
#undef INET_SOCK_EXT_CALL
#undef INET_SOCK_CALL_IN
// Only ever called on a list that getaddrinfo handed out, so the table is bound.
inline void freeaddrinfo(ws::AddrInfo *list) {
    if (list) WSockExtensions.freeaddrinfo(list);
}
}  // namespace sock
