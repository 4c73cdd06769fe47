/* Option parsing, help, the login and password rules and the exit rule of the command-line client. */
#include "cli/common.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/terminal.h"
#include "inetcall.h"

/* Turns the words of a command line into a record of arguments and settings, which the rest of the
   code queries by option name to work out logins, passwords, TLS and proxy settings, and exit
   statuses. Parsing comes first, because later steps rely on its checks and on the command it
   stores in the record. Steps that can fail print their own message and return an exit status, so
   a caller only passes it on. The library's options are zeroed and filled by the TLS step, so the
   proxy step must follow it. The proxy URL lives in one static buffer that outlasts the call and
   has to be wiped once it is no longer needed. */
static const CliOption kHelpOption = {"help", CliFlag, NULL, "show this help", NULL};

/* The option named by name (length bytes), among the family's and --help; NULL when unknown. */
static const CliOption *FindOption(const CliCommand *command, const char *name, size_t length) {
    /* The length is compared first because name may be a slice of "timeout=500" with no NUL at its
       end, and so that "time" does not match "timeout". */
    for (const CliOption *option = command->options; option && option->name; ++option)
        if (strlen(option->name) == length && strncmp(option->name, name, length) == 0) return option;
    /* The family's own options were searched first, so one of them named "help" would win.
       CliParse recognises this entry by its address, not by its text. */
    if (length == 4 && strncmp(name, "help", 4) == 0) return &kHelpOption;
    return NULL;
}

/* The short spellings of options, for the families that have the long one. */
static const struct {
    /* spelt keeps its two dashes because it replaces the whole word; the lookup in CliParse skips
       them. */
    const char *word, *spelt;
} kShortOptions[] = {{"-v", "--verbose"}, {"-l", "--long"}, {"-4", "--ipv4"}, {"-6", "--ipv6"}};

/* Returns CliExitOk, CliHelpShown, or the status of a usage error already printed. args keeps
   pointers into argv and copies nothing, so argv must outlive it. Settings stay in the order
   given, which CliValue and CliValueAt depend on. */
int CliParse(const CliCommand *command, int argc, char **argv, CliArgs *args) {
    memset(args, 0, sizeof *args);
    args->command = command;
    int optionsEnded = 0;
    for (int i = 0; i < argc; ++i) {
        const char *word = argv[i];
        /* Options are spelt --name, a few also -x; "-" and other negative numbers ("message -31")
         * are arguments. */
        for (size_t k = 0; !optionsEnded && k < sizeof kShortOptions / sizeof kShortOptions[0]; ++k) {
            /* The short form is replaced only when this family has the long option. Elsewhere "-v"
               goes on to be refused below, and "-4" stays an argument. */
            const char *name = kShortOptions[k].spelt + 2;
            if (strcmp(word, kShortOptions[k].word) == 0 && FindOption(command, name, strlen(name)))
                word = kShortOptions[k].spelt;
        }
        /* A lone "-" fails the second test and "-31" the digit test, so both are arguments. "--"
           passes as an option here and is dealt with below. "-4" has already become "--ipv4" where
           the family has that option, so the digit test does not catch it. */
        int isOption = !optionsEnded && word[0] == '-' && word[1] != '\0' && (word[1] < '0' || word[1] > '9');
        if (isOption && word[1] != '-')
            return CliUsageError(command, "unknown option '%s' (options are spelt --name)", word);
        if (!isOption) {
            /* Two limits apply: the room in the arguments array and the number this command
               accepts. The first guards the write below whatever the command's table says. */
            if (args->count == CliMaxArguments || args->count == command->maxArguments)
                return CliUsageError(command, "unexpected argument '%s'", word);
            args->arguments[args->count++] = word;
            continue;
        }
        if (strcmp(word, "--") == 0) {
            /* From here on neither the short spellings nor the dash test apply, so a file named
               "-x" can be given after "--". */
            optionsEnded = 1;
            continue;
        }
        const char *name = word + 2;
        /* Only the first "=" splits the word, so a value may hold more of them: "--user=a=b" gives
           the name "user", length 4, and the value "a=b". */
        const char *equals = strchr(name, '=');
        size_t length = equals ? (size_t)(equals - name) : strlen(name);
        const CliOption *option = FindOption(command, name, length);
        if (!option) return CliUsageError(command, "unknown option '--%.*s'", (int)length, name);
        /* Help ends the parsing at once: words after it are not looked at, and the minimum number
           of arguments is not asked for. A mistake before it is still reported first. */
        if (option == &kHelpOption) {
            CliPrintHelp(command);
            return CliHelpShown;
        }
        /* Stays NULL for a flag; CliValue turns that into "" so that a flag given differs from one
           not given. */
        const char *value = NULL;
        if (option->kind == CliFlag) {
            if (equals) return CliUsageError(command, "option --%s takes no value", option->name);
        } else if (equals) {
            value = equals + 1;
        } else if (i + 1 < argc) {
            /* The next word is taken whatever it looks like, so a value may begin with a dash.
               Advancing i keeps it from being read again as an argument. */
            value = argv[++i];
        } else {
            return CliUsageError(command, "option --%s needs a value %s", option->name, option->valueName);
        }
        /* Set only for a time in milliseconds; the kind is tested first in both conditions below,
           so other options never read it. */
        int number;
        if (option->kind == CliMilliseconds && !CliParseNumber(value, 0, &number))
            return CliUsageError(command, "--%s: '%s' is not a number of milliseconds", option->name, value);
        /* The library would read 0 as its own default, minutes long: no wait is shorter than 1 ms. */
        if (option->kind == CliMilliseconds && number == 0)
            return CliUsageError(command, "--%s: 0 is no time-out (1 to 2147483647 ms)", option->name);
        if (args->settingCount == CliMaxSettings) return CliUsageError(command, "too many options");
        /* The text is stored, not the number, so CliTimeout parses it once more. */
        args->settings[args->settingCount].option = option;
        args->settings[args->settingCount].value = value;
        ++args->settingCount;
    }
    /* Checked after the loop, since options and arguments may come in any order. */
    if (args->count < command->minArguments)
        return CliUsageError(command, "missing argument (usage: inetcall %s %s)", command->name, command->arguments);
    return CliExitOk;
}

