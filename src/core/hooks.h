// The three slots into the host runtime's resource tracker, and their binding at load.
#pragma once

using ResourceAcquireFn = void *(*)(void *resource, const char *category, const char *format, ...);
using ResourceReleaseFn = void *(*)(void *resource);
using ResourceIsEnabledFn = int (*)();

extern ResourceAcquireFn ResourceAcquire;
extern ResourceReleaseFn ResourceRelease;
extern ResourceIsEnabledFn ResourceIsEnabled;

// Takes the three functions of the first host module already loaded in the process, or installs
// the fallbacks (tracking off). Cannot fail.
void BindResourceHooks();
