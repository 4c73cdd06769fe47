/* inetcall: blocking clients for the classic Internet protocols, behind a flat C interface. */
#ifndef INETCALL_H
#define INETCALL_H

#include <stddef.h>

#if defined(_WIN32)
#  if defined(INETCALL_BUILD)
#    define INET_API __declspec(dllexport)
#  else
#    define INET_API __declspec(dllimport)
#  endif
#elif defined(INETCALL_BUILD)
#  define INET_API __attribute__((visibility("default")))
#else
#  define INET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes: zero or a positive value is success, a negative value one of these. */
enum {
    InetSuccess = 0,
    InetErrInvalidParameter = -1,
    InetErrOutOfMemory = -2,
    InetErrTimeout = -3,
    InetErrSocket = -4,
    InetErrTooManyConnections = -5,
    InetErrFileOperation = -6,
    InetErrSendMail = -7,
    InetErrInvalidFtpHandle = -8,
    InetErrFtpConnect = -9,
    InetErrFtpConnectionLost = -10,
    InetErrFtpCommandFailed = -11,
    InetErrFtpServer = -12,
    InetErrFtpFile = -13,
    InetErrFtpNotAuthorized = -14,
    InetErrNoFreePorts = -15,
    InetErrFtpBufferEmpty = -16,
    InetErrBrowserLaunch = -17,
    InetErrLoadLibrary = -18,
    InetErrFindFunction = -19,
    InetErrCreateLock = -20,
    InetErrInvalidTelnetHandle = -21,
    InetErrTelnetConnect = -22,
    InetErrTooManyTelnetConnections = -23,
    InetErrTelnetTimeoutNoData = -24,
    InetErrTelnetTimeoutNoMatch = -25,
    InetErrLoadIcmp = -26,
    InetErrFindIcmpFunction = -27,
    InetErrIcmpFailed = -28,
    InetErrPop3Server = -29,
    InetErrPop3Parse = -30,
    InetErrHostNotFound = -31,
    InetErrNotSupported = -32,
    InetErrInFtpCallback = -33,
    InetErrNotInFtpCallback = -34,
    /* The extension calls (secure and modern connections). */
    InetErrTlsUnavailable = -35,
    InetErrTlsNotOffered = -36,
    InetErrTlsHandshake = -37,
    InetErrCertUntrusted = -38,
    InetErrCertNameMismatch = -39,
    InetErrCertExpired = -40,
    InetErrCaFile = -41,
    InetErrAuthRefused = -42,
    InetErrCancelled = -43
};

/* Messages and returned memory. */
INET_API const char *InetGetErrorMessage(int code);
INET_API int InetFreeMemory(void *block);

/* Host utilities. */
INET_API int InetResolveHostname(const char *hostName, char ***addresses, int *count);
INET_API int InetPing(const char *host, int *reachable, int timeoutMs);
INET_API int InetLaunchDefaultWebBrowser(const char *url);

/* FTP. */
/* The session handle (0 to 99) or an error code; waits up to 3 minutes; the host may end in ":port" (the
   string is only read). */
INET_API int InetFTPLogin(const char *host, const char *user, const char *password);
/* The session handle (0 to 99) or an error code; every wait of the session is limited to timeoutMs. */
INET_API int InetFTPLoginEx(const char *host, const char *user, const char *password, int timeoutMs);
/* 0 or an error code; the session stays open when QUIT times out, and is freed when its connection is broken. */
INET_API int InetFTPClose(int handle);
/* 0 when the remote file was deleted, or an error code. */
INET_API int InetFTPDelete(int handle, const char *name);
/* 0 when the remote file was renamed, or an error code. */
INET_API int InetFTPRename(int handle, const char *from, const char *to);
/* 0 when the remote directory was entered, or an error code. */
INET_API int InetFTPChangeDir(int handle, const char *directory);
/* 0 when the remote directory was made, or an error code. */
INET_API int InetFTPMakeDir(int handle, const char *directory);
/* 0 when the remote directory was removed, or an error code. */
INET_API int InetFTPRemoveDir(int handle, const char *directory);
/* 0 with the current remote directory in buffer, or an error code. */
INET_API int InetFTPGetDir(int handle, char *buffer, size_t size);
/* 0 or an error code; the mode applies to the session's next data connections. */
INET_API int InetFTPSetPassiveMode(int handle, int passive);
/* 0 when the remote file is in the local file byte for byte, or an error code; fileType 1 is ASCII, 2 binary. */
INET_API int InetFTPRetrieveFile(int handle, const char *localPath, const char *remoteName, int fileType);
/* 0 when the local file was stored byte for byte, or an error code; fileType 1 is ASCII, 2 binary. */
INET_API int InetFTPSendFile(int handle, const char *localPath, const char *remoteName, int fileType);
/* 0 or an error code: login, retrieve, close in one call. */
INET_API int InetFTPAutoRetrieve(const char *host, const char *user, const char *password, const char *localPath,
                                 const char *remoteName, int fileType);
