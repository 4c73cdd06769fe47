/* The FTP family: one session per command line, one action on it. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "cli/common.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "inetcall.h"

/* 64 KiB pieces stay in the processor's cache between the socket and the stream. */
enum { FtpAscii = 1, FtpBinary = 2, ChunkBytes = 64 * 1024, MaxPath = 4096 };

/* A transfer from standard input or to standard output: the library's transfer calls take a file's
 * name, so a stream's data passes through InetFTPCommand's data callback, which gets only the
 * handle and the reply code; this client runs one transfer at a time. */
static struct {
    int upload;
    long long moved;
    char *chunk;
} stream;

/* The callback's result for a fault of the standard stream, after its own message. */
enum { LocalStreamFault = InetErrFileOperation };

static int MoveStream(int handle, int code) {
    if (code != 125 && code != 150) return code;
    for (;;) {
        long long moved;
        if (stream.upload) {
            size_t got = fread(stream.chunk, 1, ChunkBytes, stdin);
            if (CliInterrupted()) return InetErrCancelled;
            if (got == 0) {
                if (!ferror(stdin)) return 0;
                fprintf(stderr, "inetcall: standard input: cannot read\n");
                return LocalStreamFault;
            }
            moved = InetFTPSendData(handle, stream.chunk, got);
        } else {
            moved = InetFTPReceiveData(handle, stream.chunk, ChunkBytes);
            if (moved > 0 && fwrite(stream.chunk, 1, (size_t)moved, stdout) != (size_t)moved) {
                fprintf(stderr, "inetcall: standard output: cannot write: %s\n", strerror(errno));
                return LocalStreamFault;
            }
        }
        if (moved < 0) return (int)moved;
        if (moved == 0) return 0;
        stream.moved += moved;
        if (CliInterrupted()) return InetErrCancelled;
    }
}

/* A reply that is not success: its first line (else its code), and the exit status for it: a
 * file the server does not have or will not take (450, 550, 553), else a refused command. */
static int ServerRefused(const char *what, int code, const char *reply) {
    int length = 0;
    while (reply[length] && reply[length] != '\r' && reply[length] != '\n') ++length;
    /* The text of a data command is its first reply's: a final reply of another code has only that. */
    char digits[8];
    snprintf(digits, sizeof digits, "%d", code);
    if (strncmp(reply, digits, strlen(digits)) != 0) length = 0;
    if (length) fprintf(stderr, "inetcall: %s: the server answered %.*s\n", what, length, reply);
    else fprintf(stderr, "inetcall: %s: the server answered %d\n", what, code);
    if (code == 421) return CliExitUnreachable; /* the server is closing the session */
    return code == 450 || code == 550 || code == 553 ? CliExitRemoteMissing : CliExitRefused;
}

/* One command on a remote file or folder ("MKD dir"), whose reply must be of the class expected
 * (2: done, 3: go on); the exit status by the reply's code. */
static int RemoteCommand(int handle, const char *what, const char *verb, const char *name, int expected) {
    char command[MaxPath + 8], reply[512] = "";
    snprintf(command, sizeof command, "%s %s", verb, name);
    int code = InetFTPCommand(handle, command, reply, sizeof reply, NULL);
    if (code < 0) return CliFailDetail(what, code);
    return code / 100 == expected ? CliExitOk : ServerRefused(what, code, reply);
}

/* get - and put -: the data of RETR or STOR to standard output or from standard input. */
static int StreamTransfer(int handle, int upload, const char *remoteName, const CliArgs *args, const char *what,
                          long long *moved) {
    char command[MaxPath + 8], reply[512] = "";
    int code = InetFTPCommand(handle, CliValue(args, "ascii") ? "TYPE A" : "TYPE I", reply, sizeof reply, NULL);
    if (code < 0) return CliFailDetail(what, code);
    if (code != 200) return ServerRefused(what, code, reply);
    stream.chunk = malloc(ChunkBytes);
    if (!stream.chunk) return CliFail(what, InetErrOutOfMemory);
    stream.upload = upload;
    stream.moved = 0;
    CliBinaryStream(upload ? stdin : stdout);
    snprintf(command, sizeof command, "%s %s", upload ? "STOR" : "RETR", remoteName);
    code = InetFTPCommand(handle, command, reply, sizeof reply, MoveStream);
    free(stream.chunk);
    stream.chunk = NULL;
    *moved = stream.moved;
    if (!upload && fflush(stdout) != 0 && code >= 0) {
        fprintf(stderr, "inetcall: standard output: cannot write: %s\n", strerror(errno));
        return CliExitLocalFile;
    }
    if (CliInterrupted()) return CliFail(what, InetErrCancelled);
    if (code == 226 || code == 250) return CliExitOk;
    if (code == LocalStreamFault) return CliExitLocalFile;
    if (code < 0) return CliFailDetail(what, code);
    return ServerRefused(what, code, reply);
}

