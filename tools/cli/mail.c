/* The mail family: send one MIME mail with a text part and attachments through an SMTP server,
 * with TLS and a login when asked for. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/common.h"
#include "cli/terminal.h"
#include "inetcall.h"

/* The whole of a file, or of standard input for "-", as a string; NULL after a message. A NUL
 * byte would end the text part early, so a file holding one is refused. */
static char *ReadBody(const char *path) {
    FILE *file = strcmp(path, "-") == 0 ? stdin : CliOpenFile(path, "rb");
    if (!file) {
        fprintf(stderr, "inetcall: %s: cannot read the body: %s\n", path, strerror(errno));
        return NULL;
    }
    size_t length = 0, capacity = 64 * 1024;
    char *text = malloc(capacity);
    int failed = !text;
    while (!failed) {
        if (capacity - length < 2) {
            char *grown = realloc(text, capacity * 2);
            if (!grown) {
                failed = 1;
                break;
            }
            text = grown;
            capacity *= 2;
        }
        size_t got = fread(text + length, 1, capacity - length - 1, file);
        length += got;
        if (got == 0) {
            failed = ferror(file);
            break;
        }
    }
    if (file != stdin) fclose(file);
    if (!failed && memchr(text, '\0', length)) {
        fprintf(stderr, "inetcall: %s: the body holds a NUL byte\n", path);
        free(text);
        return NULL;
    }
    if (failed) {
        fprintf(stderr, "inetcall: %s: cannot read the body\n", path);
        free(text);
        return NULL;
    }
    text[length] = '\0';
    return text;
}

/* The values of a repeatable option joined by separator; NULL when there are none or on no memory. */
static char *Joined(const CliArgs *args, const char *name, char separator) {
    size_t length = 0;
    const char *value;
    /* Each value counts one byte extra, for the separator after it or, for the last one, the
       closing NUL. "a@x" and "b@y" need 4 + 4 = 8 bytes, which is "a@x,b@y" and its NUL. */
    for (int i = 0; (value = CliValueAt(args, name, i)) != NULL; ++i) length += strlen(value) + 1;
    if (length == 0) return NULL;
    char *text = malloc(length);
    if (!text) return NULL;
    size_t at = 0;
    for (int i = 0; (value = CliValueAt(args, name, i)) != NULL; ++i) {
        if (i) text[at++] = separator;
        memcpy(text + at, value, strlen(value));
        at += strlen(value);
    }
    text[at] = '\0';
    return text;
}

/* What the server answered each RCPT: the accepted addresses joined by commas for the closing
 * line, and a line on standard error for each refused one. */
typedef struct RecipientOutcome {
    char *accepted;
    size_t length;
    int failed; /* no memory for the list */
} RecipientOutcome;

/* Adds an accepted address to the RecipientOutcome passed as context, or reports a refused one.
   250 and 251 are the SMTP replies that accept a recipient; 251 means that the server will forward
   the mail. */
static void OnRecipient(void *context, const char *address, int code, const char *reply) {
    RecipientOutcome *outcome = context;
    if (code != 250 && code != 251) {
        fprintf(stderr, "inetcall: %s refused: %s\n", address, reply);
        return;
    }
    size_t add = strlen(address);
    /* The 2 extra bytes are for a comma and the closing NUL. With "a@x" stored, length is 3;
       adding "b@y" asks for 8 bytes, puts the comma at 3 over the old NUL, the address at 4 and
       the new NUL at 7, and leaves length at 7. */
    char *grown = realloc(outcome->accepted, outcome->length + add + 2);
    if (!grown) {
        /* The list so far stays in accepted, where RunMail frees it. The flag stays set, so
           RunMail does not print a list with an address missing. */
        outcome->failed = 1;
        return;
    }
    outcome->accepted = grown;
    if (outcome->length) grown[outcome->length++] = ',';
    memcpy(grown + outcome->length, address, add + 1);
    outcome->length += add;
}

