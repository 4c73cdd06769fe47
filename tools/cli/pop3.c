/* The POP3 family: list a mailbox, print a message or its header fields, delete a message, over
 * TLS when asked for. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/common.h"
#include "cli/terminal.h"
#include "inetcall.h"

/* Message numbers on the command line count from 1, as the server numbers them; the library
 * counts from 0. */
static int MessageIndex(const CliArgs *args, int position, int *index) {
    int number;
    /* position counts the host and the action, so the message number of "HOST get 3" is word 2; a
       count of 2 means it was left out. arguments[1] is the action's name in the message. */
    if (args->count <= position) {
        CliUsageError(args->command, "%s needs a message number", args->arguments[1]);
        return 0;
    }
    /* The number must parse in full range and be at least 1, since 0 would become index -1 below.
       "1" gives index 0, "12" gives 11. */
    if (!CliParseNumber(args->arguments[position], 0, &number) || number < 1) {
        CliUsageError(args->command, "'%s' is not a message number (they count from 1)", args->arguments[position]);
        return 0;
    }
    *index = number - 1;
    /* On 1, *index is set; on 0 the usage message is already out and *index keeps its old value,
       so callers only return the exit code. */
    return 1;
}

/* A decoded field value for the table: at most width characters, controls made visible, padded
 * unless last. */
static void PrintCell(const char *text, int width, int last) {
    /* The padding is counted in the characters CliShowable reports, not in strlen bytes, so
       columns stay aligned when a character takes several bytes. With width 30 and 12 characters
       shown, "%*s" of an empty string adds 18 blanks. */
    int chars = 0;
    char *shown = CliShowable(text, width, &chars);
    printf("  %s%*s", shown ? shown : "", last ? 0 : width - chars, "");
    free(shown);
}

/* A decoded value on its line, controls made visible. */
static void PrintShowable(const char *text) {
    /* The width -1 stands for no limit, unlike the fixed widths of the table's cells. When no copy
       could be made nothing is printed, and the caller still writes its own line end. */
    char *shown = CliShowable(text, -1, NULL);
    if (shown) fputs(shown, stdout);
    free(shown);
}

/* The index of the message an action names (its number checked by MessageIndex). */
static int IndexOf(const CliCall *call) {
    /* words[0] is the same word RunPop3 passed through MessageIndex before it logged in, so the
       parse's result goes unchecked here; the initial 1 only keeps number defined. */
    int number = 1;
    CliParseNumber(call->words[0], 0, &number);
    return number - 1;
}

/* Asks for the count first, then for each message's size and header fields, and prints a row only
   when both requests succeeded. The first failure ends the table: the rows above it stay printed
   and the message number in error is named. */
static int List(const CliCall *call) {
    int handle = call->handle, count = 0;
    int result = InetPop3GetNumMessages(handle, &count);
    if (result < 0) return CliFailDetail("STAT", result);
    printf("%5s  %10s  %-30s  %s\n", "#", "SIZE", "FROM", "SUBJECT");
    for (int index = 0; index < count; ++index) {
        int size = 0;
        char *from = NULL, *subject = NULL;
        result = InetPop3GetMessageSize(handle, index, &size);
        /* Only From and Subject are wanted; the fields passed as NULL are not returned. A failed
           size request skips this call, so one check of result below covers both. */
        if (result >= 0) result = InetPop3GetMessageInfo(handle, index, 0, &from, NULL, NULL, &subject, NULL);
        if (result < 0) {
            char what[32];
            snprintf(what, sizeof what, "message %d", index + 1);
            return CliFailDetail(what, result);
        }
        /* Names and subjects as a reader shows them: encoded words decoded. */
        char *shownFrom = NULL, *shownSubject = NULL;
        InetMimeDecodeHeader(from ? from : "", &shownFrom);
        InetMimeDecodeHeader(subject ? subject : "", &shownSubject);
        /* Prints the number counted from 1, which is the number get, headers and delete accept. */
        printf("%5d  %10d", index + 1, size);
        /* Falls back to the undecoded value when decoding gave no string. From is padded to 30
           characters so the subjects line up; the subject is the last cell and gets no trailing
           blanks. */
        PrintCell(shownFrom ? shownFrom : from, 30, 0);
        PrintCell(shownSubject ? shownSubject : subject, 60, 1);
        printf("\n");
        /* These four strings come from the library and go back through InetFreeMemory, while the
           copies CliShowable makes are released with free(). The two must not be mixed. */
        InetFreeMemory(from);
        InetFreeMemory(subject);
        InetFreeMemory(shownFrom);
        InetFreeMemory(shownSubject);
    }
    return CliExitOk;
}

