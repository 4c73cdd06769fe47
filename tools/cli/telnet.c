/* The Telnet family: run a script of wait/reply pairs against a server and print the transcript. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/common.h"
#include "cli/script.h"
#include "cli/terminal.h"
#include "inetcall.h"

/* TranscriptFull: RunPairs's result for a wait whose text had not come when the transcript filled. */
enum { MaxScriptBytes = 1 << 20, TranscriptBytes = 1 << 20, TranscriptFull = 1 };

/* The whole script from path, or from standard input for "-"; NULL after a message. */
static char *ReadScript(const char *path, size_t *length) {
    FILE *file = strcmp(path, "-") == 0 ? stdin : CliOpenFile(path, "rb");
    if (!file) {
        fprintf(stderr, "inetcall: %s: cannot read the script: %s\n", path, strerror(errno));
        return NULL;
    }
    char *text = malloc(MaxScriptBytes + 1);
    size_t got = text ? fread(text, 1, MaxScriptBytes + 1, file) : 0;
    int failed = !text || ferror(file);
    if (file != stdin) fclose(file);
    if (failed || got > MaxScriptBytes) {
        fprintf(stderr, "inetcall: %s: %s\n", path, failed ? "cannot read the script" : "the script is over 1 MiB");
        free(text);
        return NULL;
    }
    *length = got;
    return text;
}

/* Writes the transcript with each copy of the password shown as a mask of fixed length, which
 * tells nothing of the password's own; CliExitFailure after a message when out of memory. */
static int PrintTranscript(const char *transcript, const char *password) {
    char *masked = CliMaskSecret(transcript, password);
    if (!masked) return CliFail("transcript", InetErrOutOfMemory);
    CliPrintText(masked);
    /* Ends the output on a full line. The test of the first character keeps strlen - 1 from
       wrapping around on an empty transcript. */
    if (masked[0] && masked[strlen(masked) - 1] != '\n') printf("\n");
    free(masked);
    return CliExitOk;
}

/* "script step 2 of 4, waiting for 'login: '" (or "sending the reply to") into text. */
static const char *StepOf(const CliScript *script, int step, int waiting, char *text, size_t size) {
    char shown[96];
    CliScriptText(script->items[2 * step], shown, sizeof shown);
    snprintf(text, size, "script step %d of %d, %s '%s'", step + 1, script->pairCount,
             waiting ? "waiting for" : "sending the reply to", shown);
    return text;
}

/* Runs the script pair by pair into transcript (TranscriptBytes): each wait alone, then its reply,
 * so that no reply ever goes out before its wait text came. A transcript that fills before the text
 * came ends the script there (TranscriptFull). The result, the index of a failed pair in *failed
 * and *waiting; 0 when every pair is done. */
static int RunPairs(int handle, const CliScript *script, const char *lineEnd, char *transcript, int timeoutMs,
                    int *failed, int *waiting) {
    size_t used = 0;
    for (int i = 0; i < script->pairCount; ++i) {
        const char *wait = script->items[2 * i], *reply = script->items[2 * i + 1];
        *failed = i;
        *waiting = 1;
        size_t room = TranscriptBytes - used;
        if (room < 2) return TranscriptFull;
        const char *pair[2] = {wait, NULL};
        int result = InetTelnetRunScript(handle, pair, "", 1, transcript + used, room, timeoutMs);
        size_t got = strlen(transcript + used), waitLength = strlen(wait);
        used += got;
        /* The room filled first, and the text did not come in time or came too late to be seen. */
        if (result == InetErrTimeout && got == room - 1) return TranscriptFull;
        if (result < 0) return result;
        if (got < waitLength || memcmp(transcript + used - waitLength, wait, waitLength) != 0) return TranscriptFull;
        if (!reply) continue;
        *waiting = 0;
        if (CliInterrupted()) return InetErrCancelled; /* nothing more goes after a Ctrl-C */
        unsigned long long written = 0;
        result = InetTelnetWrite(handle, reply, lineEnd, -1, &written, timeoutMs);
        if (result < 0) return result;
        if (written < strlen(reply) + strlen(lineEnd)) return InetErrTimeout;
        /* What went out, as much as fits. */
        snprintf(transcript + used, TranscriptBytes - used, "%s%s", reply, lineEnd);
        used += strlen(transcript + used);
    }
    return InetSuccess;
}

static const struct {
    const char *name, *bytes;
} kLineEnds[] = {{"crlf", "\r\n"}, {"lf", "\n"}, {"cr", "\r"}, {"none", ""}};

