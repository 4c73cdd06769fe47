// The current watch of each thread's export.
#include "core/watch.h"

namespace {
constinit thread_local CallWatch *t_watch = nullptr;
}

CallWatch *CurrentWatch() { return t_watch; }

WatchScope::WatchScope(CallWatch &watch) : watch_(watch) {
    watch_.outer = t_watch;
    t_watch = &watch_;
}

WatchScope::~WatchScope() { t_watch = watch_.outer; }

IdleHook::IdleHook(bool (*hook)(void *context), void *context) {
    if (!t_watch) return;
    t_watch->idle = hook;
    t_watch->idleContext = context;
}

IdleHook::~IdleHook() {
    if (!t_watch) return;
    t_watch->idle = nullptr;
    t_watch->idleContext = nullptr;
}
