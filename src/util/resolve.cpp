// Name resolution: every IPv4 address of a name, as dotted strings handed to the caller.
#include <cstring>

#include "core/blocks.h"
#include "core/library.h"
#include "net/wsock.h"

extern "C" INET_API int InetResolveHostname(const char *hostName, char ***addresses, int *count) {
    return RunExport([&]() -> int {
        if (!hostName || !addresses || !count) return InetErrInvalidParameter;
        ws::HostEnt *entry = sock::gethostbyname(hostName);
        if (!entry) return InetErrHostNotFound;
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
        result.Register(array);
        return InetSuccess;
    });
}
