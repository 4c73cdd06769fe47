#include "util/browser.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/library.h"
#include "core/system.h"
#include "core/text.h"
#include "platform/platform.h"

namespace {
constexpr char kCommandSuffix[] = "\\shell\\open\\command";
constexpr size_t kMaxClassName = kRegistryValueSize - sizeof kCommandSuffix;  // 492

// The default value of a HKEY_CLASSES_ROOT key into value (kRegistryValueSize bytes); false when
// the key or value is missing, does not fit with its NUL, or is empty.
bool ReadClassesValue(const char *path, char *value) {
    platform::RegistryKey key = platform::OpenRegistryKey(platform::RegistryRoot::ClassesRoot, path);
    if (!key) return false;
    uint32_t size = kRegistryValueSize;
    bool found = platform::ReadRegistryValue(key, nullptr, value, &size);
    platform::CloseRegistryKey(key);
    if (!found || size > kRegistryValueSize) return false;
    // A value stored without its terminating NUL is ended here, unless it fills the whole buffer.
    if (!std::memchr(value, '\0', size)) {
        if (size == kRegistryValueSize) return false;
        value[size] = '\0';
    }
    return value[0] != '\0';
}

bool HasControlByte(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return true;
    return false;
}
}  // namespace

void ReadBrowserCommand(char *command) {
    command[0] = '\0';
    char key[kRegistryValueSize];
    if (!ReadClassesValue(".html", key) && !ReadClassesValue(".htm", key)) return;
    if (std::strlen(key) > kMaxClassName) return;
    std::strcat(key, kCommandSuffix);
    char value[kRegistryValueSize];
    if (ReadClassesValue(key, value)) std::strcpy(command, value);
}

int CutCommandToProgram(char *command) {
    size_t skip = 0;
    while (IsCSpace(command[skip])) ++skip;
    if (!command[skip]) return 0;
    std::memmove(command, command + skip, std::strlen(command + skip) + 1);

    bool quoted = false;
    for (char *p = command; *p;) {
        if (!quoted && (*p == ' ' || *p == '\t')) {
            *p = '\0';
            return 1;
        }
        if (*p == '"') quoted = !quoted;
        p += DbcsCharLength(p);
    }
    return quoted ? 0 : 1;
}

namespace {
// Bytes in the character at p as the program's own command-line split counts them: it pairs a lead
// byte with whatever byte follows it (a quote or a blank too), unlike the text scans, so the
// quoting must count the same way.
size_t CommandLineCharLength(const char *p) {
    return platform::IsLeadByte(static_cast<unsigned char>(*p)) && p[1] ? 2 : 1;
}
}  // namespace

bool EndsInLoneLeadByte(const char *text) {
    const char *last = text;
    for (const char *p = text; *p; p += CommandLineCharLength(p)) last = p;
    return *last && CommandLineCharLength(last) == 1 && platform::IsLeadByte(static_cast<unsigned char>(*last));
}

size_t QuotedArgumentRoom(const char *text) { return 2 * std::strlen(text) + 3; }

char *WriteQuotedArgument(char *out, const char *text) {
    *out++ = '"';
    size_t backslashes = 0;
    for (const char *p = text;;) {
        if (*p == '\\') {
            ++backslashes;
            ++p;
            continue;
        }
        // Backslashes are literal unless a quote follows them: before the closing quote and before
        // a quote of the text they are doubled, and the text's quote gets one more.
        size_t run = *p == '\0' ? backslashes * 2 : *p == '"' ? backslashes * 2 + 1 : backslashes;
        std::memset(out, '\\', run);
        out += run;
        backslashes = 0;
        if (*p == '\0') break;
        // A double-byte character goes whole: its trail byte may look like a backslash.
        for (size_t n = CommandLineCharLength(p); n > 0; --n) *out++ = *p++;
    }
    *out++ = '"';
    *out = '\0';
    return out;
}

extern "C" INET_API int InetLaunchDefaultWebBrowser(const char *url) {
    return RunExport([&]() -> int {
        // An address is handed over as exactly one argument: control bytes could split or end it,
        // and a lead byte at its end would take the closing quote with it.
        if (url && (HasControlByte(url) || EndsInLoneLeadByte(url))) return InetErrBrowserLaunch;
        char command[kRegistryValueSize];
        ReadBrowserCommand(command);
        if (!command[0] || !CutCommandToProgram(command)) return InetErrBrowserLaunch;
        size_t programLength = std::strlen(command);
        // Every failure is a failed launch, running out of memory for the command line included.
        std::unique_ptr<char, decltype(&std::free)> line(
            static_cast<char *>(AllocateBlock(programLength + 1 + (url ? QuotedArgumentRoom(url) : 0))), std::free);
        if (!line) return InetErrBrowserLaunch;
        char *end = line.get() + programLength;
        std::memcpy(line.get(), command, programLength + 1);
        if (url) {
            *end++ = ' ';
            WriteQuotedArgument(end, url);
        }
        return platform::StartProcess(line.get()) ? InetSuccess : InetErrBrowserLaunch;
    });
}