/* 0 or an error code: login, change to the part before the last backslash, send, close. */
INET_API int InetFTPAutoSend(const char *host, const char *user, const char *password, const char *localPath,
                             const char *remotePath, int fileType);

/* The data callback of InetFTPCommand: gets the first reply's code; 0 lets the final reply be read
   (otherwise the session's next command reads it first). */
typedef int (*FtpDataCallback)(int handle, int replyCode);
/* 0 with one string per NLST line (each, then the array, freed with InetFreeMemory), or an error code. */
INET_API int InetFTPGetDirList(int handle, char ***list, int *count);
/* The reply code, the callback's nonzero result or the final reply's code, or an error code. */
INET_API int InetFTPCommand(int handle, const char *command, char *replyText, size_t replySize,
                            FtpDataCallback callback);
/* Inside the data callback: the number of bytes sent (all of them), or an error code. */
INET_API int InetFTPSendData(int handle, const void *data, size_t size);
/* Inside the data callback: the bytes received (0 once the data has ended), or an error code. */
INET_API long long InetFTPReceiveData(int handle, void *buffer, long long size);

/* SMTP. */
/* Sends one MIME mail with a text part and base64 attachments through server:25: 0 or an error. */
INET_API int InetSendMail(const char *server, const char *sender, const char *recipients, const char *subject,
                          const char *body, const char *attachments);

/* POP3. */
INET_API int InetPop3Open(const char *server, const char *user, const char *password, int *handle); /* a session handle */
INET_API int InetPop3Close(int handle);                                  /* ends the session with QUIT */
INET_API int InetPop3GetNumMessages(int handle, int *count);            /* the number of messages */
INET_API int InetPop3GetMessageSize(int handle, int index, int *size);  /* one message's size in bytes */
INET_API int InetPop3DeleteMessage(int handle, int index);              /* marks a message for deletion */
INET_API int InetPop3GetMessage(int handle, int index, int lines, char **header, char **body); /* header block, body */
INET_API int InetPop3ParseMessageHeader(const char *header, const char *name, char **value);   /* one field's value */
INET_API int InetPop3GetMessageInfo(int handle, int index, int lines, char **from, char **to, char **cc,
                                    char **subject, char **body);        /* four fields and the body */

/* Telnet. */
/* The new session's handle (0 to 1023). */
INET_API int InetTelnetOpen(const char *host, unsigned short port, unsigned short localPort);
/* 0, also when the time-out ran out (*bytesWritten tells how much went out); length -1: data is a string. */
INET_API int InetTelnetWrite(int handle, const char *data, const char *lineTerminator, long long length,
                             unsigned long long *bytesWritten, int timeoutMs);
/* 0 once the session's socket is closed; nothing is sent before. */
INET_API int InetTelnetClose(int handle);
/* 0 when bufferSize data bytes came or the time-out ran out; a NUL follows them only when fewer came. */
INET_API int InetTelnetRead(int handle, char *buffer, long long bufferSize, unsigned long long *bytesRead,
                            int timeoutMs);
/* 0 once the buffer ends with pattern or is full (bufferSize - 1 bytes and a NUL; at least 2). */
INET_API int InetTelnetReadUntil(int handle, char *buffer, unsigned long long bufferSize, const char *pattern,
                                 int timeoutMs);
/* 0 once every pair (wait text, reply or null) is done; the transcript is cut at its end. */
INET_API int InetTelnetRunScript(int handle, const char **script, const char *lineTerminator, int pairCount,
                                 char *transcript, unsigned long long transcriptSize, int timeoutMs);

/* The extension calls: secure and modern connections beside the classic calls. Every structure
   starts with its size, set by the caller to sizeof as its header knows it; the library reads only
   the fields that fit and takes defaults for the rest; a null pointer means all defaults. */
enum { InetTlsNone = 0, InetTlsExplicit = 1, InetTlsImplicit = 2 };
/* Explicit: AUTH TLS, PBSZ 0, PROT P (FTP), STLS (POP3), STARTTLS (SMTP), required.
   Implicit: TLS from the first byte (FTP 990, POP3 995, SMTP 465). */
