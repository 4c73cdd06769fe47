/* The frame every command family of the command-line client shares: its table entry, option
 * parsing, help, the password rule and the exit rule. */
#ifndef INETCALL_CLI_COMMON_H
#define INETCALL_CLI_COMMON_H

#include <stddef.h>

#include "cli/netrc.h"
#include "cli/text.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exit statuses, one per cause of failure (docs/cli.md has the table). CliHelpShown is no exit
 * status: CliParse printed the help, and the command ends with 0. */
enum {
    CliExitOk = 0,
    CliExitFailure = 1,      /* any other failure: the library's message and code on stderr */
    CliExitUnreachable = 2,  /* connection refused, unreachable or lost; ping: no answer */
    CliExitNotResolved = 3,  /* the host name does not resolve */
    CliExitTimeout = 4,      /* the server did not answer in time */
    CliExitLoginRefused = 5, /* the server refused the login: the user or the password */
    CliExitRemoteMissing = 6,/* a remote file or folder is missing or cannot be used */
    CliExitLocalFile = 7,    /* a local file cannot be read or written */
    CliExitTls = 8,          /* TLS could not be set up, or the certificate was refused */
    CliExitRefused = 9,      /* the server refused a command */
    CliExitUsage = 64,       /* a bad command line */
    CliExitCancelled = 130,  /* Ctrl-C ended the transfer (128 + SIGINT, as shells report it) */
    CliHelpShown = -1
};

/* The exit status for a failure of the library with code (negative). */
int CliExitFor(int code);

typedef enum {
    CliFlag,         /* --name */
    CliText,         /* --name VALUE or --name=VALUE */
    CliMilliseconds  /* like CliText, a number from 1 to INT_MAX */
} CliKind;

typedef struct CliOption {
    const char *name;      /* without the leading "--" */
    CliKind kind;
    const char *valueName; /* shown in help, e.g. "FILE" */
    const char *help;
    const char *values;    /* the values it takes, blank-separated, for the completion; NULL: any */
} CliOption;

/* The time-out of every wait of a family that talks to a server, unless --timeout says otherwise. */
enum { CliDefaultTimeoutMs = 30000 };

/* The options that families share; each family lists the ones it takes. --help is always there. */
#define CLI_TIMEOUT_OPTION {"timeout", CliMilliseconds, "MS", "the time-out of every wait in milliseconds, 1 or more (default 30000)", NULL}
#define CLI_QUIET_OPTION {"quiet", CliFlag, NULL, "print nothing but results and errors", NULL}
#define CLI_PASSWORD_FILE_OPTION \
    {"password-file", CliText, "FILE", "read the password from the first line of FILE (else $INETCALL_PASSWORD)", NULL}
#define CLI_NETRC_FILE_OPTION \
    {"netrc-file", CliText, "FILE", "the logins and passwords by machine from FILE instead of ~/.netrc", NULL}

#define CLI_VERBOSE_OPTION \
    {"verbose", CliFlag, NULL, "show each control line sent (>) and received (<) on standard error (-v)", NULL}

/* The address family of a connection or a lookup (-4, -6); CliFamily reads them. */
#define CLI_FAMILY_OPTIONS \
    {"ipv4", CliFlag, NULL, "IPv4 addresses only (-4)", NULL}, \
    {"ipv6", CliFlag, NULL, "IPv6 addresses only (-6)", NULL}

/* The proxy of every family that talks to a server; CliProxy reads it. */
#define CLI_PROXY_OPTION \
    {"proxy", CliText, "URL", "connect through socks5://, socks5h://, socks4a:// or http:// [USER:PASSWORD@]HOST[:PORT] (\"\": none)", NULL}

/* The TLS options of the families that speak TLS; CliTlsOptions reads them. */
#define CLI_TLS_OPTIONS \
    CLI_PROXY_OPTION, \
    {"tls", CliFlag, NULL, "TLS after the greeting (STARTTLS, STLS, AUTH TLS), required", NULL}, \
    {"tls-implicit", CliFlag, NULL, "TLS from the first byte (SMTP 465, POP3 995, FTP 990)", NULL}, \
    {"cacert", CliText, "FILE", "trust the CAs in FILE (PEM or DER) instead of the system's store", NULL}, \
    {"server-name", CliText, "NAME", "the name the certificate must carry (default: the host's)", NULL}, \
    {"insecure", CliFlag, NULL, "UNSAFE: accept any certificate for any name", NULL}

enum { CliMaxArguments = 32, CliMaxSettings = 64 };

struct CliArgs;
struct CliCall;

/* One action of a family that carries out one of several (ftp ls, pop3 get, mail send): its row
 * in the family's table gives its line in the help, its arguments, the options it takes of those
 * that only some actions take, and the function that carries it out. */
