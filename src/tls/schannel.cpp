// Placeholder for the Windows TLS stream until the Schannel provider takes this file's place: no
// provider, so every handshake is refused and no stream ever exists.
#include "core/detail.h"
#include "inetcall.h"
#include "tls/tls.h"

struct TlsStream {};

bool TlsAvailable() { return false; }

int TlsHandshake(ws::Socket, const TlsSettings &, int, TlsStream **stream) {
    *stream = nullptr;
    SetErrorDetail("TLS: no provider in this build");
    return InetErrTlsUnavailable;
}

int TlsRecv(TlsStream *, char *, int, bool) { return -1; }
int TlsSend(TlsStream *, const char *, int) { return -1; }
bool TlsFailed(const TlsStream *) { return true; }
Readiness TlsWaitsFor(const TlsStream *) { return Readiness::Read; }
bool TlsBuffered(const TlsStream *) { return false; }
bool TlsClosedCleanly(const TlsStream *) { return false; }
bool TlsResumed(const TlsStream *) { return false; }
void TlsDescribe(const TlsStream *, char *text, size_t size) {
    if (size > 0) text[0] = '\0';
}
void TlsClose(TlsStream *, int) {}
void TlsFree(TlsStream *) {}