/* AllowClearLogin: without TLS a password goes to any address (by default only to a loopback one:
   127.0.0.0/8, ::1, ::ffff:127.0.0.0/8; elsewhere the open is refused before it connects). */
enum { InetTlsNoVerifyUnsafe = 0x1, InetTlsClearData = 0x2 /* FTP: PROT C */, InetTlsAllowClearLogin = 0x4 };

/* One control line, sent (direction 0) or received (1), without its CR LF; secrets are masked.
   Direction 2 is a note of the library: after each control connection's TLS handshake, the
   version, the cipher and the certificate's subject, e.g.
   "TLSv1.3 TLS_AES_256_GCM_SHA384, subject /CN=localhost". */
typedef void (*InetTraceCallback)(void *context, int direction, const char *line, size_t length);

typedef struct InetOptions {
    size_t size;
    int port;                 /* 0: the protocol's default for the TLS mode */
    int timeoutMs;            /* 0: the call's default (3 minutes) */
    int tls;                  /* InetTls... mode */
    int tlsFlags;             /* InetTls... flags */
    const char *caFile;       /* PEM or DER bundle; null: the system's store */
    const char *serverName;   /* the name the certificate must carry; null: the host */
    int family;               /* 0: any (the resolver's order), 4 or 6 */
    InetTraceCallback trace;
    void *traceContext;
    /* The second version. */
    int ftpFlags;             /* InetFtp... flags */
    /* The third version. */
    const char *proxy;        /* every connection through it: "socks5://[user:password@]host[:1080]",
                                 socks5h:// (the proxy resolves the name), socks4a://, or
                                 "http://[user:password@]host[:3128]" (CONNECT); null or "": none */
} InetOptions;

/* InetOptions ftpFlags. TrustPasvAddress: connect to the address of a 227 reply (for load-balanced
   servers) instead of the control connection's peer, only when that address is public or the
   control peer is not; by default the data connection always goes to the control peer. */
enum { InetFtpTrustPasvAddress = 0x1 };

/* One recipient's answer to its RCPT: the address, the reply code, the reply's lines joined by " / ". */
typedef void (*InetRecipientCallback)(void *context, const char *address, int code, const char *reply);
/* InetMail flags. DeliverToAccepted: the mail goes to the recipients the server accepts, and the
   call returns how many it refused; without it one refusal ends the call with nothing sent. */
enum { InetMailDeliverToAccepted = 0x1 };

/* One attachment of InetMail's parts: a file, or bytes in memory with their name. */
typedef struct InetAttachment {
    const char *path;         /* the file to attach; null: the bytes below */
    const char *name;         /* the name shown; null: the path's last part (needed for bytes) */
    const void *data;         /* size bytes; may be null when size is 0 */
    size_t size;
    const char *contentType;  /* e.g. "image/png"; null: by the name's extension */
} InetAttachment;

typedef struct InetMail {
    size_t size;
    const char *server;       /* host, or host:port (the options' port wins when set) */
    const char *sender;
    const char *recipients;   /* as InetSendMail */
    const char *subject;
    const char *body;
    const char *attachments;  /* as InetSendMail; null: none */
    const char *user;         /* the login name; null: no login */
    const char *password;
    /* The second version: a block that reaches these fields gets a mail with names, encoded
       non-ASCII text, Date, Message-ID and charset; a shorter block the first version's mail. */
    const char *cc;           /* "Name <address>" or bare addresses, comma-separated; null: none */
    const char *bcc;          /* the envelope only, never the header; null: none */
    const char *replyTo;      /* null: none */
    const char *html;         /* an HTML alternative of the body; null: text only */
    const char *const *headers; /* extra "Name: value" lines, ended by a null pointer; null: none */
    int flags;                /* InetMail... */
    InetRecipientCallback recipientResult; /* called for every RCPT; null: not called */
    void *recipientContext;
    const InetAttachment *parts; /* attachments after those of attachments; null: none */
    int partCount;
    const char *charset;      /* the charset of every text above, e.g. "iso-8859-1"; null: UTF-8 */
} InetMail;

/* The FTP session handle (0 to 99), usable with every FTP call, or an error code. */
INET_API int InetFTPOpen(const char *host, const char *user, const char *password, const InetOptions *options);
/* 0 with the POP3 session handle in *handle, usable with every POP3 call, or an error code. */
INET_API int InetPop3OpenEx(const char *server, const char *user, const char *password,
                            const InetOptions *options, int *handle);
