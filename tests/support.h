// Shared pieces of the unit tests: the recording host module and overrides of the system table.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/system.h"
#include "fixtures/recorder.h"
#include "inetcall.h"

// The value of an environment variable, "" when it is not set (the real servers' settings).
inline std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// True inside the test network namespace (tests/run-in-netns.sh): its hosts file names the test
// hosts, and its loopback ports are free.
inline bool InTestNetwork() { return std::getenv("INETCALL_NETNS") != nullptr; }

// The calling thread's error detail, "" when it has none.
inline std::string Detail() {
    char text[2048];
    InetGetErrorDetail(text, sizeof text);
    return text;
}

// An options block of this version: the TLS mode and the port, every other field at its default.
inline InetOptions TlsOptions(int tls = InetTlsNone, int port = 0) {
    InetOptions options{};
    options.size = sizeof options;
    options.tls = tls;
    options.port = port;
    return options;
}

namespace test {

// The recording host module, loaded into the process; Bind() makes it the library's tracker.
class Recorder {
public:
    static Recorder &Get();
    void Bind();            // binds the library's hooks to the loaded module, as a load does
    void Enable(bool on);
    void Clear();
    std::vector<RecordedResource> Entries() const;

private:
    Recorder();
    RecorderSetEnabledFn setEnabled_ = nullptr;
    RecorderCountFn count_ = nullptr;
    RecorderGetFn get_ = nullptr;
    RecorderClearFn clear_ = nullptr;
};

// Overrides entries of the system table for a test; on destruction the real services come back and
// the socket and ICMP tables are bound again from them.
class SystemOverride {
public:
    SystemOverride();
    ~SystemOverride();
    SystemOverride(const SystemOverride &) = delete;
    SystemOverride &operator=(const SystemOverride &) = delete;
    SystemTable &table() { return InetSystem; }
};

// A numeric reply of exactly size bytes with its CR LFs: "CODE xxx...\r\n", or with multiLine
// "CODE-xxx...\r\nCODE ok\r\n".
inline std::string NumericReplyOfSize(int code, size_t size, bool multiLine) {
    const std::string number = std::to_string(code), last = multiLine ? number + " ok\r\n" : "";
    return number + (multiLine ? "-" : " ") + std::string(size - number.size() - 3 - last.size(), 'x') + "\r\n" + last;
}

std::string BinaryPath(const std::string &name);  // a file built next to the tests
// A loopback port that no socket holds: one the system handed out a moment ago and took back.
// Tests that bind a local port of their own choose it so, never a fixed number.
uint16_t FreeLocalPort();

}  // namespace test