/* Gives the value of the occurrence number index, counted from 0, for options that may be
   repeated. index drops only when the name matches: with index 1 the first match compares 1 and
   leaves 0, and the second match is returned. NULL past the last one ends a caller's loop. */
const char *CliValueAt(const CliArgs *args, const char *name, int index) {
    for (int i = 0; i < args->settingCount; ++i)
        if (strcmp(args->settings[i].option->name, name) == 0 && index-- == 0)
            return args->settings[i].value ? args->settings[i].value : "";
    return NULL;
}

/* Searches backwards, so the last of several settings wins. NULL means not given; a flag, or an
   option given an empty value, yields "", so presence must be tested against NULL and not by the
   text. */
const char *CliValue(const CliArgs *args, const char *name) {
    for (int i = args->settingCount - 1; i >= 0; --i)
        if (strcmp(args->settings[i].option->name, name) == 0)
            return args->settings[i].value ? args->settings[i].value : "";
    return NULL;
}

/* The fallback is returned as it is when the option was not given. */
int CliTimeout(const CliArgs *args, int fallback) {
    const char *value = CliValue(args, "timeout");
    int timeoutMs = fallback;
    if (value) CliParseNumber(value, 0, &timeoutMs); /* checked by CliParse */
    return timeoutMs;
}

int CliQuiet(const CliArgs *args) { return CliValue(args, "quiet") != NULL; }

/* Copies text (length bytes) into buffer; 0 when it does not fit with its NUL. */
static int CopyPassword(char *buffer, size_t size, const char *text, size_t length) {
    /* Equal lengths are refused too, as the NUL needs a byte. Nothing is copied then, so a
       shortened password never reaches a server. */
    if (length >= size) return 0;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 1;
}

/* A password file takes precedence over the environment, which is not read when the option is
   given. With neither, the result is CliExitOk and an empty buffer, so callers must look at
   buffer[0] to know whether there is a password. */
int CliPassword(const CliArgs *args, char *buffer, size_t size) {
    if (size == 0) return CliExitFailure;
    buffer[0] = '\0';
    const char *path = CliValue(args, "password-file");
    if (!path) {
        const char *text = getenv("INETCALL_PASSWORD");
        if (text && !CopyPassword(buffer, size, text, strlen(text))) {
            fprintf(stderr, "inetcall: INETCALL_PASSWORD is too long\n");
            return CliExitFailure;
        }
        return CliExitOk;
    }
    FILE *file = CliOpenFile(path, "rb");
    if (!file) {
        fprintf(stderr, "inetcall: %s: cannot read the password file: %s\n", path, strerror(errno));
        return CliExitFailure;
    }
    /* The first line, without its line end; a file without a line end is one line. */
    char line[1024];
    /* The bytes read carry no NUL, so length bounds the search for the line end below. */
    size_t length = fread(line, 1, sizeof line, file);
    /* The error state has to be taken before fclose, after which the stream may not be used. */
    int failed = ferror(file);
    fclose(file);
    if (failed) {
        fprintf(stderr, "inetcall: %s: cannot read the password file\n", path);
        return CliExitFailure;
    }
    size_t end = 0;
    while (end < length && line[end] != '\n' && line[end] != '\r') ++end;
    /* Reaching the end of line means 1024 bytes without a line end: the password may go on in the
       file, so it is refused even if the caller's buffer had room. */
    if (end == sizeof line || !CopyPassword(buffer, size, line, end)) {
        fprintf(stderr, "inetcall: %s: the password is too long\n", path);
        return CliExitFailure;
    }
    /* An empty first line is an error, unlike a missing variable: the user named this file as the
       source of a password. */
    if (end == 0) {
        fprintf(stderr, "inetcall: %s: the password file holds no password\n", path);
        return CliExitFailure;
    }
    return CliExitOk;
}

/* Folds the library's many codes into the few statuses a script can tell apart. It is meant for
   failures: InetSuccess has no case and would give CliExitFailure, as would a code not listed
   here. */
