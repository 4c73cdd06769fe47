/*
 * Keeps three function pointers that can be called at any time: they start on local fallbacks and
 * are rebound together, so a host's functions are not mixed with fallbacks.
 */
#include "core/hooks.h"

#include "core/system.h"

namespace {
// Hands the resource back, so code that keeps the returned pointer works the same with tracking
// off.
void *NoAcquire(void *resource, const char *, const char *, ...) { return resource; }
void *NoRelease(void *resource) { return resource; }
int NotEnabled() { return 0; }

constexpr const char *kHostModules[] = {"zephrun.dll", "helvick.dll", "zephlrt.dll"};
}  // namespace

// constinit sets the slot before any dynamic initialiser runs, so a call made ahead of the binding
// finds a valid function.
constinit ResourceAcquireFn ResourceAcquire = NoAcquire;
constinit ResourceReleaseFn ResourceRelease = NoRelease;
constinit ResourceIsEnabledFn ResourceIsEnabled = NotEnabled;

void BindResourceHooks() {
    // Resetting first means a repeated call drops functions bound earlier when no module qualifies
    // now.
    ResourceAcquire = NoAcquire;
    ResourceRelease = NoRelease;
    ResourceIsEnabled = NotEnabled;
    for (const char *name : kHostModules) {
        platform::Module module = InetSystem.findLoadedModule(name);
        if (!module) continue;
        // The first module found decides: one that lacks a function leaves tracking off.
        void *acquire = InetSystem.findFunction(module, "__ZEPH_Resource_AcquireUtf8");
        void *release = InetSystem.findFunction(module, "__ZEPH_Resource_Release");
        void *enabled = InetSystem.findFunction(module, "__ZEPH_Resource_IsEnabled");
        if (acquire && release && enabled) {
            ResourceAcquire = reinterpret_cast<ResourceAcquireFn>(acquire);
            ResourceRelease = reinterpret_cast<ResourceReleaseFn>(release);
            ResourceIsEnabled = reinterpret_cast<ResourceIsEnabledFn>(enabled);
        }
        return;
    }
}
