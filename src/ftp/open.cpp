// InetFTPOpen: an FTP session by the options block, plain or over TLS (explicit with AUTH TLS, or
// implicit from the first byte), whose data connections are protected as well.
#include <vector>

#include "core/detail.h"
#include "core/hooks.h"
#include "core/sessions.h"
#include "ftp/session.h"
#include "net/address.h"
#include "net/connection.h"
#include "net/endpoint.h"

namespace {

const FtpReplyMap kGreeting{{{220, kFtpGoOn}, kLost}, InetErrFtpCommandFailed};
// A refused AUTH TLS (vsftpd without TLS answers 530, others 500 or 502) never falls back to plain.
const FtpReplyMap kAuthReply{{{234, kFtpGoOn}, kLost}, InetErrTlsNotOffered};
const FtpReplyMap kUserReply{{{230, kFtpGoOn}, {331, kFtpAskPassword}, kLost, {530, InetErrAuthRefused}},
                             InetErrFtpCommandFailed};
const FtpReplyMap kPassReply{{{202, kFtpGoOn}, {230, kFtpGoOn}, kLost, {530, InetErrAuthRefused}},
                             InetErrFtpCommandFailed};
const FtpReplyMap kPbszReply{{{200, kFtpGoOn}, kLost}, InetErrTlsNotOffered};
// A server that will not protect the data connections offers no FTPS; one that will not leave them
// clear when asked refuses a command. Either way the caller's choice is never changed behind its back.
const FtpReplyMap kProtPrivate{{{200, kFtpGoOn}, kLost}, InetErrTlsNotOffered};
const FtpReplyMap kProtClear{{{200, kFtpGoOn}, kLost}, InetErrFtpCommandFailed};

// The dialogue from the connected socket to the logged-in session: TLS first (implicit) or after
// AUTH TLS (explicit), then the login, then the protection of the data connections.
int Establish(FtpDialogue &dialogue, const ConnectOptions &options, const TlsSettings &settings, const char *user,
              const char *password) {
    auto handshake = [&] {
        int result = LinkStartTls(dialogue.link, settings, options.timeoutMs);
        if (result == InetSuccess) LinkTraceTls(dialogue.link, options.trace, options.traceContext);
        return result;
    };
    if (options.tls == InetTlsImplicit) {
        if (int result = handshake()) return result;
    }
    int result = dialogue.Read(kGreeting, "greeting");
    if (result != kFtpGoOn) return result;
    if (options.tls == InetTlsExplicit) {
        if ((result = dialogue.Ask("AUTH TLS", nullptr, kAuthReply, "AUTH TLS")) != kFtpGoOn) return result;
        if ((result = handshake())) return result;
    }
    if ((result = FtpLogInUser(dialogue, user, password, kUserReply, kPassReply)) != kFtpGoOn) return result;
    if (options.tls == InetTlsNone) return kFtpGoOn;
    // PBSZ's reply is also the first reply read after the handshake on a session that logged in
    // without one: under TLS 1.3 the session ticket arrived before it, so the data connections can
    // resume the session from here on.
    if ((result = dialogue.Ask("PBSZ 0", nullptr, kPbszReply, "PBSZ 0")) != kFtpGoOn) return result;
    bool clear = (options.tlsFlags & InetTlsClearData) != 0;
    const char *prot = clear ? "PROT C" : "PROT P";
    return dialogue.Ask(prot, nullptr, clear ? kProtClear : kProtPrivate, prot);
}

constexpr EndpointService kFtpService{"FTP", "host", 21, 990};

}  // namespace

extern "C" INET_API int InetFTPOpen(const char *host, const char *user, const char *password,
                                    const InetOptions *options) {
    return RunFtpExport("InetFTPOpen", [&]() -> int {
        if (!host || !user || !password || HasLineBreak(user) || HasLineBreak(password)) {
            SetErrorDetail("InetFTPOpen: a null host, user or password, or a line break in the user or password");
            return InetErrInvalidParameter;
        }
        Endpoint endpoint;
        if (int read = ReadEndpoint(kFtpService, options, host, &endpoint)) return read;
        const ConnectOptions &settings = endpoint.options;
        const char *name = endpoint.host.c_str();
        SlotReservation reservation;
        int slot = FtpSessions.Reserve(reservation, InetErrTooManyConnections);
        if (slot < 0) return slot;

        // Every address of the name in turn; the data connections go to the one that answered.
        std::vector<NetAddress> addresses;
        int resolved = ResolveEndpoint(endpoint, true, &addresses);
        if (resolved == InetErrInvalidParameter) return resolved;
        NetAddress peer;
        Link control;
        if (resolved != InetSuccess) return InetErrFtpConnect;
        if (int connected = ConnectEndpoint(endpoint, addresses, &control.socket, &peer))
            return connected == InetErrAuthRefused || connected == InetErrCancelled ? connected : InetErrFtpConnect;
        FtpDialogue dialogue{control, settings.timeoutMs, settings.trace, settings.traceContext};
        int established = Establish(dialogue, settings, endpoint.tls, user, password);
        if (established != kFtpGoOn) {
            // A session that never logged in ends without QUIT: nothing more goes out.
            LinkClose(control);
            return established;
        }
        FtpConnection made = FtpNewSession(control, peer, settings.timeoutMs);
        made.protectData = settings.tls != InetTlsNone && (settings.tlsFlags & InetTlsClearData) == 0;
        made.verify = endpoint.tls.verify;
        made.serverName = endpoint.tls.serverName;
        made.caFile = settings.caFile ? settings.caFile : "";
        made.extendedPassive = true;
        made.trustPasvAddress = (settings.ftpFlags & InetFtpTrustPasvAddress) != 0;
        made.proxy = endpoint.proxy;
        if (made.proxy) made.passiveMode = 1;  // a server cannot reach this side's listener through the proxy
        made.host = endpoint.host;
        made.trace = settings.trace;
        made.traceContext = settings.traceContext;
        // Registered as the slot is marked in use, as the classic login does.
        reservation.Publish([&] {
            FtpConnection &session = FtpSession(slot);
            session = made;
            ResourceAcquire(&session, "Internet library", "FTP connection to '%s'", name);
        });
        return slot;
    });
}