int CliExitFor(int code) {
    switch (code) {
    case InetErrHostNotFound: return CliExitNotResolved;
    case InetErrTimeout:
    case InetErrTelnetTimeoutNoData:
    case InetErrTelnetTimeoutNoMatch: return CliExitTimeout;
    case InetErrSocket:
    case InetErrFtpConnect:
    case InetErrFtpConnectionLost:
    case InetErrTelnetConnect: return CliExitUnreachable;
    case InetErrAuthRefused:
    case InetErrFtpNotAuthorized: return CliExitLoginRefused;
    case InetErrFtpFile: return CliExitRemoteMissing;
    case InetErrFileOperation: return CliExitLocalFile;
    case InetErrTlsUnavailable:
    case InetErrTlsNotOffered:
    case InetErrTlsHandshake:
    case InetErrCertUntrusted:
    case InetErrCertNameMismatch:
    case InetErrCertExpired:
    case InetErrCaFile: return CliExitTls;
    case InetErrFtpCommandFailed:
    case InetErrFtpServer:
    case InetErrPop3Server:
    case InetErrSendMail:
    case InetErrNotSupported: return CliExitRefused;
    case InetErrCancelled: return CliExitCancelled;
    default: return CliExitFailure;
    }
}

int CliFail(const char *what, int code) {
    /* Cancelled with Ctrl-C: the person who pressed it needs no code. */
    if (code == InetErrCancelled) fprintf(stderr, "inetcall: %s: cancelled\n", what);
    else fprintf(stderr, "inetcall: %s: %s (%d)\n", what, InetGetErrorMessage(code), code);
    return CliExitFor(code);
}

/* The exit status for a failure whose detail is "COMMAND: REPLY": the reply may say more than the
 * code. A server closing down (421) is a lost connection, as FTP's; a POP3 mailbox in use or a
 * passing fault of the server at the login (RFC 3206) is no refused login. */
static int StatusOfReply(int status, const char *detail) {
    /* The first ": " ends the command. "RETR a: 421 closing" leaves "421 closing", which becomes
       CliExitUnreachable. Without the separator there is no reply to judge and the status stands. */
    const char *reply = strstr(detail, ": ");
    if (!reply) return status;
    reply += 2;
    /* The character after the digits must end the number, be it a blank, the dash of a reply in
       several lines, or the end of the text; "4210" is not taken for 421. */
    if (strncmp(reply, "421", 3) == 0 && (reply[3] == ' ' || reply[3] == '-' || reply[3] == '\0'))
        return CliExitUnreachable;
    /* Only a refused login is softened by these replies; with another status they change nothing. */
    if (status == CliExitLoginRefused &&
        (strncmp(reply, "-ERR [IN-USE]", 13) == 0 || strncmp(reply, "-ERR [SYS/TEMP]", 15) == 0))
        return CliExitRefused;
    return status;
}

/* Like CliFail, with a second line holding the library's detail when there is one. That detail may
   also change the exit status, so the two functions can return different statuses for the same
   code. */
int CliFailDetail(const char *what, int code) {
    if (code == InetErrCancelled) return CliFail(what, code);
    char detail[1024];
    int status = CliExitFor(code);
    fprintf(stderr, "inetcall: %s: %s (%d)\n", what, InetGetErrorMessage(code), code);
    if (InetGetErrorDetail(detail, sizeof detail) > 0) {
        fprintf(stderr, "inetcall: %s\n", detail);
        status = StatusOfReply(status, detail);
    }
    return status;
}

/* A failed connection may really be a name that does not resolve, which has a status of its own.
   Only when the status is CliExitUnreachable is the name looked up again to tell the two apart;
   the message already printed stays as it is. */
int CliFailOpen(const char *what, const char *machine, int code, int withDetail) {
    int status = withDetail ? CliFailDetail(what, code) : CliFail(what, code);
    if (status != CliExitUnreachable) return status;
    char **addresses = NULL;
    /* Starts at 0 so that the loop below frees nothing if the lookup fails without setting it. */
    int count = 0;
    if (InetResolveHostnameEx(machine, 0, &addresses, &count) == InetErrHostNotFound) status = CliExitNotResolved;
    for (int i = 0; i < count; ++i) InetFreeMemory(addresses[i]);
    InetFreeMemory(addresses);
    return status;
}

/* Compares exactly, so "Anonymous" counts as an ordinary user. */
static int IsAnonymous(const char *user) { return strcmp(user, "anonymous") == 0 || strcmp(user, "ftp") == 0; }

/* The user comes from --user, then the URL, then the netrc entry, then fallbackUser. The password
   comes from the password file, then netrc, then the environment, then anonymousPassword for an
   anonymous login, and last from a prompt. fellBack may be NULL; otherwise it tells whether
   fallbackUser was used. With no user at all and requireUser 0, both texts are empty and the
   result is CliExitOk. */
