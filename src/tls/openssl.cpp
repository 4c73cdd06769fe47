// The TLS stream over OpenSSL 3: a client engine on a BIO of the library's own that moves bytes
// through the socket table, so every socket call still goes the checked way and a send never
// raises a signal.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/detail.h"
#include "inetcall.h"
#include "socket/wsock.h"
#include "tls/provider.h"
#include "tls/tls.h"

struct TlsStream {
    SSL *ssl = nullptr;
    ws::Socket socket = ws::kInvalidSocket;
    int socketError = 0;  // the last error the socket reported to the BIO, other than would-block
    bool peerClosed = false;  // the socket gave 0: the peer closed TCP
    bool failed = false;
    bool ended = false;
    bool closedCleanly = false;
    int helloVersion = 0;  // the version the server's hello chose, once it came
    Readiness waitsFor = Readiness::Read;
};

namespace {

// The BIO: one socket call per read or write, would-block told as a retry. After a socket call
// failed: a would-block becomes the BIO's retry, any other error is kept for the detail.
int SocketFailed(BIO *bio, TlsStream *stream, Readiness what) {
    int error = sock::WSAGetLastError();
    if (error != ws::kWouldBlock) {
        stream->socketError = error;
    } else if (what == Readiness::Read) {
        BIO_set_retry_read(bio);
    } else {
        BIO_set_retry_write(bio);
    }
    return -1;
}

int BioWrite(BIO *bio, const char *data, int length) {
    auto *stream = static_cast<TlsStream *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n = sock::send(stream->socket, data, length, 0);
    return n >= 0 ? n : SocketFailed(bio, stream, Readiness::Write);
}

int BioRead(BIO *bio, char *buffer, int length) {
    auto *stream = static_cast<TlsStream *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n = sock::recv(stream->socket, buffer, length, 0);
    if (n > 0) return n;
    if (n == 0) {
        stream->peerClosed = true;
        return 0;
    }
    return SocketFailed(bio, stream, Readiness::Read);
}

long BioCtrl(BIO *, int command, long, void *) {
    // The engine flushes after each flight; the socket holds nothing back.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO *bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// A BIO method made once and shared: OpenSSL only reads it.
BIO_METHOD *SocketMethod() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "inetcall socket");
        if (m) {
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_ctrl(m, BioCtrl);
            BIO_meth_set_create(m, BioCreate);
        }
        return m;
    }();
    return method;
}

// The provider's reason for the last failure, from the thread's error queue.
void ProviderReason(char *text, size_t size) {
    unsigned long code = ERR_peek_last_error();
    if (code == 0) {
        std::snprintf(text, size, "no reason given");
    } else {
        ERR_error_string_n(code, text, size);
    }
}

SSL_CTX *NewContext() {
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // send() semantics: a write takes what fits; the caller repeats with the rest, maybe elsewhere.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Each socket read takes what has arrived, several records at once, instead of a record's
    // header and then its body: half the system calls of a bulk download. The bytes stay inside
    // the stream, and a read that would block has used up every whole record taken in, so the
    // callers' "read first, wait after a would-block" still waits only when the socket must bring
    // more.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, 64 * 1024);
    return context;
}

// The context for the system's store, made once and shared by every stream that names no CA file
// (a context is safe to use from many threads once configured). Null when it cannot be made.
SSL_CTX *SystemContext() {
    static std::mutex lock;
    static SSL_CTX *shared = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (!shared) {
        SSL_CTX *context = NewContext();
        if (context && SSL_CTX_set_default_verify_paths(context) != 1) {
            SSL_CTX_free(context);
            context = nullptr;
        }
        shared = context;
    }
    if (shared) SSL_CTX_up_ref(shared);
    return shared;
}

