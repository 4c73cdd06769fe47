#include "support.h"

#include <cstdlib>

#include "core/hooks.h"
#include "kit/host.h"
#include "kit/socket.h"
#include "socket/wsock.h"
#include "util/icmp.h"

namespace test {

std::string BinaryPath(const std::string &name) { return std::string(INETCALL_TEST_BINDIR) + "/" + name; }

uint16_t FreeLocalPort() { return kit::Socket::Listen("127.0.0.1", 0).LocalPort(); }

Recorder::Recorder() {
#if defined(_WIN32)
    void *module = kit::LoadModuleFile(BinaryPath("zephrun.dll"));
#else
    void *module = kit::LoadModuleFile(BinaryPath("libzephrun.so"));
#endif
    if (!module) std::abort();
    setEnabled_ = reinterpret_cast<RecorderSetEnabledFn>(kit::FindSymbol(module, "RecorderSetEnabled"));
    count_ = reinterpret_cast<RecorderCountFn>(kit::FindSymbol(module, "RecorderCount"));
    get_ = reinterpret_cast<RecorderGetFn>(kit::FindSymbol(module, "RecorderGet"));
    clear_ = reinterpret_cast<RecorderClearFn>(kit::FindSymbol(module, "RecorderClear"));
    if (!setEnabled_ || !count_ || !get_ || !clear_) std::abort();
}

Recorder &Recorder::Get() {
    static Recorder recorder;
    return recorder;
}

void Recorder::Bind() { BindResourceHooks(); }
void Recorder::Enable(bool on) { setEnabled_(on ? 1 : 0); }
void Recorder::Clear() { clear_(); }

std::vector<RecordedResource> Recorder::Entries() const {
    std::vector<RecordedResource> entries(static_cast<size_t>(count_()));
    for (size_t i = 0; i < entries.size(); ++i) get_(static_cast<int>(i), &entries[i]);
    return entries;
}

SystemOverride::SystemOverride() = default;

SystemOverride::~SystemOverride() {
    // The system table goes back first, because the wrappers are bound from it: loading them
    // earlier would pick up the overridden entries again.
    RestoreSystemTable();
    ResetWSockWrapperForTest();
    ResetIcmpWrapperForTest();
    LoadWSockWrapper();
}

}  // namespace test