/* The library's progress callback: the line on the terminal, and Ctrl-C as the order to cancel. */
static int OnProgress(void *context, long long done, long long total) {
    CliProgressUpdate(context, done, total);
    return CliInterrupted();
}

/* Whether the detail of the failure names path as the local file that failed. */
static int IsLocalFault(const char *path) {
    char detail[MaxPath + 256];
    size_t length = strlen(path);
    return InetGetErrorDetail(detail, sizeof detail) > 0 && strncmp(detail, path, length) == 0 &&
           strncmp(detail + length, ": the local file ", 17) == 0;
}

/* get and put of a local file. A download goes into LOCAL.part, which becomes LOCAL only when the
 * whole file is there; on a failure it is removed, unless --continue keeps it for the next run. */
static int FileTransfer(int handle, int upload, const char *localPath, const char *remoteName, const CliArgs *args,
                        const char *what, long long *moved) {
    int resume = CliValue(args, "continue") != NULL;
    int type = CliValue(args, "ascii") ? FtpAscii : FtpBinary;
    char part[MaxPath + 8], libraryName[4 * MaxPath];
    if (!upload && snprintf(part, sizeof part, "%s.part", localPath) >= (int)sizeof part)
        return CliUsageError(args->command, "the local name is too long");
    /* The library opens the file by a name in the system's code page, which may lack a character. */
    if (!CliLibraryName(upload ? localPath : part, libraryName, sizeof libraryName)) {
        fprintf(stderr, "inetcall: %s: the system's code page cannot name this file for the library\n",
                upload ? localPath : part);
        return CliExitLocalFile;
    }
    if (!upload) {
        /* The folder must take the file before anything is asked of the server. */
        FILE *probe = CliOpenFile(part, resume ? "ab" : "wb");
        if (!probe) {
            fprintf(stderr, "inetcall: %s: cannot write: %s\n", part, strerror(errno));
            return CliExitLocalFile;
        }
        fclose(probe);
        /* By the library's name of it: the handler's narrow call takes the system's code page. */
        if (!resume) CliRemoveOnInterrupt(libraryName);
    }
    CliProgress progress;
    CliProgressStart(&progress, !CliQuiet(args) && CliIsTerminal(stderr) ? stderr : NULL);
    InetTransfer transfer;
    memset(&transfer, 0, sizeof transfer);
    transfer.size = sizeof transfer;
    transfer.offset = resume ? -1 : 0;
    transfer.progress = OnProgress;
    transfer.progressContext = &progress;
    int result = upload ? InetFTPSendFileEx(handle, libraryName, remoteName, type, &transfer)
                        : InetFTPRetrieveFileEx(handle, libraryName, remoteName, type, &transfer);
    *moved = progress.done;
    /* A Ctrl-C is a cancel, whatever the call made of it: even a transfer that ended in time. */
    if (CliInterrupted()) result = InetErrCancelled;
    if (result >= 0) {
        CliRemoveOnInterrupt(NULL);
        CliProgressEnd(&progress);
        if (!upload && !CliReplaceFile(part, localPath)) {
            fprintf(stderr, "inetcall: %s: cannot rename %s to it: %s\n", localPath, part, strerror(errno));
            return CliExitLocalFile;
        }
        return CliExitOk;
    }
    if (progress.out) fputc('\n', stderr);
    int status = CliFailDetail(what, result);
    /* The library tells a local file that failed from a remote one by its detail only. */
    if (result == InetErrFtpFile && IsLocalFault(libraryName)) status = CliExitLocalFile;
    if (!upload && resume) fprintf(stderr, "inetcall: %s is kept: --continue goes on from its end\n", part);
    else if (!upload) CliRemoveFile(part);
    CliRemoveOnInterrupt(NULL);
    return status;
}