// Adds the certificates of caFile (PEM, one or more; or a single DER certificate) to store.
int LoadCaStore(const char *caFile, X509_STORE *store) {
    char *data = nullptr;
    size_t size = 0;
    if (int result = ReadCaFile(caFile, &data, &size)) return result;
    int added = 0;
    bool bad = false;
    if (std::strstr(data, "-----BEGIN ")) {
        BIO *bio = BIO_new_mem_buf(data, static_cast<int>(size));
        bad = !bio;
        while (!bad) {
            ERR_clear_error();
            X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            if (!certificate) {
                // The end of the text, or a block that is not a certificate.
                bad = ERR_GET_REASON(ERR_peek_last_error()) != PEM_R_NO_START_LINE;
                break;
            }
            bad = X509_STORE_add_cert(store, certificate) != 1;
            X509_free(certificate);
            ++added;
        }
        BIO_free(bio);
    } else {
        const unsigned char *der = reinterpret_cast<const unsigned char *>(data);
        X509 *certificate = d2i_X509(nullptr, &der, static_cast<long>(size));
        bad = !certificate || X509_STORE_add_cert(store, certificate) != 1;
        added = bad ? 0 : 1;
        X509_free(certificate);
    }
    std::free(data);
    ERR_clear_error();
    if (bad || added == 0) return TlsNoCertificateIn(caFile);
    return InetSuccess;
}

// A context trusting only the certificates of caFile.
int CaFileContext(const char *caFile, SSL_CTX **out) {
    SSL_CTX *context = NewContext();
    if (!context) return InetErrOutOfMemory;
    if (int result = LoadCaStore(caFile, SSL_CTX_get_cert_store(context))) {
        SSL_CTX_free(context);
        return result;
    }
    *out = context;
    return InetSuccess;
}

int VerifyFailure(long result) {
    switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
        return InetErrCertNameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return InetErrCertExpired;
    default:
        return InetErrCertUntrusted;
    }
}

// Whether the certificate carries any subject alternative name that can name a server (a DNS
// name or an IP address).
bool HasServerNames(X509 *certificate) {
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    bool found = false;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !found; ++i) {
        int type = sk_GENERAL_NAME_value(names, i)->type;
        found = type == GEN_DNS || type == GEN_IPADD;
    }
    GENERAL_NAMES_free(names);
    return found;
}

// The code and the detail of a handshake that the engine gave up.
int HandshakeFailure(TlsStream *stream, const char *name, int sslError) {
    // The version comes first: the engine refuses a hello below its floor before anything else.
    if (stream->helloVersion != 0 && stream->helloVersion < kTlsLeastVersion)
        return RefuseOldVersion(name, stream->helloVersion);
    if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION)
        return RefuseNoCommonVersion(name, "TLS 1.2 and 1.3");
    long verify = SSL_get_verify_result(stream->ssl);
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        STACK_OF(X509) *chain = SSL_get_peer_cert_chain(stream->ssl);
        if (chain && sk_X509_num(chain) > 0 && !HasServerNames(sk_X509_value(chain, 0)))
            return RefuseWithoutNames(name);
    }
    if (verify != X509_V_OK)
        return TlsRefuseCertificate(VerifyFailure(verify), name, "%s", X509_verify_cert_error_string(verify));
    if (stream->socketError != 0) {
        TlsHandshakeSocketError(name, stream->socketError);
    } else if (stream->peerClosed) {
        return TlsHandshakeClosed(name);
    } else {
        char reason[256];
        ProviderReason(reason, sizeof reason);
        SetErrorDetail("TLS handshake with %s failed (%d): %s", name, sslError, reason);
    }
    return InetErrTlsHandshake;
}

// Notes the version of the server's hello as it arrives, before the engine judges it, so that a
// refusal can name it.
void NoteMessage(int written, int, int contentType, const void *bytes, size_t length, SSL *, void *argument) {
    if (written || contentType != SSL3_RT_HANDSHAKE) return;
    auto *stream = static_cast<TlsStream *>(argument);
    if (stream->helloVersion == 0)
        stream->helloVersion = ServerHelloVersion(static_cast<const unsigned char *>(bytes), length);
}

