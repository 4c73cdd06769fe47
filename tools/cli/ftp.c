/* The FTP family: one session per command line, one action on it. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/common.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "inetcall.h"

/* 64 KiB pieces stay in the processor's cache between the socket and the file: on loopback a 256 KiB
 * buffer made a download a third slower, with twice the system time, than curl's. */
enum { FtpAscii = 1, FtpBinary = 2, ChunkBytes = 64 * 1024 };

/* The transfer under way: the data callback of InetFTPCommand gets only the handle and the reply
 * code, and this client runs one transfer at a time. */
static struct {
    FILE *file;
    const char *localPath;
    int upload;
    CliProgress progress;
    char *chunk;
} transfer;

/* The callback's results: 0 lets InetFTPCommand read the final reply; a refused command returns
 * its reply code; a failure of the data calls their negative code; a local file fault this one,
 * after its own message. */
enum { LocalFileFault = InetErrFtpFile };

static int MoveData(int handle, int code) {
    if (code != 125 && code != 150) return code;
    if (!transfer.upload) {
        transfer.file = fopen(transfer.localPath, "wb");
        if (!transfer.file) {
            fprintf(stderr, "inetcall: %s: cannot write: %s\n", transfer.localPath, strerror(errno));
            return LocalFileFault;
        }
    }
    for (;;) {
        long long moved;
        if (transfer.upload) {
            size_t got = fread(transfer.chunk, 1, ChunkBytes, transfer.file);
            if (got == 0) {
                if (!ferror(transfer.file)) return 0;
                fprintf(stderr, "inetcall: %s: cannot read\n", transfer.localPath);
                return LocalFileFault;
            }
            moved = InetFTPSendData(handle, transfer.chunk, got);
        } else {
            moved = InetFTPReceiveData(handle, transfer.chunk, ChunkBytes);
            if (moved > 0 && fwrite(transfer.chunk, 1, (size_t)moved, transfer.file) != (size_t)moved) {
                fprintf(stderr, "inetcall: %s: cannot write: %s\n", transfer.localPath, strerror(errno));
                return LocalFileFault;
            }
        }
        if (moved < 0) return (int)moved;
        if (moved == 0) return 0;
        CliProgressAdd(&transfer.progress, moved);
    }
}

/* The size of a remote file from SIZE (in the type just set), or -1 when the server does not say. */
static long long RemoteSize(int handle, const char *name) {
    char command[1200], reply[256];
    snprintf(command, sizeof command, "SIZE %.1024s", name);
    if (InetFTPCommand(handle, command, reply, sizeof reply, NULL) != 213) return -1;
    char *end;
    long long size = strtoll(reply + 3, &end, 10);
    return end != reply + 3 && size >= 0 ? size : -1;
}

/* A reply that is not success: its first line, else its code. */
static int ServerRefused(const char *what, int code, const char *reply) {
    int length = 0;
    while (reply[length] && reply[length] != '\r' && reply[length] != '\n') ++length;
    if (length) fprintf(stderr, "inetcall: %s: the server answered %.*s\n", what, length, reply);
    else fprintf(stderr, "inetcall: %s: the server answered %d\n", what, code);
    return CliExitFailure;
}

/* get and put through InetFTPCommand, so the data passes the progress line on its way. */
static int Transfer(int handle, int upload, const char *localPath, const char *remoteName, const CliArgs *args,
                    const char *what) {
    char command[1200], reply[512] = "";
    int code = InetFTPCommand(handle, CliValue(args, "ascii") ? "TYPE A" : "TYPE I", reply, sizeof reply, NULL);
    if (code < 0) return CliFailDetail(what, code);
    if (code != 200) return ServerRefused(what, code, reply);

    long long total = -1;
    if (upload) {
        transfer.file = fopen(localPath, "rb");
        if (!transfer.file) {
            fprintf(stderr, "inetcall: %s: cannot read: %s\n", localPath, strerror(errno));
            return CliExitFailure;
        }
        if (fseek(transfer.file, 0, SEEK_END) == 0) total = ftell(transfer.file);
        rewind(transfer.file);
    } else {
        total = RemoteSize(handle, remoteName);
    }
    transfer.chunk = malloc(ChunkBytes);
    if (!transfer.chunk) {
        if (transfer.file) fclose(transfer.file);
        transfer.file = NULL;
        return CliFail(what, InetErrOutOfMemory);
    }
    transfer.localPath = localPath;
    transfer.upload = upload;
    FILE *shown = !CliQuiet(args) && CliIsTerminal(stderr) ? stderr : NULL;
    CliProgressStart(&transfer.progress, shown, total);

    snprintf(command, sizeof command, "%s %.1024s", upload ? "STOR" : "RETR", remoteName);
    code = InetFTPCommand(handle, command, reply, sizeof reply, MoveData);
    int closed = transfer.file ? fclose(transfer.file) : 0;
    transfer.file = NULL;
    free(transfer.chunk);
    transfer.chunk = NULL;
    if (code == 226 || code == 250) {
        CliProgressEnd(&transfer.progress);
        if (closed != 0) {
            fprintf(stderr, "inetcall: %s: cannot write: %s\n", localPath, strerror(errno));
            return CliExitFailure;
        }
        return CliExitOk;
    }
    if (transfer.progress.out) fputc('\n', stderr);
    if (code == LocalFileFault) return CliExitFailure; /* its message is out */
    if (code < 0) return CliFailDetail(what, code);
    return ServerRefused(what, code, reply);
}