/* Sends one mail with TLS and a login as the options and the mail ask: 0, or with
   InetMailDeliverToAccepted the number of recipients refused (the mail went to the others), or an error. */
INET_API int InetSendMailEx(const InetMail *mail, const InetOptions *options);
/* FTP sizes, times and transfers that can be continued, followed and stopped. */
/* 0 with the remote file's size in bytes (SIZE, in binary type), or an error code. */
INET_API int InetFTPGetFileSize(int handle, const char *name, long long *size);
/* 0 with the remote file's modification time in seconds since 1970 UTC (MDTM), or an error code. */
INET_API int InetFTPGetFileTime(int handle, const char *name, long long *utcSeconds);

/* Bytes moved so far (the offset included) and the file's size (-1 when unknown); nonzero cancels. */
typedef int (*InetProgressCallback)(void *context, long long done, long long total);

typedef struct InetTransfer {
    size_t size;
    long long offset;              /* where the transfer starts (REST); -1: continue (the local file's size
                                      on download, the remote file's size on upload); 0: from the start */
    InetProgressCallback progress; /* null: none; called about 5 times a second, also while nothing
                                      moves, and at the end */
    void *progressContext;
} InetTransfer;

/* InetFTPRetrieveFile and InetFTPSendFile with an offset and progress; a null transfer is
   InetFTPRetrieveFile's and InetFTPSendFile's behaviour. 0 or an error code (InetErrCancelled). */
INET_API int InetFTPRetrieveFileEx(int handle, const char *localPath, const char *remoteName, int fileType,
                                   const InetTransfer *transfer);
INET_API int InetFTPSendFileEx(int handle, const char *localPath, const char *remoteName, int fileType,
                               const InetTransfer *transfer);

/* One entry of a remote folder. Its kind is InetFtpEntry...; size, time and mode are -1 when the
   server does not say. */
enum { InetFtpEntryOther = 0, InetFtpEntryFile = 1, InetFtpEntryFolder = 2, InetFtpEntryLink = 3 };
typedef struct InetFTPEntry {
    const char *name;
    int kind;
    int mode;                 /* Unix permission bits (e.g. 0755); -1: not known */
    long long size;           /* bytes; -1: not known */
    long long modified;       /* seconds since 1970 UTC; -1: not known */
} InetFTPEntry;
/* 0 with the entries of path (null: the current folder) in *entries, one block for the array and
   the names, freed with one InetFreeMemory; MLSD when the server offers it, else LIST parsed in
   the Unix and DOS formats, else the names of NLST. Or an error code. */
INET_API int InetFTPListEntries(int handle, const char *path, InetFTPEntry **entries, int *count);

/* A Telnet session as InetTelnetOpen's, opened with the options' port (0: 23), time-out and
   family; the handle (0 to 1023) or an error code. TLS modes are not supported (-32). */
INET_API int InetTelnetOpenEx(const char *host, const InetOptions *options);
/* As InetResolveHostname, with addresses of both families in the resolver's order (family 0), or
   of one family (4 or 6). */
INET_API int InetResolveHostnameEx(const char *hostName, int family, char ***addresses, int *count);

/* Cancel from any thread: the call under way on the session returns InetErrCancelled within
   about half a second; a cancel with no call under way is 0 and affects nothing later. They only
   set the session's flag, never waiting for the call. An FTP transfer sends ABOR: the session stays
   usable when the server answers it at once, else it ends. A POP3 session ends (its response cannot
   be stopped); a Telnet session stays open. 0, -1 (handle out of range), or the family's code for
   a free slot (InetErrInvalidFtpHandle, InetErrInvalidParameter, InetErrInvalidTelnetHandle). */
INET_API int InetFTPCancel(int handle);
INET_API int InetPop3Cancel(int handle);
INET_API int InetTelnetCancel(int handle);

/* Reading mail: a message (RFC 5322 with MIME) taken apart into its parts, in tree order (the
   message first, then each part before its own parts, as a depth-first walk meets them). */