/* Each field of a header block on its line, its value decoded (folded lines joined). */
static void PrintDecodedHeader(const char *header) {
    /* Walks the block field by field: at marks the field's start, end its last line feed or the
       closing NUL. For "Subject: a\r\n b\r\nTo: c" the first field is "Subject: a\r\n b\r", the
       second "To: c". */
    const char *at = header;
    while (*at) {
        const char *end = at;
        /* The field and its folded lines. */
        for (;;) {
            end += strcspn(end, "\n");
            /* A line feed followed by a blank or tab means the next line continues this field, so
               the search goes on. *end is tested first, so end[1] is at worst the closing NUL. */
            if (*end && (end[1] == ' ' || end[1] == '\t')) {
                ++end;
                continue;
            }
            break;
        }
        size_t length = (size_t)(end - at);
        char field[65536];
        /* A field longer than 65535 bytes is cut to fit the buffer with its NUL. end still marks
           the field's real end, so the rest is dropped, not taken for a new field. */
        if (length >= sizeof field) length = sizeof field - 1;
        memcpy(field, at, length);
        field[length] = '\0';
        char *decoded = NULL;
        /* A field that fails to decode leaves an empty line and the remaining fields still follow. */
        if (InetMimeDecodeHeader(field, &decoded) == 0) {
            PrintShowable(decoded);
            InetFreeMemory(decoded);
        }
        printf("\n");
        /* Steps over the line feed, but stays on the NUL when the last field has none, which ends
           the outer loop. */
        at = *end ? end + 1 : end;
    }
}

/* --text: the best text part (plain before html) as UTF-8; --save-attachments DIR: each
 * attachment under its name made safe, never replacing a file unless --force. */
static int ReadParts(const char *header, const char *body, const CliArgs *args) {
    /* A NULL body counts as empty. The header's trailing line ends are trimmed next so that
       exactly one blank line separates the two halves, however the header arrived. */
    size_t headerLength = strlen(header), bodyLength = strlen(body ? body : "");
    while (headerLength > 0 && (header[headerLength - 1] == '\r' || header[headerLength - 1] == '\n')) --headerLength;
    char *message = (char *)malloc(headerLength + 4 + bodyLength + 1);
    if (!message) return CliFailDetail("reading", InetErrOutOfMemory);
    memcpy(message, header, headerLength);
    /* InetMimeParse takes one whole message, so header and body are joined again. Header "A:
       b\r\n" and body "hi" give 4 + 4 + 2 = 10 bytes; the length is passed along, as no NUL is
       written. */
    memcpy(message + headerLength, "\r\n\r\n", 4);
    memcpy(message + headerLength + 4, body ? body : "", bodyLength);
    InetMimeOptions options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    const char *folder = CliValue(args, "save-attachments");
    if (folder) {
        /* Without --save-attachments the flags stay 0 from the memset and no folder is set, so
           --text alone asks for no files to be written. */
        options.flags = InetMimeSaveAttachments | ((CliValue(args, "force") != NULL) ? InetMimeOverwrite : 0);
        options.folder = folder;
    }
    InetMimePart *parts = NULL;
    int count = 0;
    int result = InetMimeParse(message, headerLength + 4 + bodyLength, &options, &parts, &count);
    /* The parts are read after this point, so they must not refer to message's memory. */
    free(message);
    if (result < 0) return CliFailDetail(folder ? folder : "reading", result);
    if (CliValue(args, "text")) {
        const InetMimePart *best = NULL;
        for (int i = 0; i < count; ++i) {
            const InetMimePart *p = &parts[i];
            /* Skips parts that have no text, were written to a file, or are marked as attachments:
               a text file sent along is not the message's own text. */
            if (!p->text || p->savedPath || strcmp(p->disposition, "attachment") == 0) continue;
            /* The first plain part wins and ends the search; until then the first other text part
               is kept as a fallback. Parts html, plain print the plain one; html alone prints the
               html. */
            if (strcmp(p->subtype, "plain") == 0) {
                best = p;
                break;
            }
            if (!best) best = p;
        }
        if (best) CliPrintText(best->text);  /* line breaks as the system writes them */
    }
    for (int i = 0; i < count; ++i) {
        /* These notes go to stderr so that standard output carries just the text of --text.
           --quiet silences them, but not the notes about attachments that could not be saved. */
        if (parts[i].savedPath && !CliQuiet(args)) fprintf(stderr, "saved %s (%lld bytes)\n", parts[i].savedPath, parts[i].size);
        if (parts[i].defects & InetMimeDefectNotSaved) {
            /* The name comes from the message itself, so its control characters are made visible
               before it reaches the terminal. */
            char *name = CliShowable(parts[i].fileName, 200, NULL);
            fprintf(stderr, "inetcall: attachment '%s' not saved: no free name in %s\n", name ? name : "", folder);
            free(name);
        }
    }
    /* One call releases the whole array; best and savedPath point into it and are not used after
       this. */
    InetFreeMemory(parts);
    return CliExitOk;
}

