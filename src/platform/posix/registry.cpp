// The registry, read only: a view of a REGEDIT4 text file (the path in INETCALL_REGISTRY, else
// /etc/inetcall/registry.reg), read again for every key opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/posix/registry_text.h"

namespace platform {

namespace {

constexpr char kDefaultFile[] = "/etc/inetcall/registry.reg";
// HKEY_CLASSES_ROOT is a view of the machine's classes: both spellings name one key.
constexpr std::string_view kClasses = "hkey_local_machine\\software\\classes";

using Values = posix::RegistryValues;
using Keys = posix::RegistryKeys;

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The canonical path of root\rest, or "" for a root this view does not know.
std::string Canonical(std::string_view root, std::string_view rest) {
    std::string name = Lower(root);
    std::string path;
    if (name == "hkey_local_machine" || name == "hklm") path = "hkey_local_machine";
    else if (name == "hkey_classes_root" || name == "hkcr") path = kClasses;
    else return "";
    while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    if (!rest.empty()) path += '\\' + Lower(rest);
    return path;
}

// The canonical path of a section's "ROOT\sub\key" text.
std::string CanonicalSection(std::string_view text) {
    size_t slash = text.find('\\');
    if (slash == std::string_view::npos) return Canonical(text, {});
    return Canonical(text.substr(0, slash), text.substr(slash + 1));
}

// Creates a key with all the keys above it, as an import does.
Values &CreateKey(Keys &keys, const std::string &path) {
    for (size_t slash = path.find('\\'); slash != std::string::npos; slash = path.find('\\', slash + 1))
        keys.try_emplace(path.substr(0, slash));
    return keys[path];
}

// Deletes a key and every key below it. Paths sharing a prefix sort together; among them,
// "a b" and "a.b" are siblings of "a" and stay.
void DeleteKey(Keys &keys, const std::string &path) {
    for (auto it = keys.lower_bound(path); it != keys.end() && it->first.starts_with(path);) {
        if (it->first.size() == path.size() || it->first[path.size()] == '\\') it = keys.erase(it);
        else ++it;
    }
}

// A quoted string at the start of text with the escapes \\ and \" (other backslashes are
// literal); text is left after the closing quote. False when it is not closed.
bool TakeQuoted(std::string_view &text, std::string *out) {
    if (text.empty() || text.front() != '"') return false;
    out->clear();
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) c = text[++i];
        *out += c;
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "01,02,ff" (blanks allowed around the bytes, a trailing comma tolerated) into bytes.
bool ParseHexBytes(std::string_view text, std::string *out) {
    out->clear();
    for (text = Trim(text); !text.empty();) {
        int byte = 0;
        size_t digits = 0;
        for (; digits < text.size() && digits < 2 && HexDigit(text[digits]) >= 0; ++digits)
            byte = byte * 16 + HexDigit(text[digits]);
        if (digits == 0) return false;
        out->push_back(static_cast<char>(byte));
        text = Trim(text.substr(digits));
        if (text.empty()) break;
        if (text.front() != ',') return false;
        text = Trim(text.substr(1));
    }
    return true;
}

// "hex:" or "hex(N):" with N the value's type in hex digits.
bool IsHexType(std::string_view type) {
    if (type == "hex:") return true;
    if (type.size() < 7 || !type.starts_with("hex(") || !type.ends_with("):")) return false;
    for (char c : type.substr(4, type.size() - 6))
        if (HexDigit(c) < 0) return false;
    return true;
}

// The data of a value line after its '=': a string (stored with its NUL, as the system keeps a
// string value), dword: (4 bytes, little-endian), hex: or hex(N): bytes. False when malformed.
bool ParseData(std::string_view text, std::string *data) {
    if (!text.empty() && text.front() == '"') {
        if (!TakeQuoted(text, data) || !Trim(text).empty()) return false;
        data->push_back('\0');
        return true;
    }
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    std::string type = Lower(text.substr(0, colon + 1));
    std::string_view rest = text.substr(colon + 1);
    if (type == "dword:") {
        rest = Trim(rest);
        if (rest.empty() || rest.size() > 8) return false;
        uint32_t value = 0;
        for (char c : rest) {
            if (HexDigit(c) < 0) return false;
            value = value * 16 + static_cast<uint32_t>(HexDigit(c));
        }
        data->clear();
        for (int i = 0; i < 4; ++i) data->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return true;
    }
    return IsHexType(type) && ParseHexBytes(rest, data);
}

// Applies one value line ("@=..." or "\"Name\"=...") to the current key.
void ApplyValue(std::string_view line, Values &values) {
    std::string name;
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else if (!TakeQuoted(line, &name)) {
        return;
    }
    line = Trim(line);
    if (line.empty() || line.front() != '=') return;
    line = Trim(line.substr(1));
    std::string key = Lower(name);
    if (line == "-") {
        values.erase(key);
        return;
    }
    std::string data;
    if (ParseData(line, &data)) values[key] = std::move(data);
}

// The next line of text without its end and the blanks around it.
std::string_view NextLine(std::string_view &text) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return Trim(line);
}

// The keys a file's text makes, applied in order as an import would: later sections and values
// override earlier ones. A text without the header makes no keys.
Keys Parse(std::string_view text) {
    Keys keys;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::string_view header = NextLine(text);
    if (header != "REGEDIT4" && header != "Windows Registry Editor Version 5.00") return keys;
    Values *current = nullptr;  // null before the first section and after a deletion
    while (!text.empty()) {
        std::string line(NextLine(text));
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            std::string_view section = std::string_view(line).substr(1, line.size() - 2);
            bool remove = section.starts_with('-');
            std::string path = CanonicalSection(remove ? section.substr(1) : section);
            current = nullptr;
            if (path.empty()) continue;  // a root this view does not hold
            if (remove && section.find('\\') == std::string_view::npos) continue;  // roots stay
            if (remove) DeleteKey(keys, path);
            else current = &CreateKey(keys, path);
            continue;
        }
        if (!current || (line.front() != '@' && line.front() != '"')) continue;
        // Long hex data goes on over lines that end with a backslash.
        while (!line.empty() && line.back() == '\\' && !text.empty()) {
            line.pop_back();
            line += NextLine(text);
        }
        ApplyValue(line, *current);
    }
    return keys;
}