enum {
    InetMimeDefectNoClosingBoundary = 0x1,  /* a multipart ended without its closing delimiter */
    InetMimeDefectNoBoundary = 0x2,         /* a multipart without a boundary: read as one leaf */
    InetMimeDefectBadBase64 = 0x4,          /* characters outside the alphabet, or a bad padding */
    InetMimeDefectBadQuotedPrintable = 0x8, /* an "=" that starts no escape (kept as it is) */
    InetMimeDefectHeaderNoColon = 0x10,     /* a header line without a colon: it begins the body */
    InetMimeDefectNoBlankLine = 0x20,       /* a header ended by a delimiter or the end, not an empty line */
    InetMimeDefectTooDeep = 0x40,           /* nested past the depth limit: read as one leaf */
    InetMimeDefectTooManyParts = 0x80,      /* (on the message) parts past the limit were not listed */
    InetMimeDefectUnknownCharset = 0x100,   /* text of a charset the system does not know: text null */
    InetMimeDefectLongHeader = 0x200,       /* a header past 256 KiB (4 KiB past maxKeptBytes): the rest dropped */
    InetMimeDefectNotKept = 0x400,          /* decoded bytes past the memory limit: counted, not kept */
    InetMimeDefectNotSaved = 0x800          /* an attachment that found no free name in the folder: not saved */
};
enum {
    InetMimeSaveAttachments = 0x1, /* write attachments (a file name or disposition "attachment") to folder */
    InetMimeOverwrite = 0x2,       /* replace a file of the same name (else the name gets "-2", "-3"...) */
    InetMimeNoText = 0x4           /* no conversion of text parts to UTF-8 */
};
typedef struct InetMimeOptions {
    size_t size;               /* sizeof(InetMimeOptions) */
    int flags;                 /* InetMime... */
    const char *folder;        /* for InetMimeSaveAttachments */
    int maxDepth;              /* 0: 32 */
    int maxParts;              /* 0: 10000 */
    long long maxKeptBytes;    /* decoded bytes and headers kept in memory, all parts together; 0: 64 MiB */
} InetMimeOptions;
typedef struct InetMimePart {
    int parent;                /* the index of the enclosing part; -1 for the message */
    int depth;                 /* 0 for the message */
    const char *type;          /* "text", lower case */
    const char *subtype;       /* "plain", lower case */
    const char *const *parameters; /* the Content-Type parameters: name, value, name, value... (UTF-8) */
    int parameterCount;
    const char *charset;       /* lower case, "" when none is named */
    const char *encoding;      /* the transfer encoding, lower case ("7bit" when none is named) */
    const char *disposition;   /* "inline", "attachment"... or "" */
    const char *fileName;      /* UTF-8, RFC 2231 and 2047 undone, "" when none: as written, not yet safe */
    const char *contentId;     /* without its angle brackets, "" when none */
    const char *header;        /* the part's header lines as they came */
    long long size;            /* decoded bytes */
    const char *data;          /* the decoded bytes (a NUL after them), null when saved or not kept */
    const char *text;          /* a text part as UTF-8 (NUL-terminated), null for others */
    long long textSize;
    const char *savedPath;     /* the file written for an attachment (UTF-8), null when none */
    int defects;               /* InetMimeDefect... found in this part */
} InetMimePart;
/* 0 with the parts of the message in *parts (one block for the array and every string and byte,
   freed with one InetFreeMemory) and their number in *count; the reader is lenient as mail
   readers are, and flags what was wrong in the parts' defects. An error code for bad arguments,
   a file that cannot be read (InetErrFileOperation) or written, or memory. */
INET_API int InetMimeParse(const void *message, size_t size, const InetMimeOptions *options, InetMimePart **parts,
                           int *count);
/* The same, the message read from a file in pieces: memory stays bounded whatever its size when
   attachments are saved or maxKeptBytes is small. */
INET_API int InetMimeParseFile(const char *path, const InetMimeOptions *options, InetMimePart **parts, int *count);
/* A header value as UTF-8 text: unfolded, RFC 2047 encoded words of any charset decoded (the
   blanks between two adjacent words dropped). 0 with a block freed with InetFreeMemory. */
INET_API int InetMimeDecodeHeader(const char *value, char **decoded);
/* An address list (From, To, Cc) split into entries, display names decoded; one block. */
typedef struct InetMailAddress {
    const char *name;          /* UTF-8, "" when none */
    const char *address;
} InetMailAddress;
INET_API int InetMimeReadAddresses(const char *value, InetMailAddress **addresses, int *count);
/* InetPop3ParseMessageHeader with flags: InetPop3Decoded gives the value decoded as
   InetMimeDecodeHeader does; 0 gives the classic call's value. */
enum { InetPop3Decoded = 0x1 };
INET_API int InetPop3ParseMessageHeaderEx(const char *header, const char *name, int flags, char **value);

/* The length of the text behind the calling thread's last failed call (0 when there is none),
   copied into buffer cut to size - 1 bytes and NUL-terminated; -1 for a null buffer or size 0. */
INET_API int InetGetErrorDetail(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
