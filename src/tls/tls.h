// The TLS stream below the protocols: one provider per target (OpenSSL on Linux, Schannel on
// Windows, bound at run time), each in a file of its own that fills a table of functions
// (tls/provider.h); these calls go through it. A stream runs over
// a connected, non-blocking socket that the caller keeps owning; its calls behave like the socket
// calls they stand in for, so that the one readiness wait and the reply readers stay as they are.
#pragma once

#include <cstddef>

#include "platform/wsock_abi.h"
#include "socket/wait.h"

struct TlsStream;

struct TlsSettings {
    const char *caFile = nullptr;      // PEM or DER bundle; null: the system's store
    const char *serverName = nullptr;  // the name (or IP literal) the certificate must carry; SNI
    bool verify = true;                // false only for the caller's unsafe flag
    // A data connection resumes the session of this stream (its control connection) and shares
    // its settings; null: none. Under TLS 1.3 the server sends the session ticket after the
    // handshake, and the control stream takes it in with the records it reads (TlsRecv, peeks
    // included): resume only from a stream that has read a reply since its handshake (FTP: the
    // PBSZ reply), which the server sends after the ticket. A stream without a session yet is
    // not an error: the new stream then makes a full handshake.
    const TlsStream *resume = nullptr;
};

// True when the provider can be used (the Windows libraries found and bound).
bool TlsAvailable();

// Before an open that asks for TLS (mode not InetTlsNone) connects: the provider can be used, and
// the CA file, when one is named, can be read and holds a certificate. 0, or InetErrTlsUnavailable
// or InetErrCaFile with the reason (the path and the system's words) in the error detail. The one
// check of every extension open, so that nothing goes on the wire for a call that cannot succeed.
int TlsReadyToConnect(int mode, const char *caFile);

// Runs the client handshake over s, the whole of it within timeoutMs, waiting only through
// WaitForSocket, and verifies the peer as settings say. 0 with the new stream in *stream, or InetErrTlsUnavailable,
// InetErrTlsHandshake, InetErrCertUntrusted, InetErrCertNameMismatch, InetErrCertExpired,
// InetErrCaFile, InetErrTimeout, InetErrSocket, InetErrOutOfMemory, or InetErrInvalidParameter
// when verification is on without a serverName; the reason goes to the calling thread's error
// detail.
int TlsHandshake(ws::Socket s, const TlsSettings &settings, int timeoutMs, TlsStream **stream);

// As recv on a non-blocking socket: the bytes read (>0), 0 when the stream has ended, -1 when it
// would block (TlsWaitsFor then says which readiness to wait for) or failed (TlsFailed tells).
// peek leaves the bytes to be read again. A TCP close without the peer's close_notify also ends
// the stream with 0: TlsClosedCleanly tells the two apart (only a clean end proves the data whole).
int TlsRecv(TlsStream *stream, char *buffer, int length, bool peek);
// As send on a non-blocking socket: the bytes taken (>0) or -1 (would block, or failed).
int TlsSend(TlsStream *stream, const char *data, int length);

// After a -1: true when it was a failure rather than a would-block.
bool TlsFailed(const TlsStream *stream);
// After a would-block: the readiness the provider waits for (a read may need to write, and so on).
Readiness TlsWaitsFor(const TlsStream *stream);
// Decrypted bytes are held that a TlsRecv returns without touching the socket.
bool TlsBuffered(const TlsStream *stream);
// The stream ended with the peer's close_notify (not merely a closed TCP connection).
bool TlsClosedCleanly(const TlsStream *stream);
// The handshake resumed the session of settings.resume (no full handshake was made).
bool TlsResumed(const TlsStream *stream);

// For traces: "TLSv1.3 TLS_AES_256_GCM_SHA384, subject CN=localhost" or similar, into text.
void TlsDescribe(const TlsStream *stream, char *text, size_t size);

// Sends close_notify and awaits the peer's for at most boundMs; then frees the stream. The socket
// stays open (its owner closes it). Null is ignored.
void TlsClose(TlsStream *stream, int boundMs);
// Frees the stream without a word on the wire (a broken connection). Null is ignored.
void TlsFree(TlsStream *stream);

// ---- shared by the providers (tls/common.cpp) ----

// The least protocol version accepted, as the wire writes it: TLS 1.2.
constexpr int kTlsLeastVersion = 0x0303;
// "TLS 1.2", "SSL 3.0" and so on for a version as the wire writes it; another into scratch.
const char *TlsVersionName(int version, char *scratch, size_t size);
// The version that a server's hello chose, from the handshake bytes that start with its message
// type; 0 when they are not a whole enough server hello. Under TLS 1.3 the hello says TLS 1.2 and
// the version goes in an extension: the check is the one of the versions below TLS 1.2.
int ServerHelloVersion(const unsigned char *message, size_t length);
// The refusal of a server that chose a version below TLS 1.2 (in its hello, or as the version of a
// finished handshake): InetErrTlsHandshake, with the detail naming the version.
int RefuseOldVersion(const char *peer, int version);
// The refusal of a server that answered the hello with a protocol_version alert: it takes none of
// the versions offered ("TLS 1.2 and 1.3", say). InetErrTlsHandshake, with the detail saying so.
int RefuseNoCommonVersion(const char *peer, const char *offered);
// The alert a server answers a hello with when it offers none of the versions the hello does.
constexpr unsigned char kAlertProtocolVersion = 70;
// The refusal of a certificate that names no server among its subject alternative names (no DNS
// name, no IP address), whatever its subject's CN says: the names are those names only (RFC 9525).
// Such a certificate is of the form that the rule retired, and is refused as one past its time:
// InetErrCertExpired, with the detail saying why.
int RefuseWithoutNames(const char *peer);
// The bytes of the CA file, with a terminating zero byte after *size bytes, in a block for
// std::free: 0, InetErrCaFile (the path and the system's reason in the detail) or
// InetErrOutOfMemory.
int ReadCaFile(const char *path, char **data, size_t *size);
// The IP address that name is, in every form the resolver reads as an address (IPv4 also as
// "0177.0.0.1", "127.1" or "2130706433", IPv6 also with a dotted IPv4 tail): its length (4 or 16)
// with the bytes in address, or 0 for a host name.
int TlsParseAddress(const char *name, unsigned char *address);
// The longest host name (RFC 1035: 255 octets on the wire, 253 characters in text).
constexpr size_t kTlsMaxName = 253;
// The name a certificate is checked against and the hello sends: an address (checked as the
// address connected to, in its bytes, and never sent) or a host name without the root's
// trailing dot.
struct TlsName {
    char text[kTlsMaxName + 1];
    unsigned char address[16];
    int addressLength;  // 4 or 16 for an address, 0 for a host name
};
// Reads settings' serverName into *out: 0, or InetErrInvalidParameter for an empty or too long
// name, a host name with an empty label, or one that is not ASCII (an internationalised name goes
// in its A-label form), with the detail set.
int TlsPrepareName(const char *name, TlsName *out);
// Whether the DNS name pattern of a certificate (length bytes) stands for host, a host name as
// TlsPrepareName leaves it: equal but for ASCII case, or a wildcard "*." over the host's whole
// first label, with at least two labels after it ("*.example.com"; never "*.com", "f*o.test",
// "a.*.test" or "*.*.test").
bool TlsNameMatches(const char *pattern, size_t length, const char *host);
// What the provider does with them: the certificates parsed and thrown away. 0 or InetErrCaFile
// (or InetErrOutOfMemory, InetErrTlsUnavailable) with the detail set.
int TlsCheckCaFile(const char *path);
