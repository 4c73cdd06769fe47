// The calling thread's error detail: one fixed buffer per thread.
#include "core/detail.h"

#include <cstdarg>
#include <cstdio>

namespace {
thread_local char t_detail[512];
}  // namespace

void SetErrorDetail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(t_detail, sizeof t_detail, format, args);
    va_end(args);
}

void ClearErrorDetail() { t_detail[0] = '\0'; }

const char *ErrorDetail() { return t_detail; }