/* raw with --receive: the data of the command goes to standard output. */
static int ReceiveToOutput(int handle, int code) {
    if (code != 125 && code != 150) return code;
    char buffer[64 * 1024];
    long long got;
    while ((got = InetFTPReceiveData(handle, buffer, sizeof buffer)) > 0) fwrite(buffer, 1, (size_t)got, stdout);
    return got < 0 ? (int)got : 0;
}

/* The part of a path after its last slash or backslash. */
static const char *BaseName(const char *path) {
    const char *base = path;
    for (const char *at = path; *at; ++at)
        if (*at == '/' || *at == '\\') base = at + 1;
    return base;
}

typedef struct FtpAction {
    const char *name;
    int minArguments, maxArguments; /* after the action's name */
    const char *usage;
} FtpAction;

static const FtpAction kActions[] = {
    {"ls", 0, 1, "ls [DIR]"},
    {"pwd", 0, 0, "pwd"},
    {"mkdir", 1, 1, "mkdir DIR"},
    {"rmdir", 1, 1, "rmdir DIR"},
    {"rm", 1, 1, "rm NAME"},
    {"mv", 2, 2, "mv FROM TO"},
    {"get", 1, 2, "get REMOTE [LOCAL]"},
    {"put", 1, 2, "put LOCAL [REMOTE]"},
    {"raw", 1, 1, "raw 'COMMAND LINE'"},
};

static int Act(int handle, const FtpAction *action, const char *const *words, const CliArgs *args) {
    const char *name = action->name;
    char what[256];
    snprintf(what, sizeof what, "%s%s%.200s", name, words[0] ? " " : "", words[0] ? words[0] : "");
    int result = 0;
    if (strcmp(name, "ls") == 0) {
        char **names = NULL;
        int count = 0;
        if (words[0]) result = InetFTPChangeDir(handle, words[0]);
        if (result >= 0) result = InetFTPGetDirList(handle, &names, &count);
        for (int i = 0; i < count; ++i) {
            printf("%s\n", names[i]);
            InetFreeMemory(names[i]);
        }
        InetFreeMemory(names);
    } else if (strcmp(name, "pwd") == 0) {
        char directory[4096];
        result = InetFTPGetDir(handle, directory, sizeof directory);
        if (result >= 0) printf("%s\n", directory);
    } else if (strcmp(name, "mkdir") == 0) {
        result = InetFTPMakeDir(handle, words[0]);
    } else if (strcmp(name, "rmdir") == 0) {
        result = InetFTPRemoveDir(handle, words[0]);
    } else if (strcmp(name, "rm") == 0) {
        result = InetFTPDelete(handle, words[0]);
    } else if (strcmp(name, "mv") == 0) {
        result = InetFTPRename(handle, words[0], words[1]);
    } else if (strcmp(name, "raw") == 0) {
        char reply[8192];
        int code = InetFTPCommand(handle, words[0], reply, sizeof reply,
                                  CliValue(args, "receive") ? ReceiveToOutput : NULL);
        if (code < 0) return CliFailDetail(what, code);
        if (!CliValue(args, "receive") || code >= 400) CliPrintText(reply);
        /* A reply of the 4xx and 5xx classes is a refusal. */
        return code >= 400 ? CliExitFailure : CliExitOk;
    } else {
        int upload = strcmp(name, "put") == 0;
        const char *local = upload ? words[0] : words[1] ? words[1] : BaseName(words[0]);
        const char *remote = upload ? words[1] ? words[1] : BaseName(words[0]) : words[0];
        int status = Transfer(handle, upload, local, remote, args, what);
        if (status == CliExitOk && !CliQuiet(args))
            printf("%s -> %s (%.0f bytes)\n", words[0], upload ? remote : local, (double)transfer.progress.done);
        return status;
    }
    return result < 0 ? CliFailDetail(what, result) : CliExitOk;
}

