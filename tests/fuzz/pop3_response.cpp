// The POP3 response reader over the socket table: responses are read one after another until one
// fails, with a status-line or a message terminator as the input's first byte chooses, the stream
// cut into the input's receive sizes. Each result must be what the stream itself says: the bytes
// up to the first terminator (a "-ERR" response up to its line's end), nothing taken past them,
// the block holding exactly those bytes.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "inetcall.h"
#include "mail/pop3.h"
#include "socket_module.h"

extern "C" FUZZ_REFERENCE int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string_view terminator = data[0] & 1 ? "\r\n.\r\n" : "\r\n";
    ++data, --size;
    fuzz::Delivery d = fuzz::TakeDelivery(data, size);
    ws::Socket s = fuzz::Connect(d);
    for (;;) {
        size_t before = fuzz::Consumed();
        std::string_view rest = d.stream.substr(before);
        bool refusal = rest.starts_with("-ERR");
        size_t end = rest.find(refusal ? std::string_view("\r\n") : terminator);
        char *response = reinterpret_cast<char *>(&d);  // must become null on failure
        size_t length = 0;
        int result = Pop3ReadResponse(s, terminator.data(), &response, &length);
        size_t consumed = fuzz::Consumed() - before;
        if (end == std::string_view::npos) {
            fuzz::Check(result == (d.closeAtEnd ? InetErrSocket : InetErrTimeout),
                        "a stream without a terminator ends in a closed connection or the time-out");
            fuzz::Check(!response, "a failed read leaves no block");
            return 0;
        }
        end += refusal ? 2 : terminator.size();
        fuzz::Check(consumed == end, "a response takes the bytes up to its terminator and no more");
        if (refusal) {
            fuzz::Check(result == InetErrPop3Server && !response, "a -ERR response is the server's refusal");
            continue;
        }
        fuzz::Check(result == InetSuccess && response, "a terminated response is read");
        fuzz::Check(length == end && std::memcmp(response, rest.data(), end) == 0 && response[end] == '\0',
                    "the block holds exactly the response's bytes, ended");
        std::free(response);
    }
}