int CliLogin(const CliArgs *args, const char *machine, const char *urlUser, const char *fallbackUser,
             int requireUser, const char *anonymousPassword, char *user, size_t userSize, char *password,
             size_t passwordSize, int *fellBack) {
    /* An empty --user is kept as a given user, while an empty one in the URL counts as none. */
    const char *given = CliValue(args, "user");
    if (!given && urlUser && *urlUser) given = urlUser;
    password[0] = '\0';
    if (fellBack) *fellBack = 0;
    char netrcLogin[256] = "", netrcPassword[512] = "";
    int found = 0, status = CliExitOk;
    /* A user and a password file given leave nothing for the netrc file to say. */
    if (!given || !CliValue(args, "password-file"))
        status = CliNetrcLookup(CliValue(args, "netrc-file"), machine, given, &found, netrcLogin, sizeof netrcLogin,
                                netrcPassword, sizeof netrcPassword)
                     ? CliExitOk
                     : CliExitLocalFile;
    if (status != CliExitOk) return status;
    if (found < 0 && CliValue(args, "verbose"))
        fprintf(stderr, "* no netrc file (looked for %s)\n", kCliNetrcPlaces);
    /* A negative value stands for no netrc file and has served the note above. It must become 0
       here, since the tests below would take -1 for an entry found. */
    found = found > 0;
    if (!given && found && netrcLogin[0]) given = netrcLogin;
    /* Has to be worked out before given takes the fallback's value, after which the two cases look
       alike. */
    int fallback = !given && fallbackUser != NULL;
    if (fellBack) *fellBack = fallback;
    if (!given) given = fallbackUser;
    if (!given) {
        CliWipe(netrcPassword, sizeof netrcPassword);
        if (!requireUser) {
            if (userSize) user[0] = '\0';
            return CliExitOk;
        }
        return CliUsageError(args->command, "--user is required (or a user in the URL or ~/.netrc)");
    }
    /* snprintf returns the length it wanted to write, so a name that was cut is caught here and
       does not log in as somebody else. */
    if (snprintf(user, userSize, "%s", given) >= (int)userSize) return CliUsageError(args->command, "the user name is too long");

    /* The anonymous login that stands in for a missing user never takes a password meant for
     * another login (the environment's, a password file's): it has its own. */
    if (fallback && anonymousPassword && IsAnonymous(user)) {
        CliWipe(netrcPassword, sizeof netrcPassword);
        if (CliValue(args, "password-file")) {
            status = CliPassword(args, password, passwordSize);  /* a file that cannot be read is still 7 */
            if (status != CliExitOk) return CliExitLocalFile;
        }
        if (CliValue(args, "password-file") || getenv("INETCALL_PASSWORD"))
            fprintf(stderr, "inetcall: no user was given, so the login is anonymous and the password given is not sent\n");
        /* The buffer may hold the file's password, read above only to report a bad file. The whole
           of it is cleared because a shorter anonymous password would leave the tail behind. */
        CliWipe(password, passwordSize);
        snprintf(password, passwordSize, "%s", anonymousPassword);
        return CliExitOk;
    }
    if (CliValue(args, "password-file")) {
        status = CliPassword(args, password, passwordSize);
        CliWipe(netrcPassword, sizeof netrcPassword);
        /* Whatever went wrong with the file, the caller sees CliExitLocalFile and not the status
           of CliPassword. */
        return status == CliExitOk ? CliExitOk : CliExitLocalFile;
    }
    /* A netrc entry found by another login than the one used gives no password; nor does an entry
     * without a login to the anonymous one, which has its own. */
    int anonymous = IsAnonymous(user) && anonymousPassword;
    /* An entry for "bob" gives nothing to the user "ann". An entry without a login serves "ann" or
       an empty user, but not "anonymous" when that login has its own password. */
    int sameLogin = found && (netrcLogin[0] ? strcmp(netrcLogin, user) == 0 : user[0] == '\0' || !anonymous);
    if (sameLogin && netrcPassword[0]) {
        snprintf(password, passwordSize, "%s", netrcPassword);
        CliWipe(netrcPassword, sizeof netrcPassword);
        /* A copy that fills the buffer cannot be told from one that was cut, so it counts as a
           failure: with 512 bytes, 510 characters pass and 511 do not. */
        return strlen(password) + 1 < passwordSize ? CliExitOk : CliExitFailure;
    }
    /* The password file's branch has returned by now, so this call reads only the environment. An
       empty result means that nothing was set there. */
    if (CliPassword(args, password, passwordSize) != CliExitOk) return CliExitFailure;
    if (password[0]) return CliExitOk;
    if (anonymous) {
        snprintf(password, passwordSize, "%s", anonymousPassword);
        return CliExitOk;
    }
    /* "ann at host", or for a login of any name (an empty user) just "host". */
    char whose[600];
    snprintf(whose, sizeof whose, "%s%s%s", user, user[0] ? " at " : "", machine);
    /* Asking is the last resort and needs a terminal; in a script the usage error below ends the
       run where a prompt would have no one to answer it. */
    if (CliIsTerminal(stdin)) {
        char prompt[640];
        snprintf(prompt, sizeof prompt, "Password for %s: ", whose);
        if (CliReadSecret(prompt, password, passwordSize) && password[0]) return CliExitOk;
        /* A failed read may have left part of the input behind; the caller gets an empty text. */
        password[0] = '\0';
        fprintf(stderr, "inetcall: no password was typed: nothing was sent\n");
        return CliExitUsage;
    }
    return CliUsageError(args->command,
                         "the login to %s needs a password: put it in ~/.netrc, a --password-file or "
                         "INETCALL_PASSWORD (standard input is no terminal to ask on)",
                         whose);
}

