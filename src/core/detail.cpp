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

// Formatted with room to spare, then cut to the fixed room the way replies are cut: never in the
// middle of a double-byte character. below, when given, follows the text after ": ".
void Format(const char *below, const char *format, va_list args) {
    char text[3 * kDetailRoom];
    if (std::vsnprintf(text, 2 * kDetailRoom, format, args) < 0) text[0] = '\0';
    size_t length = std::strlen(text);
    if (below && *below) std::snprintf(text + length, sizeof text - length, ": %s", below);
    DbcsCopyCut(detail, sizeof detail, text);
}

}  // namespace

void SetErrorDetail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Format(nullptr, format, args);
    va_end(args);
}

void PrefixErrorDetail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Format(detail, format, args);  // read whole before the detail is written
    va_end(args);
}

void ClearErrorDetail() { detail[0] = '\0'; }

const char *ErrorDetail() { return detail; }

extern "C" INET_API int InetGetErrorDetail(char *buffer, size_t size) {
    if (!buffer || size == 0) return InetErrInvalidParameter;
    DbcsCopyCut(buffer, size, detail);
    return static_cast<int>(std::strlen(detail));
}

const char *SystemReason(const char *otherwise) { return errno ? std::strerror(errno) : otherwise; }