std::string ReadRegistryFile() {
    const char *path = std::getenv("INETCALL_REGISTRY");
    if (!path || !*path) path = kDefaultFile;
    std::string content;
    // Closed however the read ends: growing the content may throw std::bad_alloc.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path, "rb"), std::fclose);
    if (!file) return content;  // a missing file is an empty registry
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, n);
    return content;
}

// True when the key's default value names a class: it is there and does not begin with its end.
bool NamesClass(const Keys &keys, const std::string &path) {
    auto key = keys.find(path);
    if (key == keys.end()) return false;
    auto value = key->second.find("");
    return value != key->second.end() && !value->second.empty() && value->second[0] != '\0';
}

// When neither ".html" nor ".htm" names a class, the desktop's opener serves web pages.
void AddDesktopOpener(Keys &keys) {
    std::string base(kClasses);
    if (NamesClass(keys, base + "\\.html") || NamesClass(keys, base + "\\.htm")) return;
    constexpr char kClass[] = "inetcall.desktophtml";
    constexpr char kCommand[] = "xdg-open \"%1\"";
    CreateKey(keys, base + "\\.html")[""].assign(kClass, sizeof kClass);
    CreateKey(keys, base + "\\" + kClass + "\\shell\\open\\command").try_emplace("", kCommand, sizeof kCommand);
}

}  // namespace

posix::RegistryKeys posix::ParseRegistryText(std::string_view text) { return Parse(text); }

RegistryKey OpenRegistryKey(RegistryRoot root, const char *path) {
    try {
        std::string canonical =
            Canonical(root == RegistryRoot::LocalMachine ? "hkey_local_machine" : "hkey_classes_root",
                      path ? path : "");
        Keys keys = Parse(ReadRegistryFile());
        CreateKey(keys, std::string(kClasses));  // the roots are always there
        AddDesktopOpener(keys);
        auto it = keys.find(canonical);
        if (it == keys.end()) return nullptr;
        return new Values(std::move(it->second));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

bool ReadRegistryValue(RegistryKey key, const char *name, void *data, uint32_t *size) {
    if (!key || !size) return false;
    const Values &values = *static_cast<const Values *>(key);
    auto it = values.find(Lower(name ? name : ""));
    if (it == values.end()) return false;
    uint32_t room = *size;
    *size = static_cast<uint32_t>(it->second.size());
    if (!data) return true;  // a query of the size alone
    if (it->second.size() > room) return false;
    std::memcpy(data, it->second.data(), it->second.size());
    return true;
}

void CloseRegistryKey(RegistryKey key) { delete static_cast<Values *>(key); }

}  // namespace platform