static int RunFtp(const CliArgs *args) {
    const char *verb = args->arguments[1];
    const FtpAction *action = NULL;
    for (size_t i = 0; i < sizeof kActions / sizeof kActions[0]; ++i)
        if (strcmp(kActions[i].name, verb) == 0) action = &kActions[i];
    if (!action) return CliUsageError(args->command, "unknown action '%s'", verb);
    int given = args->count - 2;
    if (given < action->minArguments || given > action->maxArguments)
        return CliUsageError(args->command, "usage: inetcall ftp HOST[:PORT] %s", action->usage);
    if (CliValue(args, "receive") && strcmp(verb, "raw") != 0)
        return CliUsageError(args->command, "--receive goes with raw");
    if (CliValue(args, "passive") && CliValue(args, "active"))
        return CliUsageError(args->command, "--passive and --active exclude each other");
    InetOptions options;
    if (CliTlsOptions(args, &options) != CliExitOk) return CliExitUsage;
    const char *words[2] = {given > 0 ? args->arguments[2] : NULL, given > 1 ? args->arguments[3] : NULL};

    if (strcmp(verb, "put") == 0) {
        /* A file that cannot be read is said before any connection is made. */
        FILE *file = fopen(words[0], "rb");
        if (!file) {
            fprintf(stderr, "inetcall: %s: cannot read: %s\n", words[0], strerror(errno));
            return CliExitFailure;
        }
        fclose(file);
    }
    const char *user = CliValue(args, "user");
    if (!user) user = "anonymous";
    char password[512];
    int status = CliPassword(args, password, sizeof password);
    if (status != CliExitOk) return status;
    options.timeoutMs = CliTimeout(args, 30000);
    int handle = InetFTPOpen(args->arguments[0], user, password, &options);
    memset(password, 0, sizeof password);
    if (handle < 0) return CliFailDetail(args->arguments[0], handle);

    int result = InetFTPSetPassiveMode(handle, CliValue(args, "active") == NULL);
    status = result < 0 ? CliFailDetail("mode", result) : Act(handle, action, words, args);
    result = InetFTPClose(handle);
    if (result < 0 && status == CliExitOk) status = CliFailDetail("QUIT", result);
    return status;
}

static const CliOption kFtpOptions[] = {
    {"user", CliText, "NAME", "log in as NAME (default: anonymous)"},
    CLI_PASSWORD_FILE_OPTION,
    {"passive", CliFlag, NULL, "the server listens for each data connection (the default)"},
    {"active", CliFlag, NULL, "this client listens for each data connection"},
    {"ascii", CliFlag, NULL, "transfer in the ASCII type (default: binary); the bytes are kept"},
    {"port", CliText, "N", "the server's port (default: 21, 990 with --tls-implicit; wins over HOST:PORT)"},
    CLI_TLS_OPTIONS,
    {"receive", CliFlag, NULL, "with raw: the command moves data, which goes to standard output"},
    CLI_TIMEOUT_OPTION,
    CLI_QUIET_OPTION,
    {NULL, CliFlag, NULL, NULL},
};

const CliCommand kFtpCommand = {
    "ftp", "HOST[:PORT] ACTION [ARGUMENTS]", "Log in to an FTP server and carry out one action",
    "  ls [DIR]              the names in the starting folder or in DIR, one a line\n"
    "  pwd                   print the folder the session starts in\n"
    "  mkdir DIR, rmdir DIR  make or remove a folder\n"
    "  rm NAME, mv FROM TO   delete or rename a file\n"
    "  get REMOTE [LOCAL]    download a file (LOCAL: the remote name's last part)\n"
    "  put LOCAL [REMOTE]    upload a file (REMOTE: the local name's last part)\n"
    "  raw 'COMMAND LINE'    send one command and print the reply; exit status 1 for a\n"
    "                        4xx or 5xx reply (with --receive, e.g. 'LIST -l', the data it moves\n"
    "                        goes to standard output)\n"
    "get and put show a progress line on a terminal (not with --quiet).\n"
    "The password comes from --password-file or $INETCALL_PASSWORD; the time-out (default\n"
    "30000 ms) applies to every wait of the session. With --tls or --tls-implicit the server's\n"
    "certificate must be trusted and carry HOST's name; the login and the data never travel in\n"
    "plain text, and a server without TLS is an error.\n",
    kFtpOptions, 2, 4, RunFtp};
