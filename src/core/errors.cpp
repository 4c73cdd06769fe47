// Result codes to their fixed messages.
#include "inetcall.h"

namespace {
// Indexed by the negated result code, so the order must follow the enum in inetcall.h: entry 25,
// for InetErrTelnetTimeoutNoMatch (-25), is one string written as two joined literals. A new code
// needs its message at the matching position.
constexpr const char *kMessages[] = {
    "Success",
    "Invalid parameter",
    "Out of memory",
    "Operation timed out",
    "System socket error",
    "Maximum number of connections already open",
    "A file operation failed",
    "Error in sending mail",
    "Invalid FTP handle",
    "Cannot connect to FTP server",
    "Lost connection to FTP server",
    "FTP Command failed; try using InetFTPSetPassiveMode",
    "FTP server error",
    "A file error occurred in an FTP function",
    "Not authorized to access FTP server with given user id and password",
    "No free ports available to establish data connection",
    "FTP buffer is empty",
    "Could not find or launch the default web browser",
    "Failed to load library DLL",
    "Failed to find required function in library DLL",
    "Failed to create necessary lock object",
    "Invalid telnet handle",
    "Cannot connect to telnet server",
    "Maximum number of telnet connections already open",
    "Operation timed out; no data was read from the telnet connection",
    ("Operation timed out; data was successfully read from the telnet connection but string to match "
     "was not found"),
    "Failed to load icmp.dll for ping operation",
    "Failed to find required function in icmp.dll for ping operation",
    "ICMP function failed during ping operation",
    "POP3 server returned error; check your input",
    "Failed to parse POP3 data",
    "Host not found",
    "Function not supported on this platform",
    "This function cannot be called from FTP command data callback",
    "This function cannot be called outside FTP command data callback",
    "TLS is not available on this system",
    "The server does not offer TLS",
    "The TLS handshake failed",
    "The server's certificate is not trusted",
    "The server's certificate does not carry the server's name",
    "The server's certificate has expired or is not yet valid",
    "The CA file cannot be read",
    "The server refused the login",
    "Cancelled by the caller",
};
// The cast makes the count signed before it is negated. With 44 messages this gives -44 + 1 = -43,
// the code of the last entry.
constexpr int kLowest = -static_cast<int>(sizeof kMessages / sizeof kMessages[0]) + 1;
// Stops the build when a message is added or dropped without its code. It compares only the count,
// so two swapped messages would still compile.
static_assert(kLowest == InetErrCancelled);
}  // namespace

// The result points to a constant string, so the caller must not free it.
extern "C" INET_API const char *InetGetErrorMessage(int code) {
    // Positive values count as unknown here, although calls may return them as success. Checking
    // the range before negating also keeps INT_MIN from overflowing.
    if (code > 0 || code < kLowest) return "Unknown error code";
    return kMessages[-code];
}
