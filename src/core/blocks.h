// Memory handed to the caller (TrackedBlocks): allocated here, registered with the host's tracker
// once the whole result is built, given back with InetFreeMemory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// A NUL-terminated copy of length bytes of text; null when memory runs out.
char *NewTrackedString(const char *text, size_t length);

// Enters one finished block into the tracker as "Memory" with its size in bytes.
void RegisterTrackedBlock(const void *block, uint64_t size);

// An array of strings being built for the caller (null when it has no entry). What is not handed
// out is freed on destruction, so a failed call leaves nothing allocated; only Register asks
// whether tracking is on.
class TrackedStringArray {
public:
    explicit TrackedStringArray(size_t count);
    ~TrackedStringArray();
    TrackedStringArray(const TrackedStringArray &) = delete;
    TrackedStringArray &operator=(const TrackedStringArray &) = delete;

    bool Allocated() const { return array_ != nullptr || count_ == 0; }
    // Copies text into entry index; false when memory runs out.
    bool Set(size_t index, const char *text, size_t length);
    // Gives up ownership: store the result in the caller's out-parameters, then call Register.
    char **HandOut();
    // Registers the strings in order, then the array, when tracking is on.
    void Register(char **array) const;

private:
    char **array_ = nullptr;
    size_t count_ = 0;
};

// A text block being handed to the caller and its length without the NUL; block may be null.
struct TrackedText {
    char *block = nullptr;
    size_t length = 0;
};

// Registers every given block (null ones are skipped) as "Memory" of length + 1 bytes, asking once
// whether tracking is on. Call it on success only, once the blocks are stored in the caller's
// out-parameters.
void RegisterTrackedTexts(std::initializer_list<TrackedText> texts);