/* raw with --receive: the data of the command goes to standard output. */
static int ReceiveToOutput(int handle, int code) {
    if (code != 125 && code != 150) return code;
    char buffer[64 * 1024];
    long long got;
    while ((got = InetFTPReceiveData(handle, buffer, sizeof buffer)) > 0)
        if (fwrite(buffer, 1, (size_t)got, stdout) != (size_t)got) {
            fprintf(stderr, "inetcall: standard output: cannot write: %s\n", strerror(errno));
            return LocalStreamFault;
        }
    return got < 0 ? (int)got : 0;
}

/* The part of a path after its last slash or backslash. */
static const char *BaseName(const char *path) {
    const char *base = path;
    for (const char *at = path; *at; ++at)
        if (*at == '/' || *at == '\\') base = at + 1;
    return base;
}

/* One entry as "drwxr-xr-x  4096  2026-12-24 18:03  name": kind and mode, size, time in UTC;
 * what the server did not say is "?" or "-". */
static void PrintEntry(const InetFTPEntry *entry) {
    static const char kKinds[] = {'?', '-', 'd', 'l'};
    char mode[11] = "?---------", size[24] = "-", when[24] = "-";
    mode[0] = kKinds[entry->kind >= 0 && entry->kind <= 3 ? entry->kind : 0];
    for (int bit = 0; bit < 9; ++bit)
        mode[1 + bit] = entry->mode < 0 ? '?' : (entry->mode >> (8 - bit) & 1) ? "rwx"[bit % 3] : '-';
    if (entry->size >= 0) snprintf(size, sizeof size, "%lld", entry->size);
    if (entry->modified >= 0) {
        time_t seconds = (time_t)entry->modified;
        struct tm *utc = gmtime(&seconds);
        if (utc) strftime(when, sizeof when, "%Y-%m-%d %H:%M", utc);
    }
    printf("%s %12s  %-16s  %s\n", mode, size, when, entry->name);
}

/* What a failure of the call names: the action and its first argument ("get a.txt"). */
static const char *What(const CliCall *call, char *what, size_t size) {
    const char *first = call->words[0];
    snprintf(what, size, "%s%s%.200s", call->action->name, first ? " " : "", first ? first : "");
    return what;
}

/* The exit status for the result of a library call of an action. */
static int Done(const CliCall *call, int result) {
    char what[256];
    return result < 0 ? CliFailDetail(What(call, what, sizeof what), result) : CliExitOk;
}

static int List(const CliCall *call) {
    int result;
    if (CliValue(call->args, "long")) {
        InetFTPEntry *entries = NULL;
        int count = 0;
        result = InetFTPListEntries(call->handle, call->words[0], &entries, &count);
        for (int i = 0; i < count; ++i) PrintEntry(&entries[i]);
        InetFreeMemory(entries);
        return Done(call, result);
    }
    char **names = NULL, what[256];
    int count = 0;
    if (call->words[0]) {
        int status = RemoteCommand(call->handle, What(call, what, sizeof what), "CWD", call->words[0], 2);
        if (status != CliExitOk) return status;
    }
    result = InetFTPGetDirList(call->handle, &names, &count);
    for (int i = 0; i < count; ++i) {
        printf("%s\n", names[i]);
        InetFreeMemory(names[i]);
    }
    InetFreeMemory(names);
    return Done(call, result);
}

static int PrintDir(const CliCall *call) {
    char directory[4096];
    int result = InetFTPGetDir(call->handle, directory, sizeof directory);
    if (result >= 0) printf("%s\n", directory);
    return Done(call, result);
}

/* mkdir, rmdir and rm: one command on the remote name, whose reply is success. */
static int RemoteOne(const CliCall *call, const char *verb) {
    char what[256];
    return RemoteCommand(call->handle, What(call, what, sizeof what), verb, call->words[0], 2);
}
static int MakeDir(const CliCall *call) { return RemoteOne(call, "MKD"); }
static int RemoveDir(const CliCall *call) { return RemoteOne(call, "RMD"); }
static int Delete(const CliCall *call) { return RemoteOne(call, "DELE"); }