/* Tests a --netrc-file early, before a login needs it. The lookup uses an empty machine and no
   output buffers, since only its success matters and found is thrown away. Without the option
   there is nothing to check. */
int CliCheckNetrcFile(const CliArgs *args) {
    const char *path = CliValue(args, "netrc-file");
    int found;
    return !path || CliNetrcLookup(path, "", NULL, &found, NULL, 0, NULL, 0) ? CliExitOk : CliExitLocalFile;
}

/* direction picks the mark by its index, and a value outside 0 to 2 gets "? ". The line is written
   by its length, so it needs no NUL. */
static void TraceToStderr(void *context, int direction, const char *line, size_t length) {
    (void)context;
    static const char *const kMarks[] = {"> ", "< ", "* "};
    fputs(direction >= 0 && direction <= 2 ? kMarks[direction] : "? ", stderr);
    fwrite(line, 1, length, stderr);
    fputc('\n', stderr);
}

/* Tells whether the family has the option at all, not whether it was given. The command's options
   table must not be NULL here. */
static int HasOption(const CliArgs *args, const char *name) {
    for (const CliOption *option = args->command->options; option->name; ++option)
        if (strcmp(option->name, name) == 0) return 1;
    return 0;
}

/* Overwrites the whole of options, so fields set before the call are lost. The texts it stores
   belong to args and must live as long as options is used. Returns CliExitOk or a usage error
   already printed. */
int CliTlsOptions(const CliArgs *args, int secureUrl, InetOptions *options) {
    memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    int explicitTls = CliValue(args, "tls") != NULL, implicitTls = CliValue(args, "tls-implicit") != NULL;
    if (explicitTls && implicitTls) return CliUsageError(args->command, "--tls and --tls-implicit exclude each other");
    if (explicitTls && secureUrl)
        return CliUsageError(args->command, "--tls and a URL of the secure scheme (TLS from the first byte) "
                                            "exclude each other");
    /* --tls-implicit with a secure URL is no conflict, as both ask for the same thing. */
    implicitTls |= secureUrl;
    options->tls = explicitTls ? InetTlsExplicit : implicitTls ? InetTlsImplicit : InetTlsNone;
    options->caFile = CliValue(args, "cacert");
    options->serverName = CliValue(args, "server-name");
    if (options->serverName && !options->serverName[0])
        return CliUsageError(args->command, "--server-name needs a name");
    if (CliValue(args, "insecure")) options->tlsFlags |= InetTlsNoVerifyUnsafe;
    /* This test must come before InetTlsAllowClearLogin is added below: that flag would make
       tlsFlags non-zero and refuse every plain connection. */
    if (options->tls == InetTlsNone && (options->caFile || options->serverName || options->tlsFlags))
        return CliUsageError(args->command, "--cacert, --server-name and --insecure need --tls or --tls-implicit");
    /* Without TLS the user has chosen plain text: the password may then go to any server. */
    if (options->tls == InetTlsNone) options->tlsFlags |= InetTlsAllowClearLogin;
    /* With no port given, the field keeps the 0 from the memset, which the range check below
       refuses when it is typed. */
    const char *port = HasOption(args, "port") ? CliValue(args, "port") : NULL;
    if (port && (!CliParseNumber(port, 0, &options->port) || options->port < 1 || options->port > 65535))
        return CliUsageError(args->command, "--port: '%s' is no port from 1 to 65535", port);
    if (HasOption(args, "timeout")) options->timeoutMs = CliTimeout(args, CliDefaultTimeoutMs);
    if (HasOption(args, "verbose") && CliValue(args, "verbose")) options->trace = TraceToStderr;
    return CliFamily(args, &options->family);
}

/* $<scheme><suffix> in lower case, else in capitals; NULL when neither is set to a text. */
static const char *ProxyEnvironment(const char *scheme, const char *suffix) {
    /* For "ftp" and "_proxy" this reads ftp_proxy, then FTP_PROXY. A variable set to an empty text
       counts as unset, so an empty ftp_proxy still lets FTP_PROXY speak. The result points into
       the environment. */
    char name[64];
    snprintf(name, sizeof name, "%s%s", scheme, suffix);
    const char *value = getenv(name);
    if (value && *value) return value;
    for (char *c = name; *c; ++c) *c = (char)toupper((unsigned char)*c);
    value = getenv(name);
    return value && *value ? value : NULL;
}

/* An IPv4 address in four decimal parts into 4 bytes; 0 when text is none. */
static int ParseIpv4(const char *text, size_t length, unsigned char *out) {
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part && (i >= length || text[i++] != '.')) return 0;
        /* At most four digits are read, which keeps value far from overflow while "256" and "1000"
           still fail the test against 255. Parts already parsed stay in out when a later one
           fails. */
        unsigned value = 0;
        size_t digits = 0;
        while (i < length && isdigit((unsigned char)text[i]) && digits < 4) value = value * 10 + (unsigned)(text[i++] - '0'), ++digits;
        if (!digits || value > 255) return 0;
        out[part] = (unsigned char)value;
    }
    return i == length;
}

