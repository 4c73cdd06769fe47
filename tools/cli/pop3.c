/* The POP3 family: list a mailbox, print a message or its header fields, delete a message, over
 * TLS when asked for. */
#include <stdio.h>
#include <string.h>

#include "cli/common.h"
#include "cli/terminal.h"
#include "inetcall.h"

/* Message numbers on the command line count from 1, as the server numbers them; the library
 * counts from 0. */
static int MessageIndex(const CliArgs *args, int position, int *index) {
    int number;
    if (args->count <= position) {
        CliUsageError(args->command, "%s needs a message number", args->arguments[1]);
        return 0;
    }
    if (!CliParseNumber(args->arguments[position], 0, &number) || number < 1) {
        CliUsageError(args->command, "'%s' is not a message number (they count from 1)", args->arguments[position]);
        return 0;
    }
    *index = number - 1;
    return 1;
}

/* The first line of a field value, at most width bytes, for the table; padded unless last. */
static void PrintCell(const char *text, int width, int last) {
    int length = 0;
    while (text && text[length] && text[length] != '\r' && text[length] != '\n' && length < width) ++length;
    printf("  %-*.*s", last ? 0 : width, length, text ? text : "");
}

/* The index of the message an action names (its number checked by MessageIndex). */
static int IndexOf(const CliCall *call) {
    int number = 1;
    CliParseNumber(call->words[0], 0, &number);
    return number - 1;
}

static int List(const CliCall *call) {
    int handle = call->handle, count = 0;
    int result = InetPop3GetNumMessages(handle, &count);
    if (result < 0) return CliFailDetail("STAT", result);
    printf("%5s  %10s  %-30s  %s\n", "#", "SIZE", "FROM", "SUBJECT");
    for (int index = 0; index < count; ++index) {
        int size = 0;
        char *from = NULL, *subject = NULL;
        result = InetPop3GetMessageSize(handle, index, &size);
        if (result >= 0) result = InetPop3GetMessageInfo(handle, index, 0, &from, NULL, NULL, &subject, NULL);
        if (result < 0) {
            char what[32];
            snprintf(what, sizeof what, "message %d", index + 1);
            return CliFailDetail(what, result);
        }
        printf("%5d  %10d", index + 1, size);
        PrintCell(from, 30, 0);
        PrintCell(subject, 60, 1);
        printf("\n");
        InetFreeMemory(from);
        InetFreeMemory(subject);
    }
    return CliExitOk;
}

/* get and headers: the message, or only its header (or with --field the fields named). */
static int Show(const CliCall *call, int headersOnly) {
    const CliArgs *args = call->args;
    int handle = call->handle, index = IndexOf(call);
    char *header = NULL, *body = NULL;
    int result = InetPop3GetMessage(handle, index, headersOnly ? 0 : -1, &header, headersOnly ? NULL : &body);
    if (result < 0) {
        char what[32];
        snprintf(what, sizeof what, "message %d", index + 1);
        return CliFailDetail(what, result);
    }
    int status = CliExitOk;
    if (headersOnly && CliValue(args, "field")) {
        /* One line per --field that the message has: the name as asked and the value. */
        const char *name;
        for (int i = 0; (name = CliValueAt(args, "field", i)) != NULL; ++i) {
            char *value = NULL;
            result = InetPop3ParseMessageHeader(header, name, &value);
            if (result < 0) {
                status = CliFailDetail(name, result);
                break;
            }
            if (!value) continue;
            printf("%s: ", name);
            CliPrintText(value);
            printf("\n");
            InetFreeMemory(value);
        }
    } else {
        CliPrintText(header);
        printf("\n");
        if (!headersOnly) {
            printf("\n");
            CliPrintText(body);
        }
    }
    InetFreeMemory(header);
    InetFreeMemory(body);
    return status;
}

static int Get(const CliCall *call) { return Show(call, 0); }
static int Headers(const CliCall *call) { return Show(call, 1); }

static int Delete(const CliCall *call) {
    int result = InetPop3DeleteMessage(call->handle, IndexOf(call));
    return result < 0 ? CliFailDetail("DELE", result) : CliExitOk;
}

