// The posix registry view's REGEDIT4 reader: any text gives a well-formed tree (canonical lowercase
// paths under the machine root, every key's parents present), and writing the keys that hold
// values back out as REGEDIT4 and reading that again gives the same keys and values.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/posix/registry_text.h"
#include "socket_module.h"

namespace {

using platform::posix::RegistryKeys;

FUZZ_REFERENCE bool HasUpper(std::string_view text) {
    for (char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// A REGEDIT4 name: backslashes and quotes escaped.
FUZZ_REFERENCE std::string Quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

FUZZ_REFERENCE std::string WriteKeysWithValues(const RegistryKeys &keys) {
    std::string text = "REGEDIT4\n";
    for (const auto &[path, values] : keys) {
        if (values.empty()) continue;
        text += "\n[" + path + "]\n";
        for (const auto &[name, data] : values) {
            text += name.empty() ? std::string("@") : Quoted(name);
            text += "=hex:";
            for (size_t i = 0; i < data.size(); ++i) {
                char byte[4];
                std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", static_cast<unsigned char>(data[i]));
                text += byte;
            }
            text += '\n';
        }
    }
    return text;
}

FUZZ_REFERENCE RegistryKeys KeysWithValues(RegistryKeys keys) {
    std::erase_if(keys, [](const auto &entry) { return entry.second.empty(); });
    return keys;
}

}  // namespace

extern "C" FUZZ_REFERENCE int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    RegistryKeys keys = platform::posix::ParseRegistryText(std::string_view(reinterpret_cast<const char *>(data), size));
    constexpr std::string_view kRoot = "hkey_local_machine";
    for (const auto &[path, values] : keys) {
        fuzz::Check(path.starts_with(kRoot) && (path.size() == kRoot.size() || path[kRoot.size()] == '\\'),
                    "every key is under the machine root");
        fuzz::Check(!HasUpper(path), "key paths are lowercase");
        // Each key's parent exists, so by induction every ancestor does.
        if (size_t slash = path.rfind('\\'); slash != std::string::npos)
            fuzz::Check(keys.count(path.substr(0, slash)) == 1, "every key's parents exist");
        for (const auto &entry : values) fuzz::Check(!HasUpper(entry.first), "value names are lowercase");
    }
    RegistryKeys again = platform::posix::ParseRegistryText(WriteKeysWithValues(keys));
    fuzz::Check(KeysWithValues(again) == KeysWithValues(keys), "written out and read again, the keys are the same");
    return 0;
}