static int RunTelnet(const CliArgs *args) {
    CliEndpoint endpoint;
    int port = 23;
    if (strstr(args->arguments[0], "://")) {
        if (CliParseEndpoint(args->command, args->arguments[0], "telnet", 23, 23, &endpoint) != CliExitOk)
            return CliExitUsage;
        if (endpoint.secure || endpoint.user[0] || endpoint.path[0])
            return CliUsageError(args->command, "a telnet:// URL is telnet://HOST[:PORT], with no user or path");
        if (args->count > 1) return CliUsageError(args->command, "the port goes in the URL, telnet://HOST:PORT");
        if (endpoint.port) port = endpoint.port;
    } else {
        if (args->count < 2) return CliUsageError(args->command, "missing argument PORT (or a telnet:// URL)");
        snprintf(endpoint.machine, sizeof endpoint.machine, "%s", args->arguments[0]);
        if (!CliParseNumber(args->arguments[1], 0, &port) || port < 1 || port > 65535)
            return CliUsageError(args->command, "'%s' is not a port (1 to 65535)", args->arguments[1]);
    }
    const char *host = endpoint.machine;
    const char *lineEnd = NULL, *lineEndName = CliValue(args, "line-end");
    if (!lineEndName) lineEndName = "crlf";
    for (size_t i = 0; i < sizeof kLineEnds / sizeof kLineEnds[0]; ++i)
        if (strcmp(kLineEnds[i].name, lineEndName) == 0) lineEnd = kLineEnds[i].bytes;
    if (!lineEnd) return CliUsageError(args->command, "--line-end: '%s' is not crlf, lf, cr or none", lineEndName);
    int timeoutMs = CliTimeout(args, CliDefaultTimeoutMs);
    InetOptions options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.port = port;
    options.timeoutMs = timeoutMs;
    if (CliFamily(args, &options.family) != CliExitOk) return CliExitUsage;
    if (CliProxy(args, "telnet", host, &options) != CliExitOk) return CliExitUsage;

    const char *path = CliValue(args, "script");
    if (!path) path = "-";
    size_t length = 0;
    char *source = ReadScript(path, &length);
    if (!source) return CliExitLocalFile;
    CliScript script;
    char error[160];
    int parsed = CliParseScript(source, length, &script, error, sizeof error);
    free(source);
    if (!parsed) {
        fprintf(stderr, "inetcall: %s: %s\n", path, error);
        return CliExitFailure;
    }
    char password[512] = "", user[8];
    for (int i = 0; i < script.pairCount; ++i) {
        if (script.items[2 * i + 1] != kCliScriptPassword) continue;
        /* The script names the user itself: the password is that of any login to the host. */
        int status = password[0] ? CliExitOk
                                 : CliLogin(args, host, NULL, "", 0, NULL, user, sizeof user, password, sizeof password,
                                            NULL);
        if (status != CliExitOk) {
            CliFreeScript(&script);
            return status;
        }
        script.items[2 * i + 1] = password;
    }
    if (!password[0] && CliCheckNetrcFile(args) != CliExitOk) {
        CliFreeScript(&script);
        return CliExitLocalFile;
    }
    char *transcript = malloc(TranscriptBytes);
    if (!transcript) {
        CliFreeScript(&script);
        return CliFail("transcript", InetErrOutOfMemory);
    }
    transcript[0] = '\0';

    int status = CliExitOk;
    char step[160];
    int handle = InetTelnetOpenEx(host, &options);
    if (handle < 0) {
        status = CliFailOpen(host, host, handle, 1);
    } else {
        CliCancelTarget(InetTelnetCancel, handle);
        int failed = 0, waiting = 0;
        int result = RunPairs(handle, &script, lineEnd, transcript, timeoutMs, &failed, &waiting);
        /* The transcript holds the dialogue up to where it stopped, also after a failure. */
        status = PrintTranscript(transcript, password);
        StepOf(&script, failed, waiting, step, sizeof step);
        if (result < 0) status = CliFail(step, result);
        if (result == TranscriptFull) {
            fprintf(stderr, "inetcall: %s: the transcript is full (1 MiB) and the text has not come\n", step);
            status = CliExitTimeout;
        }
        InetTelnetClose(handle);
    }
    CliWipe(password, sizeof password);
    free(transcript);
    CliFreeScript(&script);
    return status;
}

static const CliOption kTelnetOptions[] = {
    {"script", CliText, "FILE", "the script to run (default: standard input)", NULL},
    {"line-end", CliText, "END", "sent after every reply: crlf (default), lf, cr or none", "crlf lf cr none"},
    CLI_PASSWORD_FILE_OPTION,
    CLI_NETRC_FILE_OPTION,
    CLI_TIMEOUT_OPTION,
    CLI_FAMILY_OPTIONS,
    CLI_PROXY_OPTION,
    {NULL, CliFlag, NULL, NULL, NULL},
};

const CliCommand kTelnetCommand = {
    "telnet", "HOST PORT|telnet://HOST[:PORT]", "Run a script of wait/reply pairs over Telnet and print the transcript",
    "A script has one directive a line; every reply waits for the text above it:\n"
    "  wait TEXT   wait until TEXT has arrived\n"
    "  send TEXT   then send TEXT and the line end (a bare 'send' sends only the line end)\n"
    "  password    then send the password (--password-file, ~/.netrc's entry for HOST,\n"
    "              $INETCALL_PASSWORD or a prompt on the terminal) and the line end; the\n"
    "              transcript shows it as ********\n"
    "  # ...       a comment\n"
    "TEXT may use \\\\ \\r \\n \\t \\s (a blank) and \\xHH. The time-out (default 30000 ms) applies\n"
    "to each wait and each reply. The transcript shows what came and what was sent.\n",
    kTelnetOptions, 1, 2, RunTelnet, NULL, 0};