static int Rename(const CliCall *call) {
    char what[256];
    What(call, what, sizeof what);
    int status = RemoteCommand(call->handle, what, "RNFR", call->words[0], 3);
    return status != CliExitOk ? status : RemoteCommand(call->handle, what, "RNTO", call->words[1], 2);
}

static int Raw(const CliCall *call) {
    char reply[8192];
    int receive = CliValue(call->args, "receive") != NULL;
    int code = InetFTPCommand(call->handle, call->words[0], reply, sizeof reply, receive ? ReceiveToOutput : NULL);
    if (code == LocalStreamFault) return CliExitLocalFile;
    if (code < 0) return Done(call, code);
    if (!receive || code >= 400) CliPrintText(reply);
    /* A reply of the 4xx and 5xx classes is a refusal. */
    return code >= 400 ? CliExitRefused : CliExitOk;
}

/* get and put: a file or a standard stream ("-"), then the closing line. */
static int Transfer(const CliCall *call, int upload) {
    const char *const *words = call->words;
    const char *local = upload ? words[0] : words[1] ? words[1] : BaseName(words[0]);
    const char *remote = upload ? words[1] ? words[1] : BaseName(words[0]) : words[0];
    long long moved = 0;
    char what[256];
    What(call, what, sizeof what);
    int status = strcmp(local, "-") == 0 ? StreamTransfer(call->handle, upload, remote, call->args, what, &moved)
                                         : FileTransfer(call->handle, upload, local, remote, call->args, what, &moved);
    /* Standard output holds the data of get -: the closing line would mix with it. */
    if (status == CliExitOk && !CliQuiet(call->args) && !(strcmp(local, "-") == 0 && !upload))
        printf("%s -> %s (%.0f bytes)\n", words[0], upload ? remote : local, (double)moved);
    return status;
}
static int Get(const CliCall *call) { return Transfer(call, 0); }
static int Put(const CliCall *call) { return Transfer(call, 1); }

/* The actions: a URL's path stands for the remote name (urlPath 1: the first argument; 2: put's
 * REMOTE). */
static const CliAction kFtpActions[] = {
    {"ls", "[DIR]",
     "the names in the starting folder or in DIR, one a line; with -l\n"
     "each entry's kind, permissions, size, time (UTC) and name",
     0, 1, "long", 1, "ftp://HOST/DIR/ ls", List},
    {"pwd", "", "print the folder the session starts in", 0, 0, NULL, 0, NULL, PrintDir},
    {"mkdir", "DIR", "make a folder", 1, 1, NULL, 1, "ftp://HOST/DIR mkdir", MakeDir},
    {"rmdir", "DIR", "remove a folder", 1, 1, NULL, 1, "ftp://HOST/DIR rmdir", RemoveDir},
    {"rm", "NAME", "delete a file", 1, 1, NULL, 1, "ftp://HOST/NAME rm", Delete},
    {"mv", "FROM TO", "rename a file", 2, 2, NULL, 1, "ftp://HOST/FROM mv TO", Rename},
    {"get", "REMOTE [LOCAL]",
     "download a file (LOCAL: the remote name's last part; '-': standard\n"
     "output) into LOCAL.part, renamed to LOCAL once it is whole",
     1, 2, "continue", 1, "ftp://HOST/REMOTE get [LOCAL]", Get},
    {"put", "LOCAL [REMOTE]",
     "upload a file (REMOTE: the local name's last part; LOCAL '-':\n"
     "standard input, REMOTE then needed)",
     1, 2, "continue", 2, "ftp://HOST/REMOTE put LOCAL (or ftp://HOST/DIR/ put LOCAL)", Put},
    {"raw", "'COMMAND LINE'",
     "send one command and print the reply; exit status 9 for a\n"
     "4xx or 5xx reply (with --receive, e.g. 'LIST -l', the data it moves\n"
     "goes to standard output)",
     1, 1, "receive", 0, NULL, Raw},
    {NULL, NULL, NULL, 0, 0, NULL, 0, NULL, NULL},
};