/* get and headers: the message, or only its header (or with --field the fields named). */
static int Show(const CliCall *call, int headersOnly) {
    const CliArgs *args = call->args;
    int handle = call->handle, index = IndexOf(call);
    char *header = NULL, *body = NULL;
    /* The third argument is the number of body lines wanted: 0 for the header alone, -1 for the
       whole message. With headersOnly body stays NULL, and the branches that print or parse it are
       not taken. */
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
        /* CliValueAt gives the i-th --field and NULL after the last, so fields print in the order
           asked, not in the order of the header. */
        for (int i = 0; (name = CliValueAt(args, "field", i)) != NULL; ++i) {
            char *value = NULL;
            result = InetPop3ParseMessageHeaderEx(header, name, InetPop3Decoded, &value);
            /* A failure ends the loop with its exit code; break rather than return, so that header
               is still freed below. */
            if (result < 0) {
                status = CliFailDetail(name, result);
                break;
            }
            /* A field the message lacks prints no line and is no error. */
            if (!value) continue;
            printf("%s: ", name);
            PrintShowable(value);
            printf("\n");
            InetFreeMemory(value);
        }
    } else if (headersOnly) {
        PrintDecodedHeader(header);
    } else if (CliValue(args, "text") || CliValue(args, "save-attachments")) {
        /* Either option leads here, alone or with the other; ReadParts looks at both itself. */
        status = ReadParts(header, body, args);
    } else {
        CliPrintText(header);
        printf("\n\n");
        CliPrintText(body);
    }
    InetFreeMemory(header);
    InetFreeMemory(body);
    return status;
}

/* Get and Headers give Show the single-argument form that an action's run takes. */
static int Get(const CliCall *call) { return Show(call, 0); }
static int Headers(const CliCall *call) { return Show(call, 1); }

/* Success here means just that the server accepted the mark. The deletion is reported by RunPop3,
   after the session has closed without error. */
static int Delete(const CliCall *call) {
    int result = InetPop3DeleteMessage(call->handle, IndexOf(call));
    return result < 0 ? CliFailDetail("DELE", result) : CliExitOk;
}

/* The two numbers after each help text are the fewest and most words the action takes, which
   RunPop3 checks; the string after them names the options that belong to the action. The row of
   NULLs ends the table. */