/* An IPv6 address (with "::" and a dotted tail) into 16 bytes; 0 when text is none. */
static int ParseIpv6(const char *text, size_t length, unsigned char *out) {
    unsigned char bytes[16] = {0};
    /* count is the number of bytes stored and gap the position of "::" among them, or -1. The
       bytes on both sides of the gap are stored without a space and moved apart at the end. */
    int count = 0, gap = -1;
    size_t i = 0;
    /* Both colons are consumed here, so "::" alone skips the loop and gives 16 zero bytes. A
       single colon at the start is refused. */
    if (length >= 2 && text[0] == ':' && text[1] == ':') gap = 0, i = 2;
    else if (length && text[0] == ':') return 0;
    while (i < length) {
        size_t start = i;
        unsigned value = 0;
        while (i < length && isxdigit((unsigned char)text[i]) && i - start < 4)
            value = value * 16 + (unsigned)(isdigit((unsigned char)text[i]) ? text[i] - '0' : tolower((unsigned char)text[i]) - 'a' + 10), ++i;
        /* A dot shows that the digits just read were decimal, so parsing starts over from start.
           The tail needs four bytes, hence count at most 12, and must reach the end of the text. */
        if (i < length && text[i] == '.') {
            if (count > 12 || !ParseIpv4(text + start, length - start, bytes + count)) return 0;
            count += 4, i = length;
            break;
        }
        /* Refuses an empty group, and a ninth one before it could write past bytes. */
        if (i == start || count > 14) return 0;
        bytes[count++] = (unsigned char)(value >> 8), bytes[count++] = (unsigned char)value;
        if (i == length) break;
        if (text[i++] != ':') return 0;
        /* A second "::" is refused because the zeros could not be shared out between the two. Text
           may end after "::" but not after a single colon: "1::" passes, "1:" does not. */
        if (i < length && text[i] == ':') {
            if (gap >= 0) return 0;
            gap = count, ++i;
        } else if (i == length) return 0;
    }
    /* Without a gap all 16 bytes must be there; with one, at most 14, so that "::" stands for at
       least one group. */
    if (gap < 0 ? count != 16 : count > 14) return 0;
    memset(out, 0, 16);
    /* "fe80::1" has stored fe 80 00 01 with gap 2 and count 4: two bytes go to the front, the
       other two to offset 14, and the zeros between come from the memset. */
    memcpy(out, bytes, (size_t)(gap < 0 ? count : gap));
    if (gap >= 0) memcpy(out + 16 - (count - gap), bytes + gap, (size_t)(count - gap));
    return 1;
}

/* text as an address: 4 or 16 bytes into out, 0 when it is a name. Brackets around an IPv6 address go. */
static int ParseAddressText(const char *text, size_t length, unsigned char *out) {
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']') return ParseIpv6(text + 1, length - 2, out) ? 16 : 0;
    if (ParseIpv4(text, length, out)) return 4;
    return ParseIpv6(text, length, out) ? 16 : 0;
}

/* Whether one entry of a no_proxy list names host. For an address: the same address, or a range
 * "address/bits" that holds it. For a name: the same name, or a domain that host is in
 * ("example.com" and ".example.com" both take "ftp.example.com"). A trailing dot on either goes. */
static int NoProxyEntryMatches(const char *entry, size_t length, const char *host) {
    /* Trailing dots are dropped by shortening the lengths; neither text is changed. entry is a
       slice of the list, so its end is known only by length. */
    size_t hostLength = strlen(host);
    if (hostLength && host[hostLength - 1] == '.') --hostLength;
    if (length && entry[length - 1] == '.') --length;
    unsigned char hostAddress[16], entryAddress[16];
    int family = ParseAddressText(host, hostLength, hostAddress);
    if (family) {
        const char *slash = memchr(entry, '/', length);
        size_t addressLength = slash ? (size_t)(slash - entry) : length;
        /* An entry that is a name gives 0 and one of the other family a different length, so
           neither matches an address. */
        if (ParseAddressText(entry, addressLength, entryAddress) != family) return 0;
        unsigned bits = (unsigned)family * 8;
        if (slash) {
            const char *digits = slash + 1;
            size_t count = length - addressLength - 1;
            if (count == 0 || count > 3) return 0;
            bits = 0;
            for (size_t i = 0; i < count; ++i) {
                if (!isdigit((unsigned char)digits[i])) return 0;
                bits = bits * 10 + (unsigned)(digits[i] - '0');
            }
            if (bits > (unsigned)family * 8) return 0;
        }
        for (unsigned i = 0; i < bits; ++i)
            if (((hostAddress[i / 8] ^ entryAddress[i / 8]) >> (7 - i % 8)) & 1) return 0;
        return 1;
    }
    while (length && entry[0] == '.') ++entry, --length;
    /* An entry of dots alone is empty by now and matches nothing. The length test also keeps tail
       from starting before host. */
    if (length == 0 || length > hostLength) return 0;
    const char *tail = host + hostLength - length;
    for (size_t i = 0; i < length; ++i)
        if (tolower((unsigned char)tail[i]) != tolower((unsigned char)entry[i])) return 0;
    /* The match must be the whole name or begin after a dot: "example.com" takes "ftp.example.com"
       but not "myexample.com". Testing for the start of host first avoids reading the byte before
       it. */
    return tail == host || tail[-1] == '.';
}

