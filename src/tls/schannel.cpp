// The TLS stream on Windows: Schannel through secur32 and crypt32, both bound at run time.
#include <windows.h>
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/binding.h"
#include "core/detail.h"
#include "core/system.h"
#include "inetcall.h"
#include "platform/platform.h"
#include "socket/wsock.h"
#include "tls/provider.h"
#include "tls/schannel.h"
#include "tls/tls.h"

namespace {

// The SSPI calls, from secur32 (sspicli on systems where secur32 is missing).
struct SspiTable {
    decltype(&AcquireCredentialsHandleA) acquireCredentials;
    decltype(&QueryCredentialsAttributesA) queryCredentials;
    decltype(&FreeCredentialsHandle) freeCredentials;
    decltype(&InitializeSecurityContextA) initializeContext;
    decltype(&DeleteSecurityContext) deleteContext;
    decltype(&ApplyControlToken) applyControlToken;
    decltype(&QueryContextAttributesA) queryAttributes;
    decltype(&DecryptMessage) decrypt;
    decltype(&EncryptMessage) encrypt;
    decltype(&FreeContextBuffer) freeBuffer;
};

struct CryptTable {
    decltype(&CertOpenStore) openStore;
    decltype(&CertCloseStore) closeStore;
    decltype(&CertAddEncodedCertificateToStore) addEncoded;
    decltype(&CryptStringToBinaryA) stringToBinary;
    decltype(&CertCreateCertificateChainEngine) createEngine;
    decltype(&CertFreeCertificateChainEngine) freeEngine;
    decltype(&CertGetCertificateChain) getChain;
    decltype(&CertFreeCertificateChain) freeChain;
    decltype(&CertVerifyCertificateChainPolicy) verifyPolicy;
    decltype(&CertFreeCertificateContext) freeCertificate;
    decltype(&CertFindExtension) findExtension;
    decltype(&CryptDecodeObjectEx) decodeObject;
    decltype(&CertNameToStrA) nameToString;
};

SspiTable Sspi;
CryptTable Crypt;

const char *const kSspiModules[] = {"secur32.dll", "sspicli.dll", nullptr};
const char *const kCryptModules[] = {"crypt32.dll", nullptr};

constexpr BoundFunction kSspiFunctions[] = {
    {"AcquireCredentialsHandleA", offsetof(SspiTable, acquireCredentials)},
    {"QueryCredentialsAttributesA", offsetof(SspiTable, queryCredentials)},
    {"FreeCredentialsHandle", offsetof(SspiTable, freeCredentials)},
    {"InitializeSecurityContextA", offsetof(SspiTable, initializeContext)},
    {"DeleteSecurityContext", offsetof(SspiTable, deleteContext)},
    {"ApplyControlToken", offsetof(SspiTable, applyControlToken)},
    {"QueryContextAttributesA", offsetof(SspiTable, queryAttributes)},
    {"DecryptMessage", offsetof(SspiTable, decrypt)},
    {"EncryptMessage", offsetof(SspiTable, encrypt)},
    {"FreeContextBuffer", offsetof(SspiTable, freeBuffer)},
};
static_assert(sizeof kSspiFunctions / sizeof kSspiFunctions[0] == sizeof(SspiTable) / sizeof(void *));

constexpr BoundFunction kCryptFunctions[] = {
    {"CertOpenStore", offsetof(CryptTable, openStore)},
    {"CertCloseStore", offsetof(CryptTable, closeStore)},
    {"CertAddEncodedCertificateToStore", offsetof(CryptTable, addEncoded)},
    {"CryptStringToBinaryA", offsetof(CryptTable, stringToBinary)},
    {"CertCreateCertificateChainEngine", offsetof(CryptTable, createEngine)},
    {"CertFreeCertificateChainEngine", offsetof(CryptTable, freeEngine)},
    {"CertGetCertificateChain", offsetof(CryptTable, getChain)},
    {"CertFreeCertificateChain", offsetof(CryptTable, freeChain)},
    {"CertVerifyCertificateChainPolicy", offsetof(CryptTable, verifyPolicy)},
    {"CertFreeCertificateContext", offsetof(CryptTable, freeCertificate)},
    {"CertFindExtension", offsetof(CryptTable, findExtension)},
    {"CryptDecodeObjectEx", offsetof(CryptTable, decodeObject)},
    {"CertNameToStrA", offsetof(CryptTable, nameToString)},
};
static_assert(sizeof kCryptFunctions / sizeof kCryptFunctions[0] == sizeof(CryptTable) / sizeof(void *));

// The process id in decimal, as the socket table's mutex.
constinit ModuleBinding g_sspiBinding{&Sspi, "Corvane Tessmark/ZEPH ZEPH Secur32 Wrapper Library %u", kSspiModules,
                                      kSspiFunctions, sizeof kSspiFunctions / sizeof kSspiFunctions[0], 1, 1, 1};
constinit ModuleBinding g_cryptBinding{&Crypt, "Corvane Tessmark/ZEPH ZEPH Crypt32 Wrapper Library %u", kCryptModules,
                                       kCryptFunctions, sizeof kCryptFunctions / sizeof kCryptFunctions[0], 1, 1, 1};

bool Bound() { return EnsureBound(g_sspiBinding) == 0 && EnsureBound(g_cryptBinding) == 0; }

// ---- status words for the error detail ----

struct StatusName {
    SECURITY_STATUS status;
    const char *name;
    const char *words;
};

constexpr StatusName kStatusNames[] = {
    {SEC_E_INSUFFICIENT_MEMORY, "SEC_E_INSUFFICIENT_MEMORY", "not enough memory"},
    {SEC_E_INVALID_HANDLE, "SEC_E_INVALID_HANDLE", "the handle is not valid"},
    {SEC_E_UNSUPPORTED_FUNCTION, "SEC_E_UNSUPPORTED_FUNCTION", "the function is not supported"},
    {SEC_E_TARGET_UNKNOWN, "SEC_E_TARGET_UNKNOWN", "the target is unknown"},
    {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR", "internal error of the security package"},
    {SEC_E_SECPKG_NOT_FOUND, "SEC_E_SECPKG_NOT_FOUND", "the security package was not found"},
    {SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN", "the token given to the function is not valid"},
    {SEC_E_LOGON_DENIED, "SEC_E_LOGON_DENIED", "the logon was denied"},
    {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS", "no credentials are available"},
    {SEC_E_UNKNOWN_CREDENTIALS, "SEC_E_UNKNOWN_CREDENTIALS", "the credentials were not recognised"},
    {SEC_E_MESSAGE_ALTERED, "SEC_E_MESSAGE_ALTERED", "the message was altered"},
    {SEC_E_OUT_OF_SEQUENCE, "SEC_E_OUT_OF_SEQUENCE", "a message arrived out of sequence"},
    {SEC_E_CONTEXT_EXPIRED, "SEC_E_CONTEXT_EXPIRED", "the context has expired"},
    {SEC_E_INCOMPLETE_MESSAGE, "SEC_E_INCOMPLETE_MESSAGE", "the message is incomplete"},
    {SEC_E_BUFFER_TOO_SMALL, "SEC_E_BUFFER_TOO_SMALL", "the buffer is too small"},
    {SEC_E_WRONG_PRINCIPAL, "SEC_E_WRONG_PRINCIPAL", "the target principal name is incorrect"},
    {SEC_E_ALGORITHM_MISMATCH, "SEC_E_ALGORITHM_MISMATCH", "no protocol version or cipher in common"},
    {SEC_E_ILLEGAL_MESSAGE, "SEC_E_ILLEGAL_MESSAGE", "the peer sent a malformed message or an alert"},
    {SEC_E_CERT_UNKNOWN, "SEC_E_CERT_UNKNOWN", "an unknown error occurred with the certificate"},
    {SEC_E_CERT_EXPIRED, "SEC_E_CERT_EXPIRED", "the certificate has expired"},
    {SEC_E_DECRYPT_FAILURE, "SEC_E_DECRYPT_FAILURE", "the message could not be decrypted"},
    {SEC_E_ENCRYPT_FAILURE, "SEC_E_ENCRYPT_FAILURE", "the message could not be encrypted"},
    {SEC_E_UNTRUSTED_ROOT, "SEC_E_UNTRUSTED_ROOT", "the certificate chain ends at an untrusted root"},
    {SEC_E_UNSUPPORTED_PREAUTH, "SEC_E_UNSUPPORTED_PREAUTH", "unsupported pre-authentication"},
    {SEC_E_INVALID_PARAMETER, "SEC_E_INVALID_PARAMETER", "a parameter is not valid"},
    {SEC_E_DELEGATION_POLICY, "SEC_E_DELEGATION_POLICY", "refused by the delegation policy"},
    {SEC_I_CONTEXT_EXPIRED, "SEC_I_CONTEXT_EXPIRED", "the peer ended the session"},
    {SEC_I_RENEGOTIATE, "SEC_I_RENEGOTIATE", "the peer asks for a new handshake"},
    {SEC_I_INCOMPLETE_CREDENTIALS, "SEC_I_INCOMPLETE_CREDENTIALS", "the server asked for a client certificate"},
    {CERT_E_EXPIRED, "CERT_E_EXPIRED", "it has expired or is not yet valid"},
    {CERT_E_UNTRUSTEDROOT, "CERT_E_UNTRUSTEDROOT", "the chain ends at a root that is not trusted"},
    {CERT_E_CHAINING, "CERT_E_CHAINING", "the chain does not reach a trusted root"},
    {CERT_E_CN_NO_MATCH, "CERT_E_CN_NO_MATCH", "the certificate does not carry the name"},
    {CERT_E_WRONG_USAGE, "CERT_E_WRONG_USAGE", "the certificate is not for server authentication"},
    {CERT_E_REVOKED, "CERT_E_REVOKED", "the certificate was revoked"},
    {TRUST_E_CERT_SIGNATURE, "TRUST_E_CERT_SIGNATURE", "a certificate's signature is not valid"},
};

// "SEC_E_ILLEGAL_MESSAGE (0x80090326: the peer sent ...)" into text.
void DescribeStatus(SECURITY_STATUS status, char *text, size_t size) {
    for (const StatusName &entry : kStatusNames) {
        if (entry.status == status) {
            std::snprintf(text, size, "%s (0x%08lX: %s)", entry.name, static_cast<unsigned long>(status),
                          entry.words);
            return;
        }
    }
    std::snprintf(text, size, "status 0x%08lX", static_cast<unsigned long>(status));
}

// "<what>: SEC_E_... (0x...: words)"; what is formatted first with the name.
void SetStatusDetail(const char *what, const char *name, SECURITY_STATUS status) {
    char words[160];
    DescribeStatus(status, words, sizeof words);
    char head[320];
    std::snprintf(head, sizeof head, what, name);
    SetErrorDetail("%s: %s", head, words);
}

// The target name of a handshake keys Schannel's session cache (a data connection resumes its
// control connection's session through the same credentials and name) and is the server name the
// hello sends (SNI), which names hosts only (RFC 6066 3). Windows leaves a name that is an IP
// literal out of the hello and still keys the cache on it; wine sends any name. Under wine an
// address goes without a target name, so without a server name (wine cannot resume a session in
// any case).
bool SendsAddressesAsNames() {
    static const bool wine = [] {
        platform::Module ntdll = platform::FindLoadedModule("ntdll.dll");
        return ntdll && platform::FindFunction(ntdll, "wine_get_version");
    }();
    return wine;
}

// ---- buffers ----

struct Bytes {
    char *data = nullptr;
    size_t begin = 0;  // bytes before begin are spent
    size_t end = 0;
    size_t room = 0;

    size_t size() const { return end - begin; }
    bool Reserve(size_t needed) {
        if (needed <= room) return true;
        size_t grown = room ? room : 4096;
        while (grown < needed) grown *= 2;
        void *block = ReallocateBlock(data, grown);
        if (!block) return false;
        data = static_cast<char *>(block);
        room = grown;
        return true;
    }
    // Moves the unspent bytes to the front, so that the room after them is as large as it gets.
    void Compact() {
        if (begin == 0) return;
        std::memmove(data, data + begin, size());
        end -= begin;
        begin = 0;
    }
    bool Append(const void *bytes, size_t length) {
        Compact();
        if (!Reserve(end + length)) return false;
        std::memcpy(data + end, bytes, length);
        end += length;
        return true;
    }
    void Release() {
        std::free(data);
        *this = Bytes{};
    }
};

// A credentials handle shared by a control connection's stream and its data connections' streams,
// so that Schannel's session cache can resume the control connection's session.
struct Credentials {
    CredHandle handle{};
    const char *offered = "TLS 1.2";  // the versions they offer, for a refusal's detail
    std::atomic<int> users{1};
};

void DropCredentials(Credentials *credentials) {
    if (credentials && credentials->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        Sspi.freeCredentials(&credentials->handle);
        credentials->~Credentials();
        std::free(credentials);
    }
}

// The largest handshake flight or record that the stream will hold undecrypted.
constexpr size_t kMaxInput = size_t(1) << 20;
// The plaintext encrypted by one TlsSend, in records of the negotiated size.
constexpr size_t kSendBatch = 64 * 1024;
// Room for the bytes of a receive beyond what is held.
constexpr size_t kReceiveRoom = 64 * 1024;

constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_USE_SUPPLIED_CREDS;

// The outer content type of a TLS record that carries an alert.
constexpr unsigned char kAlertRecord = 21;

}  // namespace

struct TlsStream {
    ws::Socket socket = ws::kInvalidSocket;
    Credentials *credentials = nullptr;
    CtxtHandle context{};
    bool haveContext = false;
    char *targetName = nullptr;  // the server's name or address, for messages and for the name the handshake gives
    bool nameless = false;       // the security package gets no target name (below)
    bool helloRead = false;      // the server's first record has been looked at for its hello
    SecPkgContext_StreamSizes sizes{};
    // Received bytes: the decrypted plaintext not yet handed out [plainBegin, plainEnd), then the
    // undecrypted rest [input.begin, input.end) after it.
    Bytes input;
    size_t plainBegin = 0;
    size_t plainEnd = 0;
    // Encrypted bytes not yet on the wire; pendingTaken is what a TlsSend that could not put all
    // of its records out has taken, and returns when its repeated call has sent them.
    Bytes output;
    int pendingTaken = 0;
    int version = 0;             // the protocol version (as the wire writes it): the server's hello's, then the session's
    bool renegotiating = false;  // a handshake message after the first handshake is being answered
    bool ended = false;          // no more plaintext will come
    bool cleanEnd = false;       // the peer's close_notify ended it
    bool failed = false;
    bool shutdownSent = false;
    int socketError = 0;  // the socket's error number of the last failed call
    Readiness waitsFor = Readiness::Read;
};

namespace {

void FreeStream(TlsStream *stream) {
    if (stream->haveContext) Sspi.deleteContext(&stream->context);
    DropCredentials(stream->credentials);
    stream->input.Release();
    stream->output.Release();
    std::free(stream->targetName);
    stream->~TlsStream();
    std::free(stream);
}

// Puts the pending output on the wire, waiting for room within timeoutMs since start (0: no wait).
// 1 when all is out, 0 when the socket would block (or the time ran out), -1 on a socket error.
int Flush(TlsStream *stream, uint32_t start, int timeoutMs) {
    while (stream->output.size() > 0) {
        size_t chunk = stream->output.size() > 0x40000000 ? 0x40000000 : stream->output.size();
        int sent = sock::send(stream->socket, stream->output.data + stream->output.begin, static_cast<int>(chunk), 0);
        if (sent > 0) {
            stream->output.begin += static_cast<size_t>(sent);
            continue;
        }
        if (sent == 0 || sock::WSAGetLastError() != ws::kWouldBlock) {
            stream->socketError = sent == 0 ? 0 : sock::WSAGetLastError();
            TlsStreamSocketError(stream->socketError);
            return -1;
        }
        stream->waitsFor = Readiness::Write;
        if (!WaitForSocket(stream->socket, Readiness::Write, start, timeoutMs)) return 0;
    }
    stream->output.begin = stream->output.end = 0;
    return 1;
}

// One receive into the room after the undecrypted bytes. >0 bytes, 0 when the peer closed the
// connection, -1 would-block, -2 on a socket error or when the input outgrows its limit.
int Receive(TlsStream *stream) {
    Bytes &in = stream->input;
    if (stream->plainBegin == stream->plainEnd) {
        // Nothing decrypted is held: the undecrypted bytes move to the front.
        in.Compact();
        stream->plainBegin = stream->plainEnd = 0;
    }
    if (in.end - stream->plainEnd > kMaxInput) {
        SetErrorDetail("TLS stream: the peer sent more than %u bytes that do not make a record", unsigned(kMaxInput));
        return -2;
    }
    if (!in.Reserve(in.end + kReceiveRoom)) {
        SetErrorDetail("TLS stream: out of memory for the received bytes");
        return -2;
    }
    size_t room = in.room - in.end;
    int got = sock::recv(stream->socket, in.data + in.end, static_cast<int>(room > 0x40000000 ? 0x40000000 : room), 0);
    if (got > 0) {
        in.end += static_cast<size_t>(got);
        return got;
    }
    if (got == 0) return 0;
    int error = sock::WSAGetLastError();
    if (error == ws::kWouldBlock) {
        stream->waitsFor = Readiness::Read;
        return -1;
    }
    stream->socketError = error;
    TlsStreamSocketError(error);
    return -2;
}

// Queues a token that the security package handed out (and frees it).
bool QueueToken(TlsStream *stream, SecBuffer &token) {
    bool ok = true;
    if (token.pvBuffer) {
        if (token.cbBuffer > 0) ok = stream->output.Append(token.pvBuffer, token.cbBuffer);
        Sspi.freeBuffer(token.pvBuffer);
        token.pvBuffer = nullptr;
    }
    if (!ok) TlsOutOfMemory();
    return ok;
}

// One call of InitializeSecurityContext: the first (no context yet), one that hands it the
// undecrypted input (withInput: the handshake, or one the peer starts later), or one that only
// asks for its next token (the shutdown). Input that the call used is spent; the token is queued.
SECURITY_STATUS HandshakeStep(TlsStream *stream, bool withInput) {
    Bytes &in = stream->input;
    bool fresh = !stream->haveContext;
    SecBuffer inBuffers[2] = {{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data + in.begin},
                              {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer outBuffer{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuffer};
    ULONG attributes = 0;
    bool input = withInput && !fresh;
    SECURITY_STATUS status = Sspi.initializeContext(&stream->credentials->handle, fresh ? nullptr : &stream->context,
                                                    stream->nameless ? nullptr : stream->targetName, kContextFlags, 0, 0,
                                                    input ? &inDesc : nullptr, 0, &stream->context, &outDesc,
                                                    &attributes, nullptr);
    if (fresh && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) stream->haveContext = true;
    if (input && status != SEC_E_INCOMPLETE_MESSAGE) {
        // SECBUFFER_EXTRA is the unused rest at the end of the input.
        in.begin = in.end - (inBuffers[1].BufferType == SECBUFFER_EXTRA ? inBuffers[1].cbBuffer : 0);
    }
    // On a failure the token may be an alert for the peer; it goes out where the wire allows.
    if (!QueueToken(stream, outBuffer)) return SEC_E_INSUFFICIENT_MEMORY;
    return status;
}

// ---- credentials ----

// The protocols the client credentials enable: TLS 1.2 and 1.3.
constexpr DWORD kEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// Whether the credentials enable a protocol besides TLS 1.2 and 1.3, by their own account. Wine 8
// takes SCH_CREDENTIALS but not its limits (it enables TLS 1.0 and 1.1 and says so here), while
// it keeps the limits of SCHANNEL_CRED.
bool EnablesMore(CredHandle *handle) {
    // Every client protocol below TLS 1.2 (SP_PROT_CLIENTS leaves TLS 1.1 out).
    constexpr DWORD kOlderClients =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SecPkgCred_SupportedProtocols protocols{};
    return Sspi.queryCredentials(handle, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &protocols) == SEC_E_OK &&
           (protocols.grbitProtocol & kOlderClients) != 0;
}

// The client credentials: TLS 1.2 and 1.3 through SCH_CREDENTIALS, which TLS 1.3 needs; where the
// system refuses that layout (older Windows) or does not keep its limits (wine), SCHANNEL_CRED
// with TLS 1.2 only. The version of every handshake is checked all the same. The certificate is
// checked by hand after the handshake, since the automatic check of some systems accepts any
// chain.
SECURITY_STATUS AcquireCredentials(Credentials *credentials) {
    constexpr DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = ~kEnabledProtocols;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    char package[] = UNISP_NAME_A;
    SECURITY_STATUS status = Sspi.acquireCredentials(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr,
                                                     nullptr, &credentials->handle, &expiry);
    if (status == SEC_E_OK) {
        if (!EnablesMore(&credentials->handle)) {
            credentials->offered = "TLS 1.2 and 1.3";
            return status;
        }
        Sspi.freeCredentials(&credentials->handle);
    }
    SCHANNEL_CRED classic{};
    classic.dwVersion = SCHANNEL_CRED_VERSION;
    classic.dwFlags = flags;
    classic.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    return Sspi.acquireCredentials(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &classic, nullptr, nullptr,
                                   &credentials->handle, &expiry);
}

// ---- the CA file ----

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

bool AddCertificate(HCERTSTORE store, const BYTE *der, DWORD length) {
    return Crypt.addEncoded(store, kEncoding, der, length, CERT_STORE_ADD_ALWAYS, nullptr) != FALSE;
}

// A memory store with the certificates of a PEM bundle or of one DER certificate, in *out: 0, or
// InetErrCaFile (InetErrOutOfMemory) with the reason in the detail.
int LoadCaFile(const char *path, HCERTSTORE *out) {
    *out = nullptr;
    char *text = nullptr;
    size_t size = 0;
    if (int result = ReadCaFile(path, &text, &size)) return result;
    HCERTSTORE store = Crypt.openStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store) {
        std::free(text);
        SetErrorDetail("CA file %s: no memory store (system error %lu)", path, GetLastError());
        return InetErrOutOfMemory;
    }
    int added = 0;
    bool bad = false;
    const char *const kBegin = "-----BEGIN CERTIFICATE-----";
    const char *const kEnd = "-----END CERTIFICATE-----";
    const char *at = std::strstr(text, kBegin);
    if (!at) {
        // No PEM block: the file is one certificate in DER.
        bad = !AddCertificate(store, reinterpret_cast<const BYTE *>(text), static_cast<DWORD>(size));
        added = bad ? 0 : 1;
    }
    for (int blocks = 0; at && blocks < 100000; ++blocks) {
        const char *body = at + std::strlen(kBegin);
        const char *stop = std::strstr(body, kEnd);
        if (!stop) {
            bad = true;
            break;
        }
        DWORD length = 0;
        DWORD bodyLength = static_cast<DWORD>(stop - body);
        BYTE *der = nullptr;
        if (Crypt.stringToBinary(body, bodyLength, CRYPT_STRING_BASE64, nullptr, &length, nullptr, nullptr) &&
            (der = static_cast<BYTE *>(AllocateBlock(length))) != nullptr &&
            Crypt.stringToBinary(body, bodyLength, CRYPT_STRING_BASE64, der, &length, nullptr, nullptr) &&
            AddCertificate(store, der, length)) {
            ++added;
        } else {
            bad = true;
        }
        std::free(der);
        if (bad) break;
        at = std::strstr(stop, kBegin);
    }
    std::free(text);
    if (bad || added == 0) {
        Crypt.closeStore(store, 0);
        return TlsNoCertificateIn(path);
    }
    *out = store;
    return InetSuccess;
}

// ---- verification ----

// The name that the messages of a handshake give the server.
const char *PeerName(const TlsStream *stream) { return stream->targetName ? stream->targetName : "the server"; }

// What the certificate's subject alternative names hold for the name checked: any name of a
// server at all, any DNS name, and the address (when address is set). The address is matched here
// because the SSL policy of some systems (wine) does not match addresses.
struct ServerNames {
    bool any = false;
    bool dns = false;
    bool address = false;
    bool host = false;  // a DNS name stands for the host name checked
};

// Whether a DNS name of a certificate stands for host (one of ASCII only can).
bool DnsNameMatches(const wchar_t *wide, const char *host) {
    char pattern[kTlsMaxName + 1];
    size_t length = 0;
    for (; wide[length]; ++length) {
        if (length == kTlsMaxName || wide[length] < 0x21 || wide[length] > 0x7E) return false;
        pattern[length] = static_cast<char>(wide[length]);
    }
    return TlsNameMatches(pattern, length, host);
}

ServerNames ReadServerNames(PCCERT_CONTEXT certificate, const unsigned char *address, int length, const char *host) {
    ServerNames found;
    PCERT_EXTENSION extension = Crypt.findExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                    certificate->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO *names = nullptr;
    DWORD size = 0;
    if (!extension || !Crypt.decodeObject(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                          extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
        return found;
    }
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY &entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
            found.any = found.dns = true;
            found.host = found.host || (host && entry.pwszDNSName && DnsNameMatches(entry.pwszDNSName, host));
        }
        if (entry.dwAltNameChoice != CERT_ALT_NAME_IP_ADDRESS) continue;
        found.any = true;
        found.address = found.address || (address && entry.IPAddress.cbData == DWORD(length) &&
                                           std::memcmp(entry.IPAddress.pbData, address, size_t(length)) == 0);
    }
    LocalFree(names);
    return found;
}

// The chain's own status, apart from its time: wine's SSL policy passes a chain that stops short of
// any root.
constexpr DWORD kIgnoredChainStatus =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_NOT_TIME_NESTED;

int PolicyError(DWORD error) {
    switch (error) {
    case 0: return 0;
    case DWORD(CERT_E_CN_NO_MATCH): return InetErrCertNameMismatch;
    case DWORD(CERT_E_EXPIRED): return InetErrCertExpired;
    default: return InetErrCertUntrusted;
    }
}

// SSL_EXTRA_CERT_CHAIN_POLICY_PARA's flag that leaves the validity period to the caller.
constexpr DWORD kIgnoreCertDateInvalid = 0x00002000;

// Verifies the peer's certificate against the roots (the CA file's, or the system's) and the name,
// in the order the Linux library checks them: the chain to a trusted root, then the name among the
// subject alternative names, then the validity period. The names are matched here, by the rules
// of the Linux side, since the SSL policy of some systems (wine) lets a wildcard stand for more.
int VerifyPeer(TlsStream *stream, HCERTSTORE roots, const TlsName &checked) {
    const char *name = PeerName(stream);
    PCCERT_CONTEXT certificate = nullptr;
    SECURITY_STATUS status = Sspi.queryAttributes(&stream->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    if (status != SEC_E_OK || !certificate) {
        char words[160];
        DescribeStatus(status, words, sizeof words);
        return TlsRefuseCertificate(InetErrCertUntrusted, name, "the server sent none: %s", words);
    }
    HCERTCHAINENGINE engine = nullptr;  // null: the system's engine and roots
    int result = 0;
    if (roots) {
        CERT_CHAIN_ENGINE_CONFIG config{};
        // The size of the Windows 7 layout, which ends with hExclusiveTrustedPeople: wine refuses
        // the larger one.
        config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof(HCERTSTORE);
        config.hExclusiveRoot = roots;
        if (!Crypt.createEngine(&config, &engine)) {
            result = TlsRefuseCertificate(InetErrCaFile, name, "no chain engine for the CA file (system error %lu)",
                                          GetLastError());
        }
    }
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (result == 0) {
        char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
        LPSTR usages[] = {serverAuth};
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
        para.RequestedUsage.Usage.cUsageIdentifier = 1;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        if (!Crypt.getChain(engine, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &chain)) {
            result = TlsRefuseCertificate(InetErrCertUntrusted, name, "the chain cannot be built (system error %lu)",
                                          GetLastError());
        }
    }
    DWORD trust = chain ? chain->TrustStatus.dwErrorStatus & ~kIgnoredChainStatus : 0;
    if (result == 0 && (trust & ~DWORD(CERT_TRUST_IS_NOT_TIME_VALID)) != 0) {
        bool usage = (trust & ~DWORD(CERT_TRUST_IS_NOT_TIME_VALID)) == CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        result = TlsRefuseCertificate(InetErrCertUntrusted, name, "%s (chain status 0x%lX)",
                                      usage ? "it is not for server authentication"
                                            : "its chain does not reach a trusted root",
                                      static_cast<unsigned long>(trust));
    }
    const int addressLength = checked.addressLength;
    if (result == 0) {
        ServerNames names = addressLength ? ReadServerNames(certificate, checked.address, addressLength, nullptr)
                                          : ReadServerNames(certificate, nullptr, 0, checked.text);
        if (!names.any) {
            result = RefuseWithoutNames(name);
        } else if (addressLength && !names.address) {
            result = TlsRefuseCertificate(InetErrCertNameMismatch, name, "the address is not among its IP names");
        } else if (!addressLength && !names.dns) {
            result = TlsRefuseCertificate(InetErrCertNameMismatch, name,
                                          "it carries no DNS name among its subject alternative names");
        } else if (!addressLength && !names.host) {
            result = TlsRefuseCertificate(InetErrCertNameMismatch, name, "the name is not among its DNS names");
        }
    }
    if (result == 0) {
        // The policy checks the chain for a server, without a name (the name was matched above).
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = kIgnoreCertDateInvalid;
        ssl.pwszServerName = nullptr;
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS verdict{};
        verdict.cbSize = sizeof verdict;
        if (!Crypt.verifyPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict)) {
            result = TlsRefuseCertificate(InetErrCertUntrusted, name,
                                          "the policy cannot be checked (system error %lu)", GetLastError());
        } else if (int refused = PolicyError(verdict.dwError)) {
            char words[160];
            DescribeStatus(static_cast<SECURITY_STATUS>(verdict.dwError), words, sizeof words);
            result = TlsRefuseCertificate(refused, name, "%s", words);
        }
    }
    if (result == 0 && (trust & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        result = TlsRefuseCertificate(InetErrCertExpired, name,
                                      "it has expired or is not yet valid (chain status 0x%lX)",
                                      static_cast<unsigned long>(trust));
    }
    if (chain) Crypt.freeChain(chain);
    if (engine) Crypt.freeEngine(engine);
    Crypt.freeCertificate(certificate);
    return result;
}

// ---- the first handshake ----

int HandshakeFailure(SECURITY_STATUS status) {
    switch (status) {
    case SEC_E_UNTRUSTED_ROOT:
    case SEC_E_CERT_UNKNOWN: return InetErrCertUntrusted;
    case SEC_E_CERT_EXPIRED: return InetErrCertExpired;
    case SEC_E_WRONG_PRINCIPAL: return InetErrCertNameMismatch;
    case SEC_E_INSUFFICIENT_MEMORY: return InetErrOutOfMemory;
    default: return InetErrTlsHandshake;
    }
}

int HandshakeTimedOut(const TlsStream *stream, int timeoutMs) {
    return TlsHandshakeTimedOut(PeerName(stream), timeoutMs);
}

// Whether the held input starts as a TLS record does (a known content type, major version 3).
// Wine's Schannel takes any five bytes for a record header and waits for the length they make,
// so a server that answers in plain text would hold the handshake until its time-out.
bool LooksLikeRecord(const Bytes &in) {
    const unsigned char *at = reinterpret_cast<const unsigned char *>(in.data + in.begin);
    if (in.size() >= 1 && (at[0] < 20 || at[0] > 23)) return false;
    return in.size() < 2 || at[1] == 3;
}

int HandshakeSocketError(const TlsStream *stream) {
    TlsHandshakeSocketError(PeerName(stream), stream->socketError);
    return InetErrSocket;
}

// What the server's first record says of the version, once enough of it is there: the version
// its hello chose, -1 for a protocol_version alert, 0 for neither (or not yet).
int FirstRecordVersion(TlsStream *stream) {
    const Bytes &in = stream->input;
    constexpr unsigned char kHandshakeRecord = 22;
    constexpr size_t kHeader = 5, kHelloVersionEnd = kHeader + 6, kAlertEnd = kHeader + 2;
    const unsigned char *at = reinterpret_cast<const unsigned char *>(in.data + in.begin);
    if (stream->helloRead || in.size() < kAlertEnd) return 0;
    if (at[0] == kAlertRecord) {
        stream->helloRead = true;
        return at[kHeader + 1] == kAlertProtocolVersion ? -1 : 0;
    }
    if (in.size() < kHelloVersionEnd) return 0;
    stream->helloRead = true;
    // Only the first record's own bytes: a hello cut into several records is not read (the
    // version of the finished handshake is checked all the same).
    size_t record = size_t(at[3]) << 8 | at[4];
    size_t held = in.size() - kHeader;
    return at[0] == kHandshakeRecord ? ServerHelloVersion(at + kHeader, record < held ? record : held) : 0;
}

// Runs the handshake until the context is complete, waiting only through WaitForSocket.
int RunHandshake(TlsStream *stream, uint32_t start, int timeoutMs) {
    SECURITY_STATUS status = HandshakeStep(stream, false);
    // Each pass either makes progress on the wire or waits for it, and the time-out ends both.
    for (;;) {
        if (status != SEC_E_OK && TimedOut(start, timeoutMs)) return HandshakeTimedOut(stream, timeoutMs);
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED && status != SEC_E_INCOMPLETE_MESSAGE) {
            Flush(stream, 0, 0);
            SetStatusDetail(status == SEC_I_INCOMPLETE_CREDENTIALS
                                ? "TLS handshake with %s: the server requires a client certificate"
                                : "TLS handshake with %s failed",
                            PeerName(stream), status);
            return HandshakeFailure(status);
        }
        int flushed = Flush(stream, start, timeoutMs);
        if (flushed < 0) return HandshakeSocketError(stream);
        if (flushed == 0) return HandshakeTimedOut(stream, timeoutMs);
        if (status == SEC_E_OK) return 0;
        if (status == SEC_E_INCOMPLETE_MESSAGE || stream->input.size() == 0) {
            int got = Receive(stream);
            if (got == 0) return TlsHandshakeClosed(PeerName(stream));
            if (got == -2) return stream->socketError ? HandshakeSocketError(stream) : InetErrOutOfMemory;
            if (got == -1) {
                if (!WaitForSocket(stream->socket, Readiness::Read, start, timeoutMs)) {
                    return HandshakeTimedOut(stream, timeoutMs);
                }
                continue;
            }
        }
        if (!LooksLikeRecord(stream->input)) {
            SetErrorDetail("TLS handshake with %s: the server's answer is not TLS", PeerName(stream));
            return InetErrTlsHandshake;
        }
        // A hello below TLS 1.2 ends the handshake before the security package sees it, whatever
        // the credentials enabled.
        if (int version = FirstRecordVersion(stream)) {
            if (version < 0) return RefuseNoCommonVersion(PeerName(stream), stream->credentials->offered);
            stream->version = version;
            if (version < kTlsLeastVersion) return RefuseOldVersion(PeerName(stream), version);
        }
        status = HandshakeStep(stream, true);
    }
}

// The version (as the wire writes it) of a protocol bit of the connection info; 0 for none known.
int ProtocolVersion(DWORD protocol) {
    if (protocol & SP_PROT_TLS1_3) return 0x0304;
    if (protocol & SP_PROT_TLS1_2) return 0x0303;
    if (protocol & SP_PROT_TLS1_1) return 0x0302;
    if (protocol & SP_PROT_TLS1_0) return 0x0301;
    if (protocol & SP_PROT_SSL3) return 0x0300;
    if (protocol & SP_PROT_SSL2) return 0x0002;
    return 0;
}

// The version of the finished handshake, into the stream: 0, or the refusal of one below TLS 1.2
// or of one that cannot be told.
int CheckSessionVersion(TlsStream *stream) {
    SecPkgContext_ConnectionInfo connection{};
    if (Sspi.queryAttributes(&stream->context, SECPKG_ATTR_CONNECTION_INFO, &connection) != SEC_E_OK ||
        (stream->version = ProtocolVersion(connection.dwProtocol)) == 0) {
        SetErrorDetail("TLS handshake with %s: the protocol version cannot be told", PeerName(stream));
        return InetErrTlsHandshake;
    }
    return stream->version < kTlsLeastVersion ? RefuseOldVersion(PeerName(stream), stream->version) : 0;
}

// ---- receiving ----

// Answers a handshake message that arrived after the first handshake (a TLS 1.3 ticket or key
// update, a renegotiation). False on a failure.
bool AnswerHandshake(TlsStream *stream) {
    SECURITY_STATUS status = HandshakeStep(stream, true);
    if (status == SEC_E_OK) {
        stream->renegotiating = false;
        return true;
    }
    if (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) {
        stream->renegotiating = true;
        return true;
    }
    SetStatusDetail("TLS stream: a handshake started by %s failed", PeerName(stream), status);
    return false;
}

// Decrypts the next record of the input. 1 with plaintext (or none, for a record without any),
// 0 when a whole record is not there yet, -1 on a failure; ends the stream at the peer's
// close_notify.
int DecryptRecord(TlsStream *stream) {
    Bytes &in = stream->input;
    if (in.size() == 0) return 0;
    if (stream->renegotiating) {
        size_t before = in.size();
        if (!AnswerHandshake(stream)) return -1;
        return stream->renegotiating && in.size() == before ? 0 : 1;
    }
    unsigned char type = static_cast<unsigned char>(in.data[in.begin]);
    SecBuffer buffers[4] = {{static_cast<ULONG>(in.size()), SECBUFFER_DATA, in.data + in.begin},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = Sspi.decrypt(&stream->context, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return 0;
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
        SetStatusDetail("TLS stream: a record from %s cannot be decrypted", PeerName(stream), status);
        return -1;
    }
    SecBuffer *data = nullptr;
    SecBuffer *extra = nullptr;
    for (SecBuffer &buffer : buffers) {
        if (buffer.BufferType == SECBUFFER_DATA && !data) data = &buffer;
        if (buffer.BufferType == SECBUFFER_EXTRA && !extra) extra = &buffer;
    }
    size_t left = extra ? extra->cbBuffer : 0;
    if (data && data->cbBuffer > 0) {
        // Decrypted in place: the plaintext lies within the record just spent.
        stream->plainBegin = static_cast<size_t>(static_cast<char *>(data->pvBuffer) - in.data);
        stream->plainEnd = stream->plainBegin + data->cbBuffer;
    } else {
        stream->plainBegin = stream->plainEnd = in.end - left;
    }
    in.begin = in.end - left;
    if (status == SEC_I_CONTEXT_EXPIRED ||
        (status == SEC_E_OK && (!data || data->cbBuffer == 0) && type == kAlertRecord)) {
        // The peer's close_notify. Some systems (wine) report it as a record without data.
        stream->ended = stream->cleanEnd = true;
        return 1;
    }
    if (status == SEC_I_RENEGOTIATE) {
        // What follows the record is a handshake message for the context to take. Under TLS 1.3
        // that is a ticket or a key update; below it, the server asks for a new handshake, whose
        // certificate nobody would check: refused.
        if (stream->version < 0x0304) {
            SetErrorDetail("TLS stream: %s started a new handshake (a renegotiation), which the library refuses",
                           PeerName(stream));
            return -1;
        }
        stream->renegotiating = true;
        if (!AnswerHandshake(stream)) return -1;
    }
    return 1;
}

int Fail(TlsStream *stream) {
    stream->failed = true;
    return -1;
}


int CheckCaFile(const char *path) {
    HCERTSTORE store = nullptr;
    int result = LoadCaFile(path, &store);
    if (store) Crypt.closeStore(store, 0);
    return result;
}

int Handshake(ws::Socket s, const TlsSettings &settings, const TlsName *prepared, int timeoutMs,
              TlsStream **streamOut) {
    // A data connection's handshake gives the control connection's name, which keys the session
    // cache that resumes it.
    const char *given = settings.resume ? settings.resume->targetName : prepared ? prepared->text : nullptr;
    TlsName checked{};
    if (settings.resume && given) {
        if (int refused = TlsPrepareName(given, &checked)) return refused;
    } else if (prepared) {
        checked = *prepared;
    }
    uint32_t start = TickNow();
    HCERTSTORE roots = nullptr;
    if (settings.verify && settings.caFile) {
        if (int loaded = LoadCaFile(settings.caFile, &roots)) return loaded;
    }
    void *block = AllocateBlock(sizeof(TlsStream));
    if (!block) {
        if (roots) Crypt.closeStore(roots, 0);
        return InetErrOutOfMemory;
    }
    TlsStream *stream = new (block) TlsStream;
    stream->socket = s;
    int result = 0;
    const char *name = given ? checked.text : nullptr;
    stream->nameless = given && checked.addressLength != 0 && SendsAddressesAsNames();
    if (name) {
        size_t length = std::strlen(name) + 1;
        stream->targetName = static_cast<char *>(AllocateBlock(length));
        if (stream->targetName) {
            std::memcpy(stream->targetName, name, length);
        } else {
            result = InetErrOutOfMemory;
        }
    }
    if (result == 0 && settings.resume) {
        // The same credentials handle and target name let Schannel resume the session.
        stream->credentials = settings.resume->credentials;
        stream->credentials->users.fetch_add(1, std::memory_order_relaxed);
    } else if (result == 0) {
        void *memory = AllocateBlock(sizeof(Credentials));
        if (!memory) {
            result = InetErrOutOfMemory;
        } else {
            Credentials *credentials = new (memory) Credentials;
            SECURITY_STATUS status = AcquireCredentials(credentials);
            if (status != SEC_E_OK) {
                std::free(memory);
                SetStatusDetail("TLS handshake with %s: no client credentials", PeerName(stream), status);
                result = InetErrTlsUnavailable;
            } else {
                stream->credentials = credentials;
            }
        }
    }
    if (result == 0) result = RunHandshake(stream, start, timeoutMs);
    if (result == 0 &&
        Sspi.queryAttributes(&stream->context, SECPKG_ATTR_STREAM_SIZES, &stream->sizes) != SEC_E_OK) {
        SetErrorDetail("TLS handshake with %s: the record sizes are unknown", PeerName(stream));
        result = InetErrTlsHandshake;
    }
    // Whatever the credentials enabled, the version the handshake came to is checked.
    if (result == 0) result = CheckSessionVersion(stream);
    if (result == 0 && settings.verify) {
        result = VerifyPeer(stream, roots, checked);
    }
    if (roots) Crypt.closeStore(roots, 0);
    if (result != 0) {
        FreeStream(stream);
        return result;
    }
    *streamOut = stream;
    return 0;
}

int Recv(TlsStream *stream, char *buffer, int length, bool peek) {
    // Each pass decrypts a record, answers a handshake message or takes bytes off the socket; it
    // ends at the first would-block, so the loop is bounded by what has arrived.
    for (;;) {
        if (stream->plainEnd > stream->plainBegin) {
            size_t held = stream->plainEnd - stream->plainBegin;
            size_t n = length < 0 ? 0 : size_t(length) < held ? size_t(length) : held;
            std::memcpy(buffer, stream->input.data + stream->plainBegin, n);
            if (!peek) stream->plainBegin += n;
            return static_cast<int>(n);
        }
        if (stream->ended) return 0;
        if (stream->failed) return -1;
        // A handshake answer goes out before anything else is read.
        int flushed = Flush(stream, 0, 0);
        if (flushed < 0) return Fail(stream);
        if (flushed == 0) return -1;
        int decrypted = DecryptRecord(stream);
        if (decrypted < 0) return Fail(stream);
        if (decrypted > 0) continue;
        int got = Receive(stream);
        if (got == 0) {
            // The connection closed without close_notify.
            stream->ended = true;
            return 0;
        }
        if (got == -2) return Fail(stream);
        if (got == -1) return -1;
    }
}

int Send(TlsStream *stream, const char *data, int length) {
    if (stream->failed) return -1;
    if (stream->pendingTaken == 0) {
        // A handshake answer still waiting goes out before new records.
        int flushed = Flush(stream, 0, 0);
        if (flushed < 0) return Fail(stream);
        if (flushed == 0) return -1;
        if (length <= 0) return 0;
        // Encrypts up to a batch of records into the output, each record in place.
        size_t total = size_t(length) < kSendBatch ? size_t(length) : kSendBatch;
        size_t record = stream->sizes.cbMaximumMessage;
        size_t overhead = stream->sizes.cbHeader + stream->sizes.cbTrailer;
        size_t records = (total + record - 1) / record;
        Bytes &out = stream->output;
        out.begin = out.end = 0;
        if (!out.Reserve(total + records * overhead)) {
            SetErrorDetail("TLS: out of memory");
            return Fail(stream);
        }
        for (size_t taken = 0; taken < total;) {
            size_t n = total - taken < record ? total - taken : record;
            char *at = out.data + out.end;
            std::memcpy(at + stream->sizes.cbHeader, data + taken, n);
            SecBuffer buffers[4] = {{stream->sizes.cbHeader, SECBUFFER_STREAM_HEADER, at},
                                    {static_cast<ULONG>(n), SECBUFFER_DATA, at + stream->sizes.cbHeader},
                                    {stream->sizes.cbTrailer, SECBUFFER_STREAM_TRAILER,
                                     at + stream->sizes.cbHeader + n},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            SECURITY_STATUS status = Sspi.encrypt(&stream->context, 0, &desc, 0);
            if (status != SEC_E_OK) {
                SetStatusDetail("TLS stream: a record for %s cannot be encrypted", PeerName(stream), status);
                return Fail(stream);
            }
            // The trailer may come out shorter than its room.
            out.end += buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
            taken += n;
        }
        stream->pendingTaken = static_cast<int>(total);
    }
    int flushed = Flush(stream, 0, 0);
    if (flushed < 0) return Fail(stream);
    if (flushed == 0) return -1;
    // All is out: the records of this call (or of the call that is repeated now) count as taken.
    int taken = stream->pendingTaken;
    stream->pendingTaken = 0;
    return taken;
}

bool Failed(const TlsStream *stream) { return stream->failed; }

Readiness WaitsFor(const TlsStream *stream) { return stream->waitsFor; }

bool Buffered(const TlsStream *stream) {
    if (stream->plainEnd > stream->plainBegin) return true;
    // A whole record among the undecrypted bytes also gives a TlsRecv its result at once.
    const Bytes &in = stream->input;
    if (in.size() < 5) return false;
    const unsigned char *header = reinterpret_cast<const unsigned char *>(in.data + in.begin);
    size_t record = 5 + (size_t(header[3]) << 8 | header[4]);
    return in.size() >= record;
}

bool ClosedCleanly(const TlsStream *stream) { return stream->cleanEnd; }

bool Resumed(const TlsStream *stream) {
    SecPkgContext_SessionInfo info{};
    CtxtHandle context = stream->context;
    return Sspi.queryAttributes(&context, SECPKG_ATTR_SESSION_INFO, &info) == SEC_E_OK &&
           (info.dwFlags & SSL_SESSION_RECONNECT) != 0;
}

void Describe(const TlsStream *stream, char *text, size_t size) {
    CtxtHandle context = stream->context;
    SecPkgContext_ConnectionInfo connection{};
    Sspi.queryAttributes(&context, SECPKG_ATTR_CONNECTION_INFO, &connection);
    char version[16] = "TLS";
    if (stream->version >= 0x0301) std::snprintf(version, sizeof version, "TLSv1.%d", stream->version - 0x0301);
    char cipher[96] = "";
    SecPkgContext_CipherInfo info{};
    bool named = Sspi.queryAttributes(&context, SECPKG_ATTR_CIPHER_INFO, &info) == SEC_E_OK;
    if (named && !WideCharToMultiByte(CP_ACP, 0, info.szCipherSuite, -1, cipher, sizeof cipher, nullptr, nullptr)) {
        cipher[0] = '\0';
    }
    // Wine names some suites only in part ("..._AES_256_GCM_<unknown>"), without their number.
    if (char *unknown = std::strstr(cipher, "_<")) *unknown = '\0';
    if (!cipher[0]) {
        std::snprintf(cipher, sizeof cipher, "cipher 0x%X/%lu bits", unsigned(connection.aiCipher),
                      static_cast<unsigned long>(connection.dwCipherStrength));
    }
    char subject[256] = "";
    PCCERT_CONTEXT certificate = nullptr;
    if (Sspi.queryAttributes(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) == SEC_E_OK && certificate) {
        Crypt.nameToString(X509_ASN_ENCODING, &certificate->pCertInfo->Subject, CERT_X500_NAME_STR, subject,
                           sizeof subject);
        Crypt.freeCertificate(certificate);
    }
    std::snprintf(text, size, "%s %s, subject %s", version, cipher, subject[0] ? subject : "(none)");
}

void Close(TlsStream *stream, int boundMs) {
    uint32_t start = TickNow();
    if (!stream->failed && !stream->shutdownSent) {
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc desc{SECBUFFER_VERSION, 1, &control};
        stream->shutdownSent = true;
        if (Sspi.applyControlToken(&stream->context, &desc) == SEC_E_OK) {
            // The context now makes the close_notify alert as its next token.
            SECURITY_STATUS status = HandshakeStep(stream, false);
            if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) {
                if (Flush(stream, start, boundMs) > 0) {
                    // Awaits the peer's close_notify; data before it is dropped.
                    char sink[4096];
                    while (!stream->ended && !TimedOut(start, boundMs)) {
                        int got = Recv(stream, sink, sizeof sink, false);
                        if (got < 0 && (stream->failed ||
                                        !WaitForSocket(stream->socket, stream->waitsFor, start, boundMs))) {
                            break;
                        }
                    }
                }
            }
        }
    }
    FreeStream(stream);
}

}  // namespace

extern constinit const TlsProvider kTlsProvider = {
    .libraries = "secur32.dll or crypt32.dll",
    .available = Bound,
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
    .free = FreeStream,
};

void ResetTlsBindingForTest() {
    ResetBinding(g_sspiBinding);
    ResetBinding(g_cryptBinding);
}
