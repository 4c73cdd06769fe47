/*
 * Holds the file helpers that need no system-specific calls: reading a file whole, removing it,
 * and polling until another program has written it.
 */
#include <cstdio>
#include <thread>

#include "kit/host.h"

namespace kit {

bool ReadFile(const std::string &path, std::string *content) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    content->clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content->append(buffer, n);
    std::fclose(file);
    return true;
}

void RemoveFile(const std::string &path) { std::remove(path.c_str()); }

bool WaitForFile(const std::string &path, std::string *content, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // The last byte must be a line feed, so a record caught half written is read afresh 20 ms
        // later.
        if (ReadFile(path, content) && !content->empty() && content->back() == '\n') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace kit