/* Whether list (no_proxy) keeps host off the proxy; "*" only as the whole value. */
static int NoProxyNames(const char *list, const char *host) {
    if (!list) return 0;
    if (strcmp(list, "*") == 0) return 1;
    for (const char *p = list; *p;) {
        while (*p == ',' || *p == ' ') ++p;
        const char *end = p;
        while (*end && *end != ',' && *end != ' ') ++end;
        /* Separators at the end of the list leave an empty entry, which is skipped. */
        if (end > p && NoProxyEntryMatches(p, (size_t)(end - p), host)) return 1;
        p = end;
    }
    return 0;
}

/* The proxy URL given to the library, which may hold the proxy's password: wiped by CliProxyWipe. */
static char url[2048];

/* An options->proxy set by CliProxy still points at this buffer, so wipe it only when the library
   no longer needs the URL. */
void CliProxyWipe(void) {
    CliWipe(url, sizeof url);
}

/* Sets options->proxy to the URL or to NULL for a direct connection. There is one buffer, so a
   second call replaces the text an earlier options->proxy points to. Leaving the proxy out is a
   success too. */
int CliProxy(const CliArgs *args, const char *scheme, const char *host, InetOptions *options) {
    const char *given = CliValue(args, "proxy");
    /* The command line shows in the shell's history and the process list; the environment does not. */
    const char *separator = given ? strstr(given, "://") : NULL;
    /* The part between "://" and the next "/" holds the login, host and port. Without a scheme the
       text starts with it. */
    const char *authority = separator ? separator + 3 : given;
    size_t authorityLength = authority ? strcspn(authority, "/") : 0;
    const char *at = NULL;
    for (size_t i = 0; i < authorityLength; ++i)
        if (authority[i] == '@') at = authority + i;
    if (at && memchr(authority, ':', (size_t)(at - authority)))
        return CliUsageError(args->command,
                             "--proxy '%.*s...': a password in a URL stays in the shell's history and the process list; "
                             "give the proxy in %s_proxy or ALL_PROXY instead",
                             (int)(authority - given), given, scheme);
    /* The variable of the scheme goes before the one for all schemes. Both are read only without
       --proxy. */
    if (!given) given = ProxyEnvironment(scheme, "_proxy");
    if (!given) given = ProxyEnvironment("all", "_proxy");
    options->proxy = NULL;
    /* An empty --proxy lands here: it is given, so the environment was not asked, and the
       connection is direct. */
    if (!given || !*given) return CliExitOk;
    /* The exceptions in no_proxy hold for a proxy from the command line as well as for one from
       the environment. */
    if (NoProxyNames(ProxyEnvironment("no", "_proxy"), host)) return CliExitOk;
    /* A URL cut to the room would name another proxy (a port cut short): refused whole. */
    if (snprintf(url, sizeof url, "%s%s", strstr(given, "://") ? "" : "http://", given) >= (int)sizeof url) {
        /* The shortened copy may already contain the password, so it is cleared before the error
           is returned. */
        CliProxyWipe();
        return CliUsageError(args->command, "the proxy URL is longer than %d bytes", (int)sizeof url - 1);
    }
    options->proxy = url;
    return CliExitOk;
}

/* Writing through a volatile pointer keeps the compiler from dropping the stores to a buffer that
   is not read again, as it may with a plain memset. */
void CliWipe(void *buffer, size_t size) {
    volatile unsigned char *bytes = buffer;
    while (size--) *bytes++ = 0;
}

void CliNoteClearLogin(const InetOptions *options) {
    /* Kept for the life of the process, so several logins in one run give the note once. */
    static int said;
    if (options->tls != InetTlsNone || said) return;
    said = 1;
    fprintf(stderr, "inetcall: without --tls the password travels unencrypted\n");
}

/* Writes 4, 6, or 0 when neither option was given. On the usage error *family is left as it was. */
int CliFamily(const CliArgs *args, int *family) {
    int four = CliValue(args, "ipv4") != NULL, six = CliValue(args, "ipv6") != NULL;
    if (four && six) return CliUsageError(args->command, "--ipv4 and --ipv6 exclude each other");
    *family = four ? 4 : six ? 6 : 0;
    return CliExitOk;
}

/* Returns CliExitUsage every time, so callers can report and return in one statement. The format
   needs no line end; it is added here before the hint. */
int CliUsageError(const CliCommand *command, const char *format, ...) {
    fprintf(stderr, "inetcall %s: ", command->name);
    va_list list;
    va_start(list, format);
    vfprintf(stderr, format, list);
    va_end(list);
    fprintf(stderr, "\ntry 'inetcall %s --help'\n", command->name);
    return CliExitUsage;
}