typedef struct CliAction {
    const char *name;
    const char *arguments;    /* after the name, for the help and the usage error: "REMOTE [LOCAL]" */
    const char *help;         /* its text in the help; each "\n" starts a further line */
    int minArguments, maxArguments;
    /* The options of the family that only some of its actions take (--long, --continue), this
     * one's, their names blank-separated; NULL: none. An option that no action names here goes
     * with every action. */
    const char *options;
    int urlPath;              /* which argument a URL's path stands for (1: the first); 0: a URL takes none */
    const char *urlUsage;     /* the usage with the URL's path in that place, e.g. "ftp://HOST/DIR mkdir" */
    int (*run)(const struct CliCall *call);
} CliAction;

/* One entry of the dispatch table: a command family. */
typedef struct CliCommand {
    const char *name;
    const char *arguments;       /* the positional part of the usage line, e.g. "HOST [TIMEOUT_MS]" */
    const char *summary;         /* one line for the command list */
    const char *details;         /* more help text, or NULL */
    const CliOption *options;    /* ended by an entry whose name is NULL */
    int minArguments, maxArguments;
    int (*run)(const struct CliArgs *args);
    const CliAction *actions;    /* a family of actions: ended by an entry whose name is NULL; else NULL */
    int actionArgument;          /* with actions: the argument that names the action (0: the first) */
} CliCommand;

/* The families of the client, in the order of the command list (commands.c). */
extern const CliCommand *const kCliCommands[];
extern const size_t kCliCommandCount;

/* Writes the bash completion of the client to stdout: its commands, each command's actions and
 * options, file names where an option takes a FILE, the values of an option that has a few. */
void CliPrintCompletion(void);

typedef struct CliSetting {
    const CliOption *option;
    const char *value; /* NULL for a flag */
} CliSetting;

typedef struct CliArgs {
    const CliCommand *command;
    const char *arguments[CliMaxArguments];
    int count;
    CliSetting settings[CliMaxSettings]; /* in command-line order, repeats kept */
    int settingCount;
} CliArgs;

/* An action carried out: the command line, the action's row, the session it runs on (-1: none)
 * and its arguments, with a URL's path in its place (NULL after the last). */
typedef struct CliCall {
    const CliArgs *args;
    const CliAction *action;
    int handle;
    const char *const *words;
} CliCall;

/* The action of command named name, or NULL. */
const CliAction *CliFindAction(const CliCommand *command, const char *name);
/* The usage error for an action that command has not: "unknown action 'NAME' (a, b or c)". */
int CliUnknownAction(const CliCommand *command, const char *name);
/* Each option given that some action of the family takes, but not action: CliExitUsage after
 * "--NAME goes with a and b" (the actions that take it), else CliExitOk. */
int CliCheckActionOptions(const CliArgs *args, const CliAction *action);

/* Parses argv (the words after the command name) for command. CliExitOk with args filled in;
 * CliHelpShown after printing the help for --help; else CliExitUsage after a message on stderr.
 * Options may stand before, between and after the arguments; "--" ends them. */
int CliParse(const CliCommand *command, int argc, char **argv, CliArgs *args);

/* The last value given for an option (its name without "--"), or NULL. A flag gives "". */
const char *CliValue(const CliArgs *args, const char *name);
/* The index-th value given for a repeatable option, or NULL past the last. */
const char *CliValueAt(const CliArgs *args, const char *name, int index);

/* --timeout's value, or fallback when it was not given (CliDefaultTimeoutMs for a server's waits). */
int CliTimeout(const CliArgs *args, int fallback);
int CliQuiet(const CliArgs *args);

/* The password: the first line of --password-file's file, else $INETCALL_PASSWORD, else none.
 * CliExitOk with the text in buffer (empty when there is none); CliExitFailure after a message
 * when the file cannot be read or the password does not fit. */
int CliPassword(const CliArgs *args, char *buffer, size_t size);

/* The login for machine: the user is --user, else the URL's, else the netrc entry's, else
 * fallbackUser (may be NULL: then --user is required when requireUser is set); the password is
 * --password-file's, else the netrc entry's for that user, else $INETCALL_PASSWORD, else asked
 * for without echo when standard input is a terminal. A login without a password is never made
 * silently: CliExitUsage after a message. anonymousPassword (may be NULL) stands in for a missing
 * password of the users "anonymous" and "ftp". CliExitOk, or the exit status after a message.
 * user may be left empty when there is no user and none is required; a fallbackUser "" asks for
 * the password of a login of any name (netrc: the machine's first entry). *fellBack (may be NULL)
 * tells whether the user is fallbackUser because no other was given. The netrc file is
 * --netrc-file's when the command has it, else the user's; with --verbose a missing one is said. */
