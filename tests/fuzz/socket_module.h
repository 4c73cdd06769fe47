// The fuzzing module: a stand-in for "ws2_32.dll", bound through the module-loader seam, with one
// connection whose received bytes come from the fuzz input, cut into receive sizes that the input
// also chooses, and a clock that moves only when a wait would block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wsock_abi.h"

// Marks a target's reference code: left out of the coverage the fuzzer steers by, so that only
// the library's own branches count as new behaviour, and run without the cost of tracing them.
#define FUZZ_REFERENCE __attribute__((no_sanitize("coverage")))

namespace fuzz {

// What the peer sends: the stream arrives in segments whose sizes cycle through cuts (each
// 1..256; none: the whole stream at once), then the peer closes or falls silent.
struct Delivery {
    std::string_view stream;
    std::vector<size_t> cuts;
    bool closeAtEnd = true;
    uint32_t startTick = 0;
};

// Takes a delivery's header off the front of the input: a flags byte (bit 0: the peer closes at
// the end; bit 1: the tick counter starts just before its wrap), a count byte (mod 8) and that many
// cut sizes; the rest of the input is the stream.
Delivery TakeDelivery(const uint8_t *&data, size_t &size);

// Binds the socket table to the fuzzing module (once) and opens a connection that delivers d.
// The stream must outlive the connection.
ws::Socket Connect(const Delivery &d);

// Of the current connection: the bytes taken off it (peeks take nothing) and the bytes sent on it.
size_t Consumed();
const std::string &Sent();

// Aborts with the message when the condition does not hold: a finding of the fuzzer.
void Check(bool condition, const char *what);

}  // namespace fuzz
