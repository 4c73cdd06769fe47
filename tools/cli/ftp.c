/* The FTP family: one session per command line, one action on it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/common.h"
#include "inetcall.h"

enum { FtpAscii = 1, FtpBinary = 2 };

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
    {"pwd", 0, 0, "pwd"},
    {"mkdir", 1, 1, "mkdir DIR"},
    {"rmdir", 1, 1, "rmdir DIR"},
    {"rm", 1, 1, "rm NAME"},
    {"mv", 2, 2, "mv FROM TO"},
    {"get", 1, 2, "get REMOTE [LOCAL]"},
    {"put", 1, 2, "put LOCAL [REMOTE]"},
};

static int Act(int handle, const FtpAction *action, const char *const *words, const CliArgs *args) {
    const char *name = action->name;
    int type = CliValue(args, "ascii") ? FtpAscii : FtpBinary;
    int result;
    if (strcmp(name, "pwd") == 0) {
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
    } else if (strcmp(name, "get") == 0) {
        const char *local = words[1] ? words[1] : BaseName(words[0]);
        result = InetFTPRetrieveFile(handle, local, words[0], type);
        if (result >= 0 && !CliQuiet(args)) printf("%s -> %s\n", words[0], local);
    } else {
        const char *remote = words[1] ? words[1] : BaseName(words[0]);
        result = InetFTPSendFile(handle, words[0], remote, type);
        if (result >= 0 && !CliQuiet(args)) printf("%s -> %s\n", words[0], remote);
    }
    if (result >= 0) return CliExitOk;
    char what[256];
    snprintf(what, sizeof what, "%s%s%.200s", name, words[0] ? " " : "", words[0] ? words[0] : "");
    return CliFail(what, result);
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
    if (CliValue(args, "passive") && CliValue(args, "active"))
        return CliUsageError(args->command, "--passive and --active exclude each other");
    const char *words[2] = {given > 0 ? args->arguments[2] : NULL, given > 1 ? args->arguments[3] : NULL};

    const char *user = CliValue(args, "user");
    if (!user) user = "anonymous";
    char password[512];
    int status = CliPassword(args, password, sizeof password);
    if (status != CliExitOk) return status;
    /* The library cuts the port off the host text it is given, so it gets a copy. */
    char *host = malloc(strlen(args->arguments[0]) + 1);
    if (!host) return CliFail("login", InetErrOutOfMemory);
    strcpy(host, args->arguments[0]);
    int handle = InetFTPLoginEx(host, user, password, CliTimeout(args, 30000));
    memset(password, 0, sizeof password);
    free(host);
    if (handle < 0) return CliFail(args->arguments[0], handle);

    int result = InetFTPSetPassiveMode(handle, CliValue(args, "active") == NULL);
    status = result < 0 ? CliFail("mode", result) : Act(handle, action, words, args);
    result = InetFTPClose(handle);
    if (result < 0 && status == CliExitOk) status = CliFail("QUIT", result);
    return status;
}

static const CliOption kFtpOptions[] = {
    {"user", CliText, "NAME", "log in as NAME (default: anonymous)"},
    CLI_PASSWORD_FILE_OPTION,
    {"passive", CliFlag, NULL, "the server listens for each data connection (the default)"},
    {"active", CliFlag, NULL, "this client listens for each data connection"},
    {"ascii", CliFlag, NULL, "transfer in the ASCII type (default: binary); the bytes are kept"},
    CLI_TIMEOUT_OPTION,
    CLI_QUIET_OPTION,
    {NULL, CliFlag, NULL, NULL},
};

const CliCommand kFtpCommand = {
    "ftp", "HOST[:PORT] ACTION [ARGUMENTS]", "Log in to an FTP server and carry out one action",
    "  pwd                   print the folder the session starts in\n"
    "  mkdir DIR, rmdir DIR  make or remove a folder\n"
    "  rm NAME, mv FROM TO   delete or rename a file\n"
    "  get REMOTE [LOCAL]    download a file (LOCAL: the remote name's last part)\n"
    "  put LOCAL [REMOTE]    upload a file (REMOTE: the local name's last part)\n"
    "The password comes from --password-file or $INETCALL_PASSWORD; the time-out (default\n"
    "30000 ms) applies to every wait of the session.\n",
    kFtpOptions, 2, 4, RunFtp};