static const CliAction kPop3Actions[] = {
    {"list", "", "a table of every message: number, size, From and Subject", 0, 0, NULL, 0, NULL, List},
    {"get", "N",
     "message N, its header and body; with --text its text in UTF-8, with\n"
     "--save-attachments DIR its attachments written into DIR",
     1, 1, "text save-attachments force", 0, NULL, Get},
    {"headers", "N",
     "the header of message N (encoded words decoded), or with --field the value\n"
     "of each field named that the message has",
     1, 1, "field", 0, NULL, Headers},
    {"delete", "N", "delete message N (the server removes it when the session ends)", 1, 1, NULL, 0, NULL, Delete},
    {NULL, NULL, NULL, 0, 0, NULL, 0, NULL, NULL},
};

/* Checks the whole command line before asking for the password, and has the password before
   connecting, so a usage error costs neither a prompt nor a connection. After the open, control
   always reaches InetPop3Close, whatever the action returned. */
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
    /* The 2 are the host and the action. "HOST list 5" has three words, 3 - 2 = 1 exceeds list's
       0, and it is refused here. */
    if (args->count - 2 > action->maxArguments)
        return CliUsageError(args->command, "%s takes no message number", action->name);
    /* Kept in index for the message after a delete; the action itself reads the number again
       through IndexOf. */
    if (action->minArguments && !MessageIndex(args, 2, &index)) return CliExitUsage;
    if (CliCheckActionOptions(args, action) != CliExitOk) return CliExitUsage;
    if (CliValue(args, "force") && !CliValue(args, "save-attachments"))
        return CliUsageError(args->command, "--force goes with --save-attachments");
    /* Declared without a value: CliTlsOptions must come first, and CliProxy then works on the same
       options. */
    InetOptions options;
    if (CliTlsOptions(args, endpoint.secure, &options) != CliExitOk) return CliExitUsage;
    if (CliProxy(args, "pop3", endpoint.machine, &options) != CliExitOk) return CliExitUsage;
    char user[256], password[512];
    int status = CliLogin(args, endpoint.machine, endpoint.user, NULL, 1, NULL, user, sizeof user, password,
                          sizeof password, NULL);
    if (status != CliExitOk) return status;

    int handle = -1;
    CliNoteClearLogin(&options);
    int result = InetPop3OpenEx(host, user, password, &options, &handle);
    /* Wiped before result is looked at, so the password is gone from this buffer on the failure
       path too. */
    CliWipe(password, sizeof password);
    if (result < 0) return CliFailOpen(host, endpoint.machine, result, 1);
    CliCancelTarget(InetPop3Cancel, handle);
    /* words starts just behind the action's name, so words[0] is the message number where there is
       one. */
    CliCall call = {args, action, handle, args->arguments + args->command->actionArgument + 1};
    status = action->run(&call);
    /* The server removes a message marked for deletion only when the session ends with QUIT. */
    result = InetPop3Close(handle);
    /* A failed close counts as a failure of the command, but does not replace the exit code of an
       action that failed earlier. */
    if (result < 0 && status == CliExitOk) status = CliFailDetail("QUIT", result);
    /* Waits for the close to succeed, because only then has the deletion taken effect. */
    if (action->run == Delete && status == CliExitOk && !CliQuiet(args)) printf("message %d deleted\n", index + 1);
    return status;
}

/* field, text, save-attachments and force are named again in kPop3Actions and in the CliValue
   calls above; a renamed option must change in all of them. */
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
    {"text", CliFlag, NULL, "with get: print the message's text (plain before html) in UTF-8", NULL},
    {"save-attachments", CliText, "DIR", "with get: write each attachment into DIR under its name made safe", NULL},
    {"force", CliFlag, NULL, "with --save-attachments: replace a file of the same name", NULL},
    CLI_QUIET_OPTION,
    {NULL, CliFlag, NULL, NULL, NULL},
};

/* The 2 and 3 bound the words: host and action, then perhaps a message number. The final 1 is the
   action's position, which must agree with the fixed position 2 given to MessageIndex and with the
   count - 2 in RunPop3. */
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