static const CliAction kPop3Actions[] = {
    {"list", "", "a table of every message: number, size, From and Subject", 0, 0, NULL, 0, NULL, List},
    {"get", "N", "message N, its header and body", 1, 1, NULL, 0, NULL, Get},
    {"headers", "N",
     "the header of message N, or with --field the value of each field named\n"
     "that the message has",
     1, 1, "field", 0, NULL, Headers},
    {"delete", "N", "delete message N (the server removes it when the session ends)", 1, 1, NULL, 0, NULL, Delete},
    {NULL, NULL, NULL, 0, 0, NULL, 0, NULL, NULL},
};

static int RunPop3(const CliArgs *args) {
    const char *verb = args->arguments[args->command->actionArgument];
    CliEndpoint endpoint;
    if (CliParseEndpoint(args->command, args->arguments[0], "pop3", 110, 995, &endpoint) != CliExitOk)
        return CliExitUsage;
    if (endpoint.path[0]) return CliUsageError(args->command, "a pop3:// URL takes no path: name the action");
    const char *host = endpoint.host;
    const CliAction *action = CliFindAction(args->command, verb);
    if (!action) return CliUnknownAction(args->command, verb);
    int index = 0;
    if (args->count - 2 > action->maxArguments)
        return CliUsageError(args->command, "%s takes no message number", action->name);
    if (action->minArguments && !MessageIndex(args, 2, &index)) return CliExitUsage;
    if (CliCheckActionOptions(args, action) != CliExitOk) return CliExitUsage;
    InetOptions options;
    if (CliTlsOptions(args, endpoint.secure, &options) != CliExitOk) return CliExitUsage;
    CliProxy(args, "pop3", endpoint.machine, &options);
    char user[256], password[512];
    int status = CliLogin(args, endpoint.machine, endpoint.user, NULL, 1, NULL, user, sizeof user, password,
                          sizeof password, NULL);
    if (status != CliExitOk) return status;

    int handle = -1;
    CliNoteClearLogin(&options);
    int result = InetPop3OpenEx(host, user, password, &options, &handle);
    CliWipe(password, sizeof password);
    if (result < 0) return CliFailOpen(host, endpoint.machine, result, 1);
    CliCancelTarget(InetPop3Cancel, handle);
    CliCall call = {args, action, handle, args->arguments + args->command->actionArgument + 1};
    status = action->run(&call);
    /* The server removes a message marked for deletion only when the session ends with QUIT. */
    result = InetPop3Close(handle);
    if (result < 0 && status == CliExitOk) status = CliFailDetail("QUIT", result);
    if (action->run == Delete && status == CliExitOk && !CliQuiet(args)) printf("message %d deleted\n", index + 1);
    return status;
}

static const CliOption kPop3Options[] = {
    {"user", CliText, "NAME", "log in as NAME (required, unless the URL or ~/.netrc names the user)", NULL},
    CLI_PASSWORD_FILE_OPTION,
    CLI_NETRC_FILE_OPTION,
    {"port", CliText, "N", "the server's port (110, 995 with --tls-implicit)", NULL},
    CLI_TLS_OPTIONS,
    CLI_FAMILY_OPTIONS,
    CLI_TIMEOUT_OPTION,
    CLI_VERBOSE_OPTION,
    {"field", CliText, "NAME", "with headers: print only this field's value (repeatable)", NULL},
    CLI_QUIET_OPTION,
    {NULL, CliFlag, NULL, NULL, NULL},
};

const CliCommand kPop3Command = {
    "pop3", "HOST[:PORT]|pop3://[USER@]HOST[:PORT] list|get N|headers N|delete N",
    "Read a mailbox on a POP3 server (port 110, or 995)",
    "Messages are numbered from 1. The password comes from --password-file, ~/.netrc,\n"
    "$INETCALL_PASSWORD or a prompt on the terminal. HOST may carry its port (HOST:PORT); --port\n"
    "wins over it. pop3s:// speaks TLS from the first byte (port 995).\n"
    "With --tls the login goes out only after STLS; a server that does not offer it is an error,\n"
    "never plain text. --tls-implicit speaks TLS from the first byte (port 995). The certificate\n"
    "must be trusted (the system's store, or --cacert FILE) and carry the host's name (or\n"
    "--server-name NAME). The time-out (default 30000 ms) applies to every wait of the session.\n",
    kPop3Options, 2, 3, RunPop3, kPop3Actions, 1};