/* The values of a repeatable option as a list ended by NULL; NULL on no memory. */
static const char **ValueList(const CliArgs *args, const char *name) {
    int count = 0;
    while (CliValueAt(args, name, count)) ++count;
    /* The extra zeroed element is the closing NULL. With no values the list is still allocated, so
       a NULL return can only mean no memory. Only the array belongs to the caller; the strings are
       the pointers CliValueAt returned. */
    const char **list = calloc((size_t)count + 1, sizeof *list);
    for (int i = 0; list && i < count; ++i) list[i] = CliValueAt(args, name, i);
    return list;
}

/* 1 when text is UTF-8 throughout (no overlong forms, surrogates or code points past U+10FFFF). */
static int IsUtf8(const unsigned char *p) {
    while (*p) {
        int n = *p < 0x80 ? 0 : *p >= 0xC2 && *p <= 0xDF ? 1 : *p >= 0xE0 && *p <= 0xEF ? 2 : *p >= 0xF0 && *p <= 0xF4 ? 3 : -1;
        if (n < 0) return 0;
        if ((*p == 0xE0 && p[1] < 0xA0) || (*p == 0xED && p[1] >= 0xA0) || (*p == 0xF0 && p[1] < 0x90) ||
            (*p == 0xF4 && p[1] >= 0x90))
            return 0;
        for (++p; n > 0; --n, ++p)
            if ((*p & 0xC0) != 0x80) return 0;
    }
    return 1;
}

/* The mail's text in a block of its own (NULL stays NULL): without --charset UTF-8, so text that
 * is not is taken in the locale's charset and converted. 1, else 0 after a message. */
static int MailText(const CliArgs *args, const char *field, const char *text, char **out) {
    *out = NULL;
    if (!text) return 1;
    const int keep = CliValue(args, "charset") || IsUtf8((const unsigned char *)text);
    *out = keep ? malloc(strlen(text) + 1) : CliLocaleToUtf8(text);
    if (*out && keep) strcpy(*out, text);
    if (!*out && keep) fprintf(stderr, "inetcall: %s: no memory\n", field);
    else if (!*out) fprintf(stderr, "inetcall: %s: neither UTF-8 nor text of the locale's charset (name its charset with --charset)\n", field);
    return *out != NULL;
}

