// The wipe of secrets and the text that holds one.
#include "core/secret.h"

#include <cstring>
#include <new>

void WipeMemory(void *block, size_t size) {
    if (!block || size == 0) return;
    std::memset(block, 0, size);
    // The block escapes into an asm statement that may read all memory: the zeros must be there.
    __asm__ __volatile__("" : : "r"(block) : "memory");
}

void SecretText::Release() {
    if (!block_) return;
    WipeMemory(block_, size_ + 1);
    ::operator delete(block_);
    block_ = nullptr;
    size_ = 0;
}

bool SecretText::Allocate(size_t size) {
    Release();
    if (size == static_cast<size_t>(-1)) return false;
    block_ = static_cast<char *>(::operator new(size + 1, std::nothrow));
    if (!block_) return false;
    size_ = size;
    block_[size] = '\0';
    return true;
}

bool SecretText::Join(std::initializer_list<std::string_view> pieces) {
    size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    if (!Allocate(total)) return false;
    char *at = block_;
    for (std::string_view piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }
    return true;
}