static int RunFtp(const CliArgs *args) {
    CliEndpoint endpoint;
    if (CliParseEndpoint(args->command, args->arguments[0], "ftp", 21, 990, &endpoint) != CliExitOk)
        return CliExitUsage;
    /* A URL's path alone names a download, or with a final "/" a listing (ftp://host/ lists the
     * login folder). */
    size_t pathLength = strlen(endpoint.path), textLength = strlen(args->arguments[0]);
    int folderUrl = strstr(args->arguments[0], "://") && args->arguments[0][textLength - 1] == '/';
    const char *verb = args->count > 1 ? args->arguments[1]
                       : pathLength == 0 ? folderUrl ? "ls" : NULL
                       : endpoint.path[pathLength - 1] == '/' ? "ls"
                                                              : "get";
    if (!verb) return CliUsageError(args->command, "missing action (usage: inetcall ftp %s)", args->command->arguments);
    const CliAction *action = CliFindAction(args->command, verb);
    if (!action) return CliUnknownAction(args->command, verb);

    /* The words after the action, with the URL's path in the place of the remote name. */
    const char *words[3] = {NULL, NULL, NULL};
    int given = 0;
    char remoteInFolder[MaxPath + 1024];
    for (int i = 2; i < args->count; ++i) {
        if (pathLength && given + 1 == action->urlPath) words[given++] = endpoint.path;
        words[given++] = args->arguments[i];
    }
    if (pathLength && given + 1 == action->urlPath) words[given++] = endpoint.path;
    if (pathLength && !action->urlPath)
        return CliUsageError(args->command, "%s takes no path in the URL", action->name);
    if ((given < action->minArguments || given > action->maxArguments) && pathLength)
        return CliUsageError(args->command, "the URL's path '%s' names the remote of %s%s: usage: inetcall ftp %s",
                             endpoint.path, action->name, given > action->maxArguments ? ", so it takes no other" : "",
                             action->urlUsage);
    if (given < action->minArguments || given > action->maxArguments)
        return CliUsageError(args->command, "usage: inetcall ftp HOST[:PORT] %s%s%s", action->name,
                             action->arguments[0] ? " " : "", action->arguments);
    if (strcmp(verb, "put") == 0 && words[1] && words[1][0] && words[1][strlen(words[1]) - 1] == '/') {
        /* put LOCAL ftp://host/folder/ keeps the local name. */
        snprintf(remoteInFolder, sizeof remoteInFolder, "%s%s", words[1], BaseName(words[0]));
        words[1] = remoteInFolder;
    }
    if (strcmp(verb, "ls") == 0 && words[0] && pathLength > 1 && endpoint.path[pathLength - 1] == '/') {
        /* ftp://host/folder/ lists the folder (ftp://host// the root). */
        endpoint.path[pathLength - 1] = '\0';
    }
    if (strcmp(verb, "put") == 0 && strcmp(words[0], "-") == 0 && !words[1])
        return CliUsageError(args->command, "put - needs the REMOTE name");
    if (CliCheckActionOptions(args, action) != CliExitOk) return CliExitUsage;
    if (CliValue(args, "continue") && strcmp(strcmp(verb, "put") == 0 ? words[0] : words[1] ? words[1] : "", "-") == 0)
        return CliUsageError(args->command, "--continue needs a local file, not '-'");
    if (CliValue(args, "passive") && CliValue(args, "active"))
        return CliUsageError(args->command, "--passive and --active exclude each other");
    InetOptions options;
    if (CliTlsOptions(args, endpoint.secure, &options) != CliExitOk) return CliExitUsage;
    if (CliProxy(args, "ftp", endpoint.machine, &options) != CliExitOk) return CliExitUsage;

    if (strcmp(verb, "put") == 0 && strcmp(words[0], "-") != 0) {
        /* A file that cannot be read is said before any connection is made. */
        FILE *file = CliOpenFile(words[0], "rb");
        /* A folder opens on some systems; its first read fails. */
        int unreadable = !file || (getc(file) == EOF && ferror(file));
        int reason = errno;
        if (file) fclose(file);
        if (unreadable) {
            fprintf(stderr, "inetcall: %s: cannot read: %s\n", words[0], strerror(reason));
            return CliExitLocalFile;
        }
    }
    char user[256], password[512];
    int anonymous = 0;
    int status = CliLogin(args, endpoint.machine, endpoint.user, "anonymous", 1, "anonymous@", user, sizeof user,
                          password, sizeof password, &anonymous);
    if (status != CliExitOk) return status;
    if (!anonymous) CliNoteClearLogin(&options);
    int handle = InetFTPOpen(endpoint.host, user, password, &options);
    CliWipe(password, sizeof password);
    if (handle < 0) {
        status = CliFailOpen(endpoint.host, endpoint.machine, handle, 1);
        if (status == CliExitLoginRefused && anonymous)
            fprintf(stderr, "inetcall: no user was given (--user, the URL or the netrc file), so the login was "
                            "anonymous\n");
        return status;
    }
    CliCancelTarget(InetFTPCancel, handle);

    int result = InetFTPSetPassiveMode(handle, CliValue(args, "active") == NULL);
    CliCall call = {args, action, handle, words};
    status = result < 0 ? CliFailDetail("mode", result) : action->run(&call);
    /* The library reports MKD's 550 and STOR's 553 as not authorised (-14), as it does a refused
     * login; after the login no refusal is one of the login: it is the action's remote file or
     * folder that cannot be used, or the command that is refused. */
    if (status == CliExitLoginRefused) status = action->urlPath ? CliExitRemoteMissing : CliExitRefused;
    /* pwd names no remote file or folder: its refusal is that of a command. */
    if (status == CliExitRemoteMissing && !action->urlPath) status = CliExitRefused;
    result = InetFTPClose(handle);
    if (result < 0 && status == CliExitOk) status = CliFailDetail("QUIT", result);
    return status;
}

