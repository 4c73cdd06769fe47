#include "socket/wsock.h"

#include <cstddef>

#include "core/binding.h"

WSockTable WSockWrapper;

namespace {
const char *const kModules[] = {"ws2_32.dll", "Wsock32.dll", nullptr};

// Each function by its name, at its field's place.
#define INET_WSOCK_BOUND(name, Kind, failure) {#name, offsetof(WSockTable, name)},
constexpr BoundFunction kFunctions[] = {INET_WSOCK_FUNCTIONS(INET_WSOCK_BOUND)};
#undef INET_WSOCK_BOUND

// The process id in decimal.
constinit ModuleBinding g_binding{&WSockWrapper, "Corvane Tessmark/ZEPH ZEPH WSock32 Wrapper Library %u", kModules,
                                  kFunctions, sizeof kFunctions / sizeof kFunctions[0],
                                  ws::kSysNotReady, ws::kSysNotReady, ws::kSysNotReady};

const char *const kExtensionModules[] = {"ws2_32.dll", nullptr};
#define INET_WSOCK2_BOUND(name, Kind, failure) {#name, offsetof(WSockExtensionTable, name)},
constexpr BoundFunction kExtensionFunctions[] = {INET_WSOCK2_FUNCTIONS(INET_WSOCK2_BOUND)};
#undef INET_WSOCK2_BOUND
constinit ModuleBinding g_extensions{&WSockExtensions, "Corvane Tessmark/ZEPH ZEPH WSock2 Extensions %u",
                                     kExtensionModules, kExtensionFunctions,
                                     sizeof kExtensionFunctions / sizeof kExtensionFunctions[0],
                                     ws::kSysNotReady, ws::kSysNotReady, ws::kSysNotReady};
}  // namespace

WSockExtensionTable WSockExtensions;

int LoadWSockWrapper() { return EnsureBound(g_binding); }

int LoadWSockExtensions() {
    if (int classic = LoadWSockWrapper()) return classic;
    return EnsureBound(g_extensions);
}

void ResetWSockWrapperForTest() {
    ResetBinding(g_binding);
    ResetBinding(g_extensions);
}
