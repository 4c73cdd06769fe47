// Name resolution: every IPv4 address of a name (or, with the extension, of both families), as
// strings handed to the caller.
#include <cstring>
#include <string>
#include <vector>

#include "core/blocks.h"
#include "core/detail.h"
#include "core/library.h"
#include "net/address.h"
#include "socket/wsock.h"

// Turns a host name into an array of address strings that the caller frees with InetFreeMemory,
// each string and then the array. Both exports take the same path: check the arguments, resolve,
// size a TrackedStringArray to the number of addresses, fill it, hand it out and register it. They
// differ in the source, gethostbyname here and ResolveAddresses in the extension. *addresses and
// *count are written only once every string is in place, so a failed call leaves them as they
// were.
extern "C" INET_API int InetResolveHostname(const char *hostName, char ***addresses, int *count) {
    return RunExport([&]() -> int {
        if (!hostName || !addresses || !count) return InetErrInvalidParameter;
        ws::HostEnt *entry = sock::gethostbyname(hostName);
        if (!entry) return InetErrHostNotFound;
        // Counts up to the null that ends the list: two addresses and a null give 2, a null list
        // gives 0.
        size_t n = 0;
        while (entry->h_addr_list && entry->h_addr_list[n]) ++n;

        TrackedStringArray result(n);
        if (!result.Allocated()) return InetErrOutOfMemory;
        for (size_t i = 0; i < n; ++i) {
            ws::InAddr address;
            std::memcpy(&address, entry->h_addr_list[i], sizeof address);
            // inet_ntoa's text lives in per-thread storage until the next socket call: copy it now.
            const char *dotted = sock::inet_ntoa(address);
            if (!dotted || !result.Set(i, dotted, std::strlen(dotted))) return InetErrOutOfMemory;
        }
        char **array = result.HandOut();
        *count = static_cast<int>(n);
        *addresses = array;
        // Register needs the pointer that HandOut returned, so it can only come after it.
        result.Register(array);
        return InetSuccess;
    });
}

extern "C" INET_API int InetResolveHostnameEx(const char *hostName, int family, char ***addresses, int *count) {
    return RunExport([&]() -> int {
        // Family 0 asks for both families; 5, for example, is refused here before any lookup.
        if (!hostName || !addresses || !count || (family != 0 && family != 4 && family != 6)) {
            SetErrorDetail("InetResolveHostnameEx: a null argument, or a family other than 0, 4 or 6");
            return InetErrInvalidParameter;
        }
        std::vector<NetAddress> found;
        // The port is 0 because only the address text is used.
        int resolved = ResolveAddresses(hostName, 0, family, &found);
        if (resolved == InetErrHostNotFound) return InetErrHostNotFound;
        // Any failure other than an unknown host reaches the caller as InetErrSocket, whatever
        // code the resolver gave.
        if (resolved != InetSuccess) return InetErrSocket;

        TrackedStringArray result(found.size());
        if (!result.Allocated()) return InetErrOutOfMemory;
        for (size_t i = 0; i < found.size(); ++i) {
            std::string text = AddressText(found[i]);
            // One address without a text form fails the whole call, so the caller gets no
            // shortened list.
            if (text.empty()) {
                SetErrorDetail("InetResolveHostnameEx: an address of %s has no text form", hostName);
                return InetErrSocket;
            }
            if (!result.Set(i, text.c_str(), text.size())) return InetErrOutOfMemory;
        }
        char **array = result.HandOut();
        *count = static_cast<int>(found.size());
        *addresses = array;
        result.Register(array);
        return InetSuccess;
    });
}