/* Whether the blank-separated list names name. */
static int ListNames(const char *list, const char *name) {
    /* Whole words are compared, so "port" is not found in "passport". A NULL list names nothing. */
    size_t length = strlen(name);
    for (const char *at = list; at && *at;) {
        size_t word = strcspn(at, " ");
        if (word == length && strncmp(at, name, length) == 0) return 1;
        at += word;
        at += strspn(at, " ");
    }
    return 0;
}

const CliAction *CliFindAction(const CliCommand *command, const char *name) {
    for (const CliAction *action = command->actions; action && action->name; ++action)
        if (strcmp(action->name, name) == 0) return action;
    return NULL;
}

/* The names of the actions of command that take the option name (every action when name is
 * NULL), as "a", "a and b" or "a, b and c" (lastJoint: " and "), into text. The number of them. */
static int ActionNames(const CliCommand *command, const char *name, const char *lastJoint, char *text, size_t size) {
    /* The first pass finds total, so that the second knows which name is the last. With three
       names the joints are "", ", " and lastJoint, the last when count + 1 reaches 3. A single
       name gets no joint. */
    int count = 0, total = 0;
    for (const CliAction *action = command->actions; action && action->name; ++action)
        total += !name || ListNames(action->options, name);
    text[0] = '\0';
    for (const CliAction *action = command->actions; action && action->name; ++action) {
        if (name && !ListNames(action->options, name)) continue;
        size_t used = strlen(text);
        const char *joint = count == 0 ? "" : count + 1 == total ? lastJoint : ", ";
        /* used stays below size, so there is always room for the NUL. Names that do not fit are
           cut, but still counted. */
        snprintf(text + used, size - used, "%s%s", joint, action->name);
        ++count;
    }
    return count;
}

int CliUnknownAction(const CliCommand *command, const char *name) {
    char names[512];
    ActionNames(command, NULL, " or ", names, sizeof names);
    return CliUsageError(command, "unknown action '%s' (%s)", name, names);
}

/* Refuses an option that was given but belongs to other actions than this one. The action's own
   list is checked first, then the lists of all. */
int CliCheckActionOptions(const CliArgs *args, const CliAction *action) {
    const CliCommand *command = args->command;
    for (const CliOption *option = command->options; option && option->name; ++option) {
        if (!CliValue(args, option->name) || ListNames(action->options, option->name)) continue;
        char names[512];
        /* When no action lists the option it belongs to the family as a whole, and it is accepted
           with any action. */
        if (ActionNames(command, option->name, " and ", names, sizeof names) > 0)
            return CliUsageError(command, "--%s goes with %s", option->name, names);
    }
    return CliExitOk;
}

/* The help's lines of the actions: each name and its arguments, then its text in one column. */
static void PrintActions(const CliCommand *command) {
    int width = 0;
    for (const CliAction *action = command->actions; action && action->name; ++action) {
        /* Must measure the same text that is built into left below, including the blank before the
           arguments, or the column would not line up. */
        int length = (int)(strlen(action->name) + (action->arguments[0] ? 1 + strlen(action->arguments) : 0));
        if (length > width) width = length;
    }
    width += 3;
    for (const CliAction *action = command->actions; action && action->name; ++action) {
        char left[128];
        snprintf(left, sizeof left, "%s%s%s", action->name, action->arguments[0] ? " " : "", action->arguments);
        printf("  %-*s ", width, left);
        /* A help text may hold several lines. Each one after the first is preceded by an empty
           left column of the same width, so the text stays aligned. */
        for (const char *line = action->help;;) {
            size_t length = strcspn(line, "\n");
            printf("%.*s\n", (int)length, line);
            if (!line[length]) break;
            line += length + 1;
            printf("  %-*s ", width, "");
        }
    }
}

void CliPrintHelp(const CliCommand *command) {
    printf("usage: inetcall %s %s\n\n%s.\n", command->name, command->arguments, command->summary);
    if (command->actions || command->details) printf("\n");
    PrintActions(command);
    if (command->details) printf("%s", command->details);
    printf("\noptions:\n");
    for (const CliOption *option = command->options; option && option->name; ++option) {
        char left[48];
        snprintf(left, sizeof left, "--%s%s%s", option->name, option->valueName ? " " : "",
                 option->valueName ? option->valueName : "");
        printf("  %-22s %s\n", left, option->help);
    }
    /* Printed apart because --help is in no family's table. */
    printf("  %-22s %s\n", "--help", kHelpOption.help);
}

/* Turns each CR LF into a single LF for standard output; a CR without LF is kept. NULL prints
   nothing, and no line end is added after the text. */
void CliPrintText(const char *text) {
    if (!text) return;
    for (const char *start = text;;) {
        const char *cr = strstr(start, "\r\n");
        if (!cr) {
            fputs(start, stdout);
            return;
        }
        fwrite(start, 1, (size_t)(cr - start), stdout);
        putchar('\n');
        start = cr + 2;
    }
}
