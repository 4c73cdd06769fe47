// The REGEDIT4 text behind the posix registry view, parsed into keys and values.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace platform::posix {

// A key's values by lowercase name ("" is the default value), each as its stored bytes.
using RegistryValues = std::map<std::string, std::string>;
// Every key by its canonical path: lowercase, root spelled out, classes under the machine key.
using RegistryKeys = std::map<std::string, RegistryValues>;

// The keys a file's text makes, applied in order as an import would: later sections and values
// override earlier ones. A text without the header makes no keys. Throws std::bad_alloc.
RegistryKeys ParseRegistryText(std::string_view text);

}  // namespace platform::posix
