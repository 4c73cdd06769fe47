/* The frame every command family of the command-line client shares: its table entry, option
 * parsing, help, the password rule and the exit rule. */
#ifndef INETCALL_CLI_COMMON_H
#define INETCALL_CLI_COMMON_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exit statuses: 0 success, 1 a failure (the library's message and code on stderr), 64 bad usage.
 * CliHelpShown is no exit status: CliParse printed the help, and the command ends with 0. */
enum { CliExitOk = 0, CliExitFailure = 1, CliExitUsage = 64, CliHelpShown = -1 };

typedef enum {
    CliFlag,         /* --name */
    CliText,         /* --name VALUE or --name=VALUE */
    CliMilliseconds  /* like CliText, a number from 0 to INT_MAX */
} CliKind;

typedef struct CliOption {
    const char *name;      /* without the leading "--" */
    CliKind kind;
    const char *valueName; /* shown in help, e.g. "FILE" */
    const char *help;
} CliOption;

/* The options that families share; each family lists the ones it takes. --help is always there. */
#define CLI_TIMEOUT_OPTION {"timeout", CliMilliseconds, "MS", "the time-out in milliseconds"}
#define CLI_QUIET_OPTION {"quiet", CliFlag, NULL, "print nothing but results and errors"}
#define CLI_PASSWORD_FILE_OPTION \
    {"password-file", CliText, "FILE", "read the password from the first line of FILE (else $INETCALL_PASSWORD)"}

/* The TLS options of the families that speak TLS; CliTlsOptions reads them. */
#define CLI_TLS_OPTIONS \
    {"tls", CliFlag, NULL, "TLS after the greeting (STARTTLS, STLS, AUTH TLS), required"}, \
    {"tls-implicit", CliFlag, NULL, "TLS from the first byte (SMTP 465, POP3 995, FTP 990)"}, \
    {"cacert", CliText, "FILE", "trust the CAs in FILE (PEM or DER) instead of the system's store"}, \
    {"insecure", CliFlag, NULL, "UNSAFE: accept any certificate for any name"}

enum { CliMaxArguments = 32, CliMaxSettings = 64 };

struct CliArgs;

/* One entry of the dispatch table: a command family. */
typedef struct CliCommand {
    const char *name;
    const char *arguments;       /* the positional part of the usage line, e.g. "HOST [TIMEOUT_MS]" */
    const char *summary;         /* one line for the command list */
    const char *details;         /* more help text, or NULL */
    const CliOption *options;    /* ended by an entry whose name is NULL */
    int minArguments, maxArguments;
    int (*run)(const struct CliArgs *args);
} CliCommand;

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

/* Parses argv (the words after the command name) for command. CliExitOk with args filled in;
 * CliHelpShown after printing the help for --help; else CliExitUsage after a message on stderr.
 * Options may stand before, between and after the arguments; "--" ends them. */
int CliParse(const CliCommand *command, int argc, char **argv, CliArgs *args);

/* The last value given for an option (its name without "--"), or NULL. A flag gives "". */
const char *CliValue(const CliArgs *args, const char *name);
/* The index-th value given for a repeatable option, or NULL past the last. */
const char *CliValueAt(const CliArgs *args, const char *name, int index);
/* A whole decimal number that fits an int (not below 0 unless allowNegative) into value: 1, else 0. */
int CliParseNumber(const char *text, int allowNegative, int *value);

/* --timeout's value, or fallback when it was not given. */
int CliTimeout(const CliArgs *args, int fallback);
int CliQuiet(const CliArgs *args);

/* The password: the first line of --password-file's file, else $INETCALL_PASSWORD, else none.
 * CliExitOk with the text in buffer (empty when there is none); CliExitFailure after a message
 * when the file cannot be read or the password does not fit. */
int CliPassword(const CliArgs *args, char *buffer, size_t size);

/* The exit rule: "inetcall: WHAT: MESSAGE (CODE)" on stderr, then CliExitFailure. */
int CliFail(const char *what, int code);
/* The same after an extension call, with the text of InetGetErrorDetail on a second line. */
int CliFailDetail(const char *what, int code);

struct InetOptions;
/* Fills *options (its size set, everything else zero) from --tls, --tls-implicit, --cacert,
 * --insecure and, when the command has them, --port and --timeout: CliExitOk, else CliExitUsage
 * after a message. */
int CliTlsOptions(const struct CliArgs *args, struct InetOptions *options);
/* A usage error: "inetcall CMD: MESSAGE" and a pointer to --help on stderr, then CliExitUsage. */
int CliUsageError(const CliCommand *command, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void CliPrintHelp(const CliCommand *command);

/* Writes a text from the network to stdout with each CR LF as a plain line end, so it reads the
 * same on both systems. A null text prints nothing. */
void CliPrintText(const char *text);

#ifdef __cplusplus
}
#endif

#endif