static const CliOption kFtpOptions[] = {
    {"user", CliText, "NAME", "log in as NAME (default: the URL's, ~/.netrc's, else anonymous)", NULL},
    CLI_PASSWORD_FILE_OPTION,
    CLI_NETRC_FILE_OPTION,
    {"passive", CliFlag, NULL, "the server listens for each data connection (the default)", NULL},
    {"active", CliFlag, NULL, "this client listens for each data connection", NULL},
    {"ascii", CliFlag, NULL, "transfer in the ASCII type (default: binary); the bytes are kept", NULL},
    {"long", CliFlag, NULL, "ls: kind, permissions, size, time (UTC) and name of each entry (-l)", NULL},
    {"continue", CliFlag, NULL, "get: go on from the end of LOCAL.part; put: from the end of the remote file", NULL},
    {"port", CliText, "N", "the server's port (default: 21, 990 with --tls-implicit; wins over HOST:PORT)", NULL},
    CLI_TLS_OPTIONS,
    CLI_FAMILY_OPTIONS,
    {"receive", CliFlag, NULL, "with raw: the command moves data, which goes to standard output", NULL},
    CLI_TIMEOUT_OPTION,
    CLI_VERBOSE_OPTION,
    CLI_QUIET_OPTION,
    {NULL, CliFlag, NULL, NULL, NULL},
};

const CliCommand kFtpCommand = {
    "ftp", "HOST[:PORT]|ftp://[USER@]HOST[:PORT][/PATH] [ACTION [ARGUMENTS]]",
    "Log in to an FTP server and carry out one action",
    "A URL's path is the remote name of the action (ftp://host/dir/file get); alone it means get,\n"
    "or ls when it ends with '/' (ftp://host/ lists the login folder, ftp://host// the root).\n"
    "ftps:// speaks TLS from the first byte (port 990).\n"
    "get and put show a progress line on a terminal (not with --quiet); Ctrl-C cancels the\n"
    "transfer on the server (exit status 130).\n"
    "The password comes from --password-file, ~/.netrc, $INETCALL_PASSWORD or a prompt on the\n"
    "terminal; the time-out (default 30000 ms) applies to every wait of the session. With --tls\n"
    "or --tls-implicit the server's certificate must be trusted and carry HOST's name; the login\n"
    "and the data never travel in plain text, and a server without TLS is an error.\n",
    kFtpOptions, 1, 4, RunFtp, kFtpActions, 1};
