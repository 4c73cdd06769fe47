// The calling thread's error detail: a fixed buffer per thread, and InetGetErrorDetail.
#include "core/detail.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/text.h"
#include "inetcall.h"

namespace {
constexpr size_t kDetailRoom = 1024;
thread_local char detail[kDetailRoom];
}  // namespace

void SetErrorDetail(const char *format, ...) {
    // Formatted with room to spare, then cut to the fixed room the way replies are cut: never in
    // the middle of a double-byte character.
    char text[2 * kDetailRoom];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
    DbcsCopyCut(detail, sizeof detail, text);
}

void ClearErrorDetail() { detail[0] = '\0'; }

const char *ErrorDetail() { return detail; }

extern "C" INET_API int InetGetErrorDetail(char *buffer, size_t size) {
    if (!buffer || size == 0) return InetErrInvalidParameter;
    DbcsCopyCut(buffer, size, detail);
    return static_cast<int>(std::strlen(detail));
}

const char *SystemReason(const char *otherwise) { return errno ? std::strerror(errno) : otherwise; }