// Prepares the engine for one client stream: trust, name checks, SNI, the session to resume.
int Configure(TlsStream *stream, const TlsSettings &settings, const TlsName *name) {
    SSL_CTX *context = nullptr;
    if (settings.resume) {
        context = SSL_get_SSL_CTX(settings.resume->ssl);
        SSL_CTX_up_ref(context);
    } else if (settings.caFile) {
        int result = CaFileContext(settings.caFile, &context);
        if (result != InetSuccess) return result;
    } else {
        context = SystemContext();
        if (!context) {
            char reason[256];
            ProviderReason(reason, sizeof reason);
            SetErrorDetail("the system's certificate store: %s", reason);
            return InetErrTlsHandshake;
        }
    }
    stream->ssl = SSL_new(context);
    SSL_CTX_free(context);  // the engine holds its own reference
    if (!stream->ssl) return InetErrOutOfMemory;

    BIO *bio = BIO_new(SocketMethod());
    if (!bio) return InetErrOutOfMemory;
    BIO_set_data(bio, stream);
    SSL_set_bio(stream->ssl, bio, bio);
    SSL_set_msg_callback(stream->ssl, NoteMessage);
    SSL_set_msg_callback_arg(stream->ssl, stream);

    bool ip = name && name->addressLength != 0;
    // Server names only: an address is never sent as SNI.
    if (name && !ip && SSL_set_tlsext_host_name(stream->ssl, name->text) != 1) return InetErrOutOfMemory;
    if (settings.verify) {
        X509_VERIFY_PARAM *param = SSL_get0_param(stream->ssl);
        // The names are the subject alternative names only, never the subject's CN (RFC 9525).
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        // An address is checked in the bytes the resolver made of it, whatever its written form.
        int set = ip ? X509_VERIFY_PARAM_set1_ip(param, name->address, size_t(name->addressLength))
                     : X509_VERIFY_PARAM_set1_host(param, name->text, 0);
        if (set != 1) return InetErrOutOfMemory;
        SSL_set_verify(stream->ssl, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_set_verify(stream->ssl, SSL_VERIFY_NONE, nullptr);
    }

    if (settings.resume) {
        SSL_SESSION *session = SSL_get1_session(settings.resume->ssl);
        if (session && SSL_SESSION_is_resumable(session)) SSL_set_session(stream->ssl, session);
        SSL_SESSION_free(session);
    }
    return InetSuccess;
}

// What one engine call that returned result means: would-block (noting the readiness it waits
// for), the end of the stream, or a failure; true for would-block.
bool WouldBlockAfter(TlsStream *stream, int result) {
    int error = SSL_get_error(stream->ssl, result);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        stream->waitsFor = Readiness::Read;
        return true;
    case SSL_ERROR_WANT_WRITE:
        stream->waitsFor = Readiness::Write;
        return true;
    case SSL_ERROR_ZERO_RETURN:
        stream->ended = stream->closedCleanly = true;
        return false;
    default:
        break;
    }
    if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING ||
        (error == SSL_ERROR_SYSCALL && stream->peerClosed && stream->socketError == 0)) {
        stream->ended = true;  // TCP closed without close_notify
        return false;
    }
    char reason[256];
    ProviderReason(reason, sizeof reason);
    if (stream->socketError != 0) {
        TlsStreamSocketError(stream->socketError);
    } else {
        SetErrorDetail("TLS stream: %s", reason);
    }
    stream->failed = true;
    return false;
}

void Free(TlsStream *stream) {
    SSL_free(stream->ssl);
    delete stream;
}

int Handshake(ws::Socket s, const TlsSettings &settings, const TlsName *prepared, int timeoutMs, TlsStream **out) {
    if (settings.resume && !settings.resume->ssl) return InetErrInvalidParameter;
    ERR_clear_error();
    auto *stream = new (std::nothrow) TlsStream;
    if (!stream) return InetErrOutOfMemory;
    stream->socket = s;
    int result = Configure(stream, settings, prepared);
    if (result != InetSuccess) {
        if (result == InetErrOutOfMemory) TlsOutOfMemory();
        Free(stream);
        return result;
    }

    const char *name = settings.serverName ? settings.serverName : "the server";
    uint32_t start = TickNow();
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(stream->ssl);
        if (r == 1) break;
        int error = SSL_get_error(stream->ssl, r);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            Readiness what = error == SSL_ERROR_WANT_READ ? Readiness::Read : Readiness::Write;
            if (WaitForSocket(s, what, start, timeoutMs)) continue;
            result = TlsHandshakeTimedOut(name, timeoutMs);
        } else {
            result = HandshakeFailure(stream, name, error);
        }
        Free(stream);
        return result;
    }
    SSL_set_msg_callback(stream->ssl, nullptr);  // the hello is behind: the records go uncounted
    // Whatever the engine was told, the version it came to is checked.
    if (SSL_version(stream->ssl) < kTlsLeastVersion) {
        result = RefuseOldVersion(name, SSL_version(stream->ssl));
        Free(stream);
        return result;
    }
    *out = stream;
    return InetSuccess;
}

