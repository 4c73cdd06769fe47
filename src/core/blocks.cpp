#include "core/blocks.h"

#include <cstdlib>
#include <cstring>

#include "core/hooks.h"
#include "core/library.h"
#include "core/system.h"

char *NewTrackedString(const char *text, size_t length) {
    char *block = static_cast<char *>(AllocateBlock(length + 1));
    if (!block) return nullptr;
    std::memcpy(block, text, length);
    block[length] = '\0';
    return block;
}

namespace {
// The address goes in as a number: "%p" is the system's own text (glibc writes "0x..." itself and
// "(nil)" for null), and the description reads the same on every target: "0x" and 16 upper-case
// hex digits, as the Windows runtime writes a pointer.
void Acquire(const void *block, uint64_t size, const char *ending) {
    ResourceAcquire(const_cast<void *>(block), "Memory", "Block 0x%016llX of %llu byte%s",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)),
                    static_cast<unsigned long long>(size), ending);
}
}  // namespace

void RegisterTrackedBlock(const void *block, uint64_t size) { Acquire(block, size, size == 1 ? "" : "s"); }

TrackedStringArray::TrackedStringArray(size_t count) : count_(count) {
    if (count == 0) return;  // an empty result is a null array
    array_ = static_cast<char **>(AllocateBlock(count * sizeof(char *)));
    if (array_) std::memset(array_, 0, count * sizeof(char *));
}

TrackedStringArray::~TrackedStringArray() {
    if (!array_) return;
    for (size_t i = 0; i < count_; ++i) std::free(array_[i]);
    std::free(array_);
}

bool TrackedStringArray::Set(size_t index, const char *text, size_t length) {
    array_[index] = NewTrackedString(text, length);
    return array_[index] != nullptr;
}

char **TrackedStringArray::HandOut() {
    char **array = array_;
    array_ = nullptr;
    return array;
}

void TrackedStringArray::Register(char **array) const {
    // Asked once, with the result already stored, so a failed call never asks.
    if (!ResourceIsEnabled()) return;
    for (size_t i = 0; i < count_; ++i) RegisterTrackedBlock(array[i], std::strlen(array[i]) + 1);
    // An array is always counted in bytes with the plural ending, also when it is empty.
    Acquire(array, count_ * sizeof(char *), "s");
}

extern "C" INET_API int InetFreeMemory(void *block) {
    return RunLockedExport([&]() -> int {
        // Released after the free: the tracker takes the address only as the block's identity.
        std::free(block);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
        ResourceRelease(block);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        return InetSuccess;
    });
}

void RegisterTrackedTexts(std::initializer_list<TrackedText> texts) {
    if (!ResourceIsEnabled()) return;
    for (const TrackedText &text : texts)
        if (text.block) RegisterTrackedBlock(text.block, text.length + 1);
}