int CliLogin(const CliArgs *args, const char *machine, const char *urlUser, const char *fallbackUser,
             int requireUser, const char *anonymousPassword, char *user, size_t userSize, char *password,
             size_t passwordSize, int *fellBack);

/* For a command that made no login: a --netrc-file given must still be a netrc file that can be
 * used. CliExitOk, else CliExitLocalFile after a message. */
int CliCheckNetrcFile(const CliArgs *args);

/* The exit rule: "inetcall: WHAT: MESSAGE (CODE)" on stderr, then CliExitFor(code). */
int CliFail(const char *what, int code);
/* The same after an extension call, with the text of InetGetErrorDetail on a second line. */
int CliFailDetail(const char *what, int code);

/* The exit rule after a failed open of a session with machine (CliFailDetail's lines when
 * withDetail, else CliFail's): the opens tell a name that does not resolve as a failure to
 * connect, so such a failure is checked against the name's addresses, and a name that has none
 * exits with CliExitNotResolved. */
int CliFailOpen(const char *what, const char *machine, int code, int withDetail);

struct InetOptions;
/* Fills *options (its size set, everything else zero) from --tls, --tls-implicit, --cacert,
 * --server-name, --insecure, --ipv4, --ipv6 and, when the command has them, --port, --timeout
 * (CliDefaultTimeoutMs when not given) and --verbose (the trace, written
 * to stderr: "> " sent, "< " received, "* " the library's notes such as the TLS handshake's):
 * secureUrl: the server was named by a URL of the secure scheme, which means TLS from the first
 * byte (--tls is then a usage error). Without TLS the user chose plain text: a login may go to any
 * server (InetTlsAllowClearLogin). CliExitOk, else CliExitUsage after a message. */
int CliTlsOptions(const struct CliArgs *args, int secureUrl, struct InetOptions *options);
/* Without TLS (CliTlsOptions then allows a login in plain text): says once on stderr that the
 * password travels unencrypted. Called as a password is about to go. */
void CliNoteClearLogin(const struct InetOptions *options);
/* Overwrites a password's buffer with zeros in a way the compiler keeps (a plain memset of a
 * buffer about to go out of scope may be dropped). */
void CliWipe(void *buffer, size_t size);
/* 0 (any), 4 or 6 into *family from --ipv4 and --ipv6; CliExitUsage when both are given. */
int CliFamily(const struct CliArgs *args, int *family);
/* The proxy of a connection to host (the bare name or address) of scheme ("ftp"), as curl finds
 * it: --proxy, else $<scheme>_proxy, $<SCHEME>_PROXY, $all_proxy, $ALL_PROXY (a value without
 * "://" is an http:// proxy); none when $no_proxy or $NO_PROXY ("*", or comma-separated names
 * matching host or a domain it is in, and addresses) names host. Into options->proxy. */
int CliProxy(const struct CliArgs *args, const char *scheme, const char *host, struct InetOptions *options);
/* Wipes the client's copy of the proxy URL (and its password) once the command is done. */
void CliProxyWipe(void);
/* A usage error: "inetcall CMD: MESSAGE" and a pointer to --help on stderr, then CliExitUsage. */
int CliUsageError(const CliCommand *command, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void CliPrintHelp(const CliCommand *command);

/* Where a family connects: HOST[:PORT] as before, or a URL SCHEME://[USER@]HOST[:PORT][/PATH]
 * of the family's scheme, or of its secure variant (the scheme with an "s": TLS from the first
 * byte). IPv6 addresses stand in brackets; percent-escapes are decoded. */
typedef struct CliEndpoint {
    char host[320];    /* for the library: "name", "name:port" or "[v6]:port" */
    char machine[256]; /* the bare name or address: the netrc entry's, the prompt's */
    char user[256];    /* the URL's user; empty: none */
    char path[2048];   /* the URL's path after its first "/", decoded; empty: none */
    int port;          /* the port given with the host; 0: none */
    int secure;        /* the URL's scheme was the secure one */
} CliEndpoint;

/* Parses text for command. scheme is the family's ("ftp"); plainPort and securePort are its
 * default ports, which an IPv6 host without a port is given. CliExitOk, else CliExitUsage after a
 * message (a password in the URL is refused with advice, as it would stay in the shell's history). */
int CliParseEndpoint(const CliCommand *command, const char *text, const char *scheme, int plainPort, int securePort,
                     CliEndpoint *endpoint);

/* Writes a text from the network to stdout with each CR LF as a plain line end, so it reads the
 * same on both systems. A null text prints nothing. */
void CliPrintText(const char *text);

#ifdef __cplusplus
}
#endif

#endif
