// One ICMP echo to a host, through the ICMP functions bound on the first ping.
#include <cstddef>
#include <cstring>

#include "core/binding.h"
#include "core/library.h"
#include "socket/wsock.h"
#include "util/icmp.h"

// Sends one ICMP echo to a host and tells whether it was answered. InetPing has LoadIcmpWrapper
// bind the table through g_binding, opens an ICMP handle, resolves the name, sends, reads the
// replies and closes the handle. The return value and *reachable answer different questions: a
// name that does not resolve, or a host that stays silent, gives InetSuccess with *reachable at 0.
IcmpTable IcmpWrapper;

namespace {
const char *const kModules[] = {"icmp.dll", nullptr};
// Each offset says which slot of IcmpTable a name belongs to. The 3 passed to g_binding is the
// length of this list and has to change with it.
constexpr BoundFunction kFunctions[] = {
    {"IcmpCreateFile", offsetof(IcmpTable, IcmpCreateFile)},
    {"IcmpCloseHandle", offsetof(IcmpTable, IcmpCloseHandle)},
    {"IcmpSendEcho", offsetof(IcmpTable, IcmpSendEcho)},
};
// The process id in lower-case hexadecimal, unlike the socket table's.
constinit ModuleBinding g_binding{&IcmpWrapper, "Corvane Tessmark/ZEPH ZEPH ICMP Wrapper Library %x", kModules,
                                  kFunctions, 3, InetErrCreateLock, InetErrLoadIcmp, InetErrFindIcmpFunction};

constexpr uint32_t kReplyBufferSize = 128;
}  // namespace

int LoadIcmpWrapper() { return EnsureBound(g_binding); }

void ResetIcmpWrapperForTest() { ResetBinding(g_binding); }

extern "C" INET_API int InetPing(const char *host, int *reachable, int timeoutMs) {
    return RunExport([&]() -> int {
        // Rejected arguments return before *reachable is written; past this point every failure
        // leaves it at 0.
        if (!host || !*host || !reachable) return InetErrInvalidParameter;
        *reachable = 0;
        if (int bound = LoadIcmpWrapper(); bound != 0) return bound;
        ws::Handle icmp = IcmpWrapper.IcmpCreateFile();
        if (icmp == ws::InvalidHandle()) return InetErrIcmpFailed;

        int result = InetSuccess;
        if (ws::HostEnt *entry = sock::gethostbyname(host); entry && entry->h_addr_list && entry->h_addr_list[0]) {
            uint32_t address;
            // The list holds plain char pointers, so the bytes are copied rather than read through
            // a cast. Only the first address is pinged.
            std::memcpy(&address, entry->h_addr_list[0], sizeof address);
            alignas(ws::IcmpEchoReply) unsigned char replies[kReplyBufferSize];
            uint32_t count = IcmpWrapper.IcmpSendEcho(icmp, address, nullptr, 0, nullptr, replies,
                                                      kReplyBufferSize, static_cast<uint32_t>(timeoutMs));
            if (count == 0) {
                // A time-out or an unreachable host is an answer; a bad reply buffer is a failure.
                if (platform::LastError() == ws::kErrorNoAccess) result = InetErrIcmpFailed;
            } else {
                *reachable = 1;
                const auto *reply = reinterpret_cast<const ws::IcmpEchoReply *>(replies);
                // Bounds the loop by the whole replies the buffer can hold, whatever count says:
                // at 28 bytes a reply, 128 / 28 would allow 4. One reply with another status is
                // enough to clear *reachable.
                uint32_t fit = kReplyBufferSize / sizeof(ws::IcmpEchoReply);
                for (uint32_t i = 0; i < count && i < fit; ++i)
                    if (reply[i].Status != ws::kIpSuccess) *reachable = 0;
            }
        }
        if (LoadIcmpWrapper() == 0) IcmpWrapper.IcmpCloseHandle(icmp);
        return result;
    });
}