static int Send(const CliCall *call) {
    const CliArgs *args = call->args;
    const char *serverText = CliValue(args, "server"), *from = CliValue(args, "from");
    const char *subject = CliValue(args, "subject"), *bodyPath = CliValue(args, "body-file");
    if (!serverText) return CliUsageError(args->command, "--server is required");
    CliEndpoint endpoint;
    if (CliParseEndpoint(args->command, serverText, "smtp", 25, 465, &endpoint) != CliExitOk) return CliExitUsage;
    if (endpoint.path[0]) return CliUsageError(args->command, "an smtp:// URL takes no path");
    const char *server = endpoint.host;
    if (!from) return CliUsageError(args->command, "--from is required");
    if (!CliValue(args, "to") && !CliValue(args, "cc") && !CliValue(args, "bcc"))
        return CliUsageError(args->command, "--to is required (or --cc, --bcc)");
    /* The library takes the attachments as one list separated by ";", so a path cannot hold one. */
    const char *path;
    for (int i = 0; (path = CliValueAt(args, "attach", i)) != NULL; ++i) {
        if (strchr(path, ';')) return CliUsageError(args->command, "--attach: '%s' holds a ';'", path);
        /* The library opens it by a name in the system's code page and names it in the mail by the
         * same bytes: only a name that code page spells as UTF-8 does goes through unchanged. */
        char name[4096];
        if (!CliLibraryName(path, name, sizeof name) || strcmp(name, path) != 0) {
            fprintf(stderr, "inetcall: %s: the system's code page cannot name this file for the library\n", path);
            return CliExitLocalFile;
        }
        FILE *file = CliOpenFile(path, "rb");
        if (!file) {
            fprintf(stderr, "inetcall: %s: cannot read the attachment: %s\n", path, strerror(errno));
            return CliExitLocalFile;
        }
        fclose(file);
    }

    InetOptions options;
    if (CliTlsOptions(args, endpoint.secure, &options) != CliExitOk) return CliExitUsage;
    if (CliProxy(args, "smtp", endpoint.machine, &options) != CliExitOk) return CliExitUsage;
    /* A login is made only when a user is named, on the command line or in the URL. */
    char userText[256] = "", password[1024] = "";
    const char *user = NULL;
    if (CliValue(args, "user") || endpoint.user[0]) {
        int status = CliLogin(args, endpoint.machine, endpoint.user, NULL, 1, NULL, userText, sizeof userText,
                              password, sizeof password, NULL);
        if (status != CliExitOk) return status;
        user = userText;
        CliNoteClearLogin(&options);
    } else if (CliCheckNetrcFile(args) != CliExitOk) {
        return CliExitLocalFile;
    }

    char *body = bodyPath ? ReadBody(bodyPath) : calloc(1, 1);
    if (!body) return bodyPath ? CliExitLocalFile : CliFail("body", InetErrOutOfMemory);
    const char *htmlPath = CliValue(args, "html-file");
    char *html = htmlPath ? ReadBody(htmlPath) : NULL;
    if (htmlPath && !html) {
        free(body);
        return CliExitLocalFile;
    }
    char *recipients = CliValue(args, "to") ? Joined(args, "to", ',') : calloc(1, 1);
    char *cc = Joined(args, "cc", ','), *bcc = Joined(args, "bcc", ',');
    char *attachments = CliValue(args, "attach") ? Joined(args, "attach", ';') : NULL;
    const char **headers = ValueList(args, "header");
    RecipientOutcome outcome = {NULL, 0, 0};
    int status;
    /* Every text of the mail as it goes: from the command line and the files, in UTF-8 or as
     * --charset names it. */
    enum { kFrom, kTo, kCc, kBcc, kReplyTo, kSubject, kBody, kHtml, kTexts };
    const char *const given[kTexts] = {from, recipients, cc, bcc, CliValue(args, "reply-to"), subject ? subject : "", body, html};
    static const char *const kFields[kTexts] = {"--from", "--to", "--cc", "--bcc", "--reply-to", "--subject", "--body-file", "--html-file"};
    char *text[kTexts] = {NULL};
    int headerCount = 0;
    while (headers && headers[headerCount]) ++headerCount;
    char **headerText = calloc((size_t)headerCount + 1, sizeof *headerText);
    int converted = headerText != NULL;
    for (int i = 0; converted && i < kTexts; ++i) converted = MailText(args, kFields[i], given[i], &text[i]);
    for (int i = 0; converted && i < headerCount; ++i) converted = MailText(args, "--header", headers[i], &headerText[i]);
    if (!converted) {
        status = headerText ? CliExitUsage : CliFail("mail", InetErrOutOfMemory);
    } else if (!recipients || !headers || (CliValue(args, "attach") && !attachments) || (CliValue(args, "cc") && !cc) ||
        (CliValue(args, "bcc") && !bcc)) {
        status = CliFail("mail", InetErrOutOfMemory);
    } else {
        InetMail mail;
        memset(&mail, 0, sizeof mail);
        mail.size = sizeof mail;
        mail.server = server;
        mail.sender = text[kFrom];
        mail.recipients = text[kTo];
        mail.subject = text[kSubject];
        mail.body = text[kBody];
        mail.attachments = attachments;
        mail.user = user;
        mail.password = user ? password : NULL;
        mail.cc = text[kCc];
        mail.bcc = text[kBcc];
        mail.replyTo = text[kReplyTo];
        mail.html = text[kHtml];
        mail.headers = (const char *const *)headerText;
        mail.charset = CliValue(args, "charset");
        mail.flags = CliValue(args, "to-accepted") ? InetMailDeliverToAccepted : 0;
        mail.recipientResult = OnRecipient;
        mail.recipientContext = &outcome;
        int result = InetSendMailEx(&mail, &options);
        status = result < 0 ? CliFailDetail(server, result) : CliExitOk;
        /* Without memory for the accepted list, the line names every envelope recipient. */
        if (status == CliExitOk && !CliQuiet(args))
            printf("sent to %s through %s\n", outcome.accepted && !outcome.failed ? outcome.accepted : text[kTo], server);
    }
    for (int i = 0; i < kTexts; ++i) free(text[i]);
    for (int i = 0; headerText && i < headerCount; ++i) free(headerText[i]);
    free(headerText);
    free(outcome.accepted);
    free((void *)headers);
    free(attachments);
    free(bcc);
    free(cc);
    free(html);
    free(recipients);
    free(body);
    CliWipe(password, sizeof password);
    return status;
}

