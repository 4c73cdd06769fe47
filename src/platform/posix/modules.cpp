// Modules by their Windows names: the socket and ICMP libraries are built-in tables, any other
// "NAME.dll" is the shared object "libNAME.so".
#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/builtin.h"

namespace platform {

namespace {

using posix::BuiltinModule;

Module AsModule(const BuiltinModule &module) { return const_cast<BuiltinModule *>(&module); }

// The built-in tables are told apart from loader handles by their addresses.
const BuiltinModule *AsBuiltin(Module module) {
    if (module == AsModule(posix::SocketModule())) return &posix::SocketModule();
    if (module == AsModule(posix::IcmpModule())) return &posix::IcmpModule();
    return nullptr;
}

Module FindBuiltin(const char *name) {
    if (strcasecmp(name, "ws2_32.dll") == 0 || strcasecmp(name, "wsock32.dll") == 0)
        return AsModule(posix::SocketModule());
    if (strcasecmp(name, "icmp.dll") == 0) return AsModule(posix::IcmpModule());
    return nullptr;
}

// "NAME.dll" (or a bare "NAME", which the Windows loader completes with ".dll") becomes
// "libNAME.so"; a name with another extension ("libc.so.6") is a shared object name already.
std::string SharedObjectName(const char *name) {
    size_t length = std::strlen(name);
    const char *slash = std::strrchr(name, '/');
    const char *dot = std::strrchr(slash ? slash + 1 : name, '.');
    if (length > 4 && strcasecmp(name + length - 4, ".dll") == 0)
        return "lib" + std::string(name, length - 4) + ".so";
    if (!dot) return "lib" + std::string(name) + ".so";
    return name;
}

// Windows compares module names without regard to case; shared object names are mostly lower
// case, so the lowered name is tried after the name as given.
Module OpenSharedObject(const char *name, int flags) {
    if (!*name) return nullptr;
    std::string file = SharedObjectName(name);
    if (void *handle = dlopen(file.c_str(), flags)) return handle;
    std::string lowered = file;
    for (char &c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lowered == file) return nullptr;
    return dlopen(lowered.c_str(), flags);
}

}  // namespace

Module LoadModule(const char *name) {
    if (!name) return nullptr;
    if (Module builtin = FindBuiltin(name)) return builtin;
    return OpenSharedObject(name, RTLD_NOW | RTLD_LOCAL);
}

Module FindLoadedModule(const char *name) {
    if (!name) return nullptr;
    if (Module builtin = FindBuiltin(name)) return builtin;
    // Like the system's module lookup this takes no reference: the one that RTLD_NOLOAD adds is
    // given back at once, the module stays loaded by whoever loaded it.
    Module module = OpenSharedObject(name, RTLD_NOW | RTLD_NOLOAD);
    if (module) dlclose(module);
    return module;
}

void *FindFunction(Module module, const char *name) {
    if (!module || !name) return nullptr;
    if (const BuiltinModule *builtin = AsBuiltin(module)) {
        for (size_t i = 0; i < builtin->count; ++i)
            if (std::strcmp(builtin->functions[i].name, name) == 0) return builtin->functions[i].address;
        return nullptr;
    }
    return dlsym(module, name);
}

void FreeModule(Module module) {
    if (!module || AsBuiltin(module)) return;
    dlclose(module);
}

}  // namespace platform
