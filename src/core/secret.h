// Secrets in memory: the wipe that the compiler keeps, and the text that holds a password, a
// login's encoded form or a command line carrying one, wiped before its block goes back.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

// Overwrites size bytes at block with zeros. The compiler cannot drop it as a dead store before a
// free or the end of a scope: it must assume the bytes are read afterwards.
void WipeMemory(void *block, size_t size);

// A secret's text in a block of exactly its size (a NUL follows it), which never grows or moves,
// so no copy of it is left behind; the block is wiped before it is freed. Allocations go through
// operator new without exceptions: a failure is a false result.
class SecretText {
public:
    SecretText() = default;
    ~SecretText() { Release(); }
    SecretText(const SecretText &) = delete;
    SecretText &operator=(const SecretText &) = delete;

    // A block of size bytes (and the NUL) for the caller to fill; what the text held is wiped and
    // freed first. false when memory runs out.
    bool Allocate(size_t size);
    // The pieces one after another: false when memory runs out.
    bool Join(std::initializer_list<std::string_view> pieces);

    char *data() { return block_; }
    const char *c_str() const { return block_ ? block_ : ""; }
    size_t size() const { return size_; }
    std::string_view view() const { return {c_str(), size_}; }

private:
    void Release();
    char *block_ = nullptr;
    size_t size_ = 0;
};