static const CliAction kMailActions[] = {
    {"send", "", "send the mail that the options below make", 0, 0, NULL, 0, NULL, Send},
    {NULL, NULL, NULL, 0, 0, NULL, 0, NULL, NULL},
};

static int RunMail(const CliArgs *args) {
    const char *verb = args->arguments[args->command->actionArgument];
    const CliAction *action = CliFindAction(args->command, verb);
    if (!action) return CliUnknownAction(args->command, verb);
    if (CliCheckActionOptions(args, action) != CliExitOk) return CliExitUsage;
    CliCall call = {args, action, -1, args->arguments + args->command->actionArgument + 1};
    return action->run(&call);
}

static const CliOption kMailOptions[] = {
    {"server", CliText, "HOST[:PORT]|URL", "the SMTP server, or smtp://[USER@]HOST[:PORT], smtps:// (required)", NULL},
    {"port", CliText, "N", "the server's port (587 for mail submission)", NULL},
    {"from", CliText, "ADDRESS", "the sender, 'Name <address>' or bare (required)", NULL},
    {"to", CliText, "ADDRESS[,ADDRESS...]", "the recipients, 'Name <address>' or bare (repeatable)", NULL},
    {"cc", CliText, "ADDRESS[,ADDRESS...]", "recipients shown in the Cc header (repeatable)", NULL},
    {"bcc", CliText, "ADDRESS[,ADDRESS...]", "recipients shown in no header (repeatable)", NULL},
    {"reply-to", CliText, "ADDRESS", "the Reply-To header", NULL},
    {"header", CliText, "'NAME: VALUE'", "an extra header line (repeatable)", NULL},
    {"html-file", CliText, "FILE", "an HTML alternative of the text part from FILE", NULL},
    {"to-accepted", CliFlag, NULL, "send to the recipients the server accepts even when it refuses some", NULL},
    {"subject", CliText, "TEXT", "the subject (default: none)", NULL},
    {"body-file", CliText, "FILE", "the text part from FILE, or from standard input for '-'", NULL},
    {"attach", CliText, "FILE", "attach FILE, base64-encoded (repeatable)", NULL},
    {"charset", CliText, "NAME", "the charset of the text given (default: UTF-8, else the locale's, converted)", NULL},
    CLI_TLS_OPTIONS,
    CLI_FAMILY_OPTIONS,
    {"user", CliText, "NAME", "log in as NAME (AUTH PLAIN or LOGIN) with the password below", NULL},
    CLI_PASSWORD_FILE_OPTION,
    CLI_NETRC_FILE_OPTION,
    CLI_TIMEOUT_OPTION,
    CLI_VERBOSE_OPTION,
    CLI_QUIET_OPTION,
    {NULL, CliFlag, NULL, NULL, NULL},
};

const CliCommand kMailCommand = {
    "mail", "send", "Send a mail with a text part and attachments through an SMTP server",
    "Without --body-file the text part is empty. With --tls the mail goes out only after STARTTLS\n"
    "(for submission: --port 587 --tls --user NAME); a server that does not offer it is an error,\n"
    "never plain text. A login without TLS goes in plain text (the client says so). smtps:// speaks TLS\n"
    "from the first byte (port 465). With --user (or a user in the URL) the password comes from\n"
    "--password-file, ~/.netrc, $INETCALL_PASSWORD or a prompt on the terminal. The time-out\n"
    "(default 30000 ms) applies to every wait of the session.\n",
    kMailOptions, 1, 1, RunMail, kMailActions, 0};
