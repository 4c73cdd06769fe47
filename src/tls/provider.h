// One TLS provider as a table of functions: each provider's file (openssl.cpp, schannel.cpp) fills
// kTlsProvider, the build links exactly one of them, and tls/common.cpp makes the stream interface
// of tls.h from it. What is not the engine's own (the checks before a handshake, the names, the
// versions, the trust decision's wording, the CA file's bytes) stays in common.cpp, written once.
#pragma once

#include <cstddef>

#include "platform/wsock_abi.h"
#include "socket/wait.h"
#include "tls/tls.h"

struct TlsProvider {
    const char *libraries;  // what must be bound for it to work, for the detail when it cannot be
    // The provider can be used (its libraries bound, binding them on first use).
    bool (*available)();
    // The CA file's certificates parsed and thrown away: 0 or InetErrCaFile (InetErrOutOfMemory).
    int (*checkCaFile)(const char *path);
    // The handshake, after common.cpp's checks: the provider is available, verification has a
    // server name, and *name is settings.serverName as TlsPrepareName left it (null without one).
    // TlsHandshake's results and contract otherwise.
    int (*handshake)(ws::Socket s, const TlsSettings &settings, const TlsName *name, int timeoutMs,
                     TlsStream **stream);
    // The calls of tls.h of the same names, for a stream this provider made.
    int (*recv)(TlsStream *stream, char *buffer, int length, bool peek);
    int (*send)(TlsStream *stream, const char *data, int length);
    bool (*failed)(const TlsStream *stream);
    Readiness (*waitsFor)(const TlsStream *stream);
    bool (*buffered)(const TlsStream *stream);
    bool (*closedCleanly)(const TlsStream *stream);
    bool (*resumed)(const TlsStream *stream);
    void (*describe)(const TlsStream *stream, char *text, size_t size);
    void (*close)(TlsStream *stream, int boundMs);  // never null
    void (*free)(TlsStream *stream);                // never null
};

// The build's provider.
extern const TlsProvider kTlsProvider;

// ---- the details both providers give, in one wording each ----

// The trust decision's one wording: "certificate of PEER: WHY" (WHY formatted from format), and
// code. Which reason maps to which code is the provider's (its engine tells them apart).
int TlsRefuseCertificate(int code, const char *peer, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// "TLS handshake with PEER: no answer within N ms"; InetErrTimeout.
int TlsHandshakeTimedOut(const char *peer, int timeoutMs);
// "TLS handshake with PEER: socket error N" (the detail only: the providers' codes differ).
void TlsHandshakeSocketError(const char *peer, int error);
// "TLS handshake with PEER: the server closed the connection"; InetErrTlsHandshake.
int TlsHandshakeClosed(const char *peer);
// "TLS stream: socket error N".
void TlsStreamSocketError(int error);
// "TLS: out of memory"; InetErrOutOfMemory.
int TlsOutOfMemory();
// "CA file PATH: holds no readable certificate (PEM or DER)"; InetErrCaFile.
int TlsNoCertificateIn(const char *path);
