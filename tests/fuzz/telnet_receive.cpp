// The Telnet receive engine over the socket table. The input chooses a buffer size (none, or
// exactly that many bytes on the heap), a limit, a pattern and the receive sizes; calls follow one
// another until one fails. Each call is compared with a model that walks the stream one byte at a
// time through the command table: the result, the data stored (a zero byte as a line feed, the
// NUL after it when it fits), the count, the bytes taken off the connection, and the answers sent,
// which must be exactly one refusal per offer or request received, in order.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "inetcall.h"
#include "socket_module.h"
#include "telnet/receive.h"

namespace {

constexpr unsigned char kIac = 255, kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr int kTimeoutMs = 100000;

struct Expected {
    int result;
    std::string data;  // as stored: zero bytes as line feeds
    size_t taken = 0;
    std::string answers;
};

// One call of the engine by the command table, from the start of rest.
FUZZ_REFERENCE Expected Model(std::string_view rest, bool closes, size_t limit, const std::string &pattern) {
    Expected e{InetSuccess, {}, 0, {}};
    enum { Data, Command, Option } state = Data;
    unsigned char verb = 0;
    std::string window;  // the call's data bytes as received
    while (e.taken < rest.size()) {
        unsigned char byte = static_cast<unsigned char>(rest[e.taken++]);
        if (state == Data && byte == kIac) {
            state = Command;
            continue;
        }
        if (state == Command) {
            state = Data;
            if (byte >= kWill && byte <= kDont) verb = byte, state = Option;
            if (byte != kIac) continue;
        } else if (state == Option) {
            if (byte == kIac) {
                state = Command;
                continue;
            }
            state = Data;
            if (verb == kWill) e.answers += std::string{char(kIac), char(kDont), char(byte)};
            if (verb == kDo) e.answers += std::string{char(kIac), char(kWont), char(byte)};
            continue;
        }
        e.data += byte ? char(byte) : '\n';
        window += char(byte);
        if (!pattern.empty() && window.size() >= pattern.size() &&
            window.compare(window.size() - pattern.size(), pattern.size(), pattern) == 0)
            return e;
        if (limit != 0 && e.data.size() == limit) return e;
    }
    e.result = closes ? InetErrSocket : InetErrTimeout;
    return e;
}

}  // namespace

extern "C" FUZZ_REFERENCE int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    size_t bufferSize = data[0];          // 0: no buffer
    size_t limit = data[1];               // reduced below to what the buffer holds
    size_t patternLength = data[2] % 6;   // 0: no pattern
    data += 3, size -= 3;
    if (patternLength > size) patternLength = size;
    std::string pattern(reinterpret_cast<const char *>(data), patternLength);
    pattern = pattern.substr(0, pattern.find('\0'));
    data += patternLength, size -= patternLength;
    if (bufferSize) limit = limit % bufferSize + 1;
    else if (!pattern.empty()) limit = 0;
    fuzz::Delivery d = fuzz::TakeDelivery(data, size);
    // Without a pattern or a limit only the time-out ends a call: one must run.
    int timeoutMs = (limit == 0 && pattern.empty()) || !d.closeAtEnd ? kTimeoutMs : -1;

    ws::Socket s = fuzz::Connect(d);
    for (;;) {
        size_t before = fuzz::Consumed(), sentBefore = fuzz::Sent().size();
        Expected want = Model(d.stream.substr(before), d.closeAtEnd, limit, pattern);
        std::unique_ptr<char[]> buffer(bufferSize ? new char[bufferSize] : nullptr);
        if (bufferSize) std::memset(buffer.get(), 'X', bufferSize);
        size_t count = 12345;
        int result = TelnetReceive(s, buffer.get(), bufferSize, limit, pattern.empty() ? nullptr : pattern.c_str(),
                                   timeoutMs, &count);
        fuzz::Check(result == want.result, "the result is the command table's");
        fuzz::Check(count == want.data.size(), "the count is the data bytes of the call");
        fuzz::Check(fuzz::Consumed() - before == want.taken, "the call takes nothing past the byte that ends it");
        fuzz::Check(fuzz::Sent().substr(sentBefore) == want.answers, "exactly the refusals are sent");
        if (bufferSize) {
            fuzz::Check(std::string_view(buffer.get(), count) == want.data, "the buffer holds the data bytes");
            if (count < bufferSize) fuzz::Check(buffer[count] == '\0', "a NUL follows the data when it fits");
        }
        if (result != InetSuccess) return 0;
    }
}
