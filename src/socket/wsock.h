// The socket API bound at run time (WSockWrapper), and the checked calls that protocol code makes.
#pragma once

#include "platform/wsock_abi.h"

// The fields come from the lists in platform/wsock_abi.h.
#define INET_WSOCK_FIELD(name, Kind, failure) ws::Kind##Fn name;
struct WSockTable {
    INET_WSOCK_FUNCTIONS(INET_WSOCK_FIELD)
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
    INET_WSOCK2_FUNCTIONS(INET_WSOCK_FIELD)
};
#undef INET_WSOCK_FIELD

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
#define INET_SOCK_CALL(name, Kind, failure) INET_SOCK_CALL_IN(WSockWrapper, LoadWSockWrapper, name, failure)
#define INET_SOCK_EXT_CALL(name, Kind, failure) INET_SOCK_CALL_IN(WSockExtensions, LoadWSockExtensions, name, failure)
INET_WSOCK_FUNCTIONS(INET_SOCK_CALL)
INET_WSOCK2_FUNCTIONS(INET_SOCK_EXT_CALL)
#undef INET_SOCK_CALL
#undef INET_SOCK_EXT_CALL
#undef INET_SOCK_CALL_IN
}  // namespace sock
