// The text behind the calling thread's last failed call (InetGetErrorDetail): the command and the
// server's reply, the TLS provider's reason, the system error. Secrets never go in here.
#pragma once

#include <cstddef>

// Replaces the calling thread's detail (printf-style; cut to its fixed room).
void SetErrorDetail(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Puts a cause before the detail that the failing step below set: "cause: detail" (printf-style
// cause), the cause alone when that step left none.
void PrefixErrorDetail(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Forgets it (RunExport starts every export so).
void ClearErrorDetail();
// The detail as it stands ("" when none).
const char *ErrorDetail();
// The system's words for the error of the last C library call (errno); otherwise when it set none.
const char *SystemReason(const char *otherwise = "the system gave no reason");