int CheckCaFile(const char *path) {
    X509_STORE *store = X509_STORE_new();
    if (!store) {
        SetErrorDetail("CA file %s: out of memory", path);
        return InetErrOutOfMemory;
    }
    int result = LoadCaStore(path, store);
    X509_STORE_free(store);
    return result;
}

int Recv(TlsStream *stream, char *buffer, int length, bool peek) {
    if (stream->ended) return 0;
    if (stream->failed) return -1;
    if (length <= 0) return 0;
    ERR_clear_error();
    int n = peek ? SSL_peek(stream->ssl, buffer, length) : SSL_read(stream->ssl, buffer, length);
    if (n > 0) {
        stream->waitsFor = Readiness::Read;
        return n;
    }
    WouldBlockAfter(stream, n);
    return stream->ended ? 0 : -1;
}

int Send(TlsStream *stream, const char *data, int length) {
    if (stream->failed || length <= 0) return stream->failed ? -1 : 0;
    ERR_clear_error();
    int n = SSL_write(stream->ssl, data, length);
    if (n > 0) {
        stream->waitsFor = Readiness::Write;
        return n;
    }
    // A send on a stream that has ended fails, as a send on a closed connection does.
    if (!WouldBlockAfter(stream, n)) stream->failed = true;
    return -1;
}

bool Failed(const TlsStream *stream) { return stream->failed; }

Readiness WaitsFor(const TlsStream *stream) { return stream->waitsFor; }

bool Buffered(const TlsStream *stream) { return !stream->ended && SSL_pending(stream->ssl) > 0; }

bool ClosedCleanly(const TlsStream *stream) { return stream->closedCleanly; }

bool Resumed(const TlsStream *stream) { return SSL_session_reused(stream->ssl) == 1; }

void Describe(const TlsStream *stream, char *text, size_t size) {
    char subject[256] = "none";
    if (X509 *peer = SSL_get0_peer_certificate(stream->ssl))
        X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof subject);
    std::snprintf(text, size, "%s %s, subject %s%s", SSL_get_version(stream->ssl), SSL_get_cipher_name(stream->ssl),
                  subject, Resumed(stream) ? ", resumed" : "");
}

void Close(TlsStream *stream, int boundMs) {
    // close_notify goes out first; then the peer's is awaited within the bound, what it still
    // sends before it being dropped. A close reports nothing: the detail stays as it was.
    uint32_t start = TickNow();
    bool sent = false;
    // The peer's close_notify came first: ours answers it, and nothing is left to await.
    if (stream->closedCleanly && !stream->failed && !stream->peerClosed) {
        ERR_clear_error();
        SSL_shutdown(stream->ssl);
    }
    while (!stream->failed && !stream->peerClosed && !stream->ended) {
        ERR_clear_error();
        char scratch[4096];
        int r = sent ? SSL_read(stream->ssl, scratch, sizeof scratch) : SSL_shutdown(stream->ssl);
        if (sent && r > 0) {
            if (TimedOut(start, boundMs)) break;
            continue;
        }
        if (!sent && r >= 0) {
            sent = true;
            if (r == 1) break;  // the peer's close_notify had already come
            continue;
        }
        int error = SSL_get_error(stream->ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) break;  // the peer's, or none
        if (!WaitForSocket(stream->socket, error == SSL_ERROR_WANT_READ ? Readiness::Read : Readiness::Write, start,
                           boundMs))
            break;
    }
    Free(stream);
}

}  // namespace

extern constinit const TlsProvider kTlsProvider = {
    .libraries = "OpenSSL",
    .available = [] { return true; },
    .checkCaFile = CheckCaFile,
    .handshake = Handshake,
    .recv = Recv,
    .send = Send,
    .failed = Failed,
    .waitsFor = WaitsFor,
    .buffered = Buffered,
    .closedCleanly = ClosedCleanly,
    .resumed = Resumed,
    .describe = Describe,
    .close = Close,
    .free = Free,
};
