// The reply reader over the socket table: every reply of the stream is read in turn, once with the
// stream cut into the input's receive sizes and a caller's buffer of the input's size, once in one
// piece; the results must not depend on the cuts, and no reply may take a byte past its final line.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inetcall.h"
#include "net/connection.h"
#include "socket_module.h"

namespace {

constexpr int kTimeoutMs = 5000;

struct Outcome {
    int code;
    size_t consumed;  // bytes taken off the connection by this call
    std::string text;
};

// Reads replies until one fails; textSize 0 passes no text buffer, kRoomForAll one that holds the
// rest of the stream.
constexpr size_t kRoomForAll = ~size_t(0);
FUZZ_REFERENCE std::vector<Outcome> ReadAll(const fuzz::Delivery &d, size_t textSize) {
    const bool roomForAll = textSize == kRoomForAll;
    std::vector<Outcome> outcomes;
    ws::Socket s = fuzz::Connect(d);
    for (;;) {
        size_t before = fuzz::Consumed();
        if (roomForAll) textSize = d.stream.size() - before + 1;
        // Exactly the caller's size on the heap, so a write past it is caught.
        std::unique_ptr<char[]> text(textSize ? new char[textSize] : nullptr);
        if (textSize) std::memset(text.get(), 'X', textSize);
        int code = ReadReply(s, kTimeoutMs, text.get(), textSize);
        size_t consumed = fuzz::Consumed() - before;
        if (code <= 0) {
            fuzz::Check(code == InetErrSocket || code == InetErrTimeout || code == InetErrOutOfMemory,
                        "a failed read gives a library error");
            outcomes.push_back({code, consumed, {}});
            return outcomes;
        }
        fuzz::Check(consumed > 0, "a reply takes bytes off the connection");
        const char *taken = d.stream.data() + before;
        fuzz::Check(taken[consumed - 1] == '\n', "a reply ends with its final line");
        std::string copy;
        if (textSize) {
            fuzz::Check(std::memchr(text.get(), '\0', textSize) != nullptr, "the text is ended inside the buffer");
            copy = text.get();
            fuzz::Check(copy.size() <= consumed && std::memcmp(copy.data(), taken, copy.size()) == 0,
                        "the text is the start of the reply's bytes");
        }
        outcomes.push_back({code, consumed, copy});
    }
}

}  // namespace

extern "C" FUZZ_REFERENCE int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t textSize = size ? data[0] : 0;
    if (size) ++data, --size;
    fuzz::Delivery cut = fuzz::TakeDelivery(data, size);
    fuzz::Delivery whole = cut;
    whole.cuts.clear();

    std::vector<Outcome> pieces = ReadAll(cut, textSize);
    std::vector<Outcome> reference = ReadAll(whole, kRoomForAll);
    fuzz::Check(pieces.size() == reference.size(), "the cuts do not change the number of replies");
    for (size_t i = 0; i < pieces.size(); ++i) {
        fuzz::Check(pieces[i].code == reference[i].code, "the cuts do not change a result");
        fuzz::Check(pieces[i].consumed == reference[i].consumed, "the cuts do not change what a reply takes");
        fuzz::Check(reference[i].text.compare(0, pieces[i].text.size(), pieces[i].text) == 0,
                    "a short buffer holds the start of the text");
        if (pieces[i].code > 0 && textSize > 0)
            fuzz::Check(pieces[i].text.size() + 2 >= std::min(reference[i].text.size() + 1, textSize),
                        "a short buffer is filled up to its last byte or the pair that would end it");
    }
    return 0;
}
