/* The mail family: send one MIME mail with a text part and attachments through an SMTP server,
 * with TLS and a login when asked for. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/common.h"
#include "inetcall.h"

/* The whole of a file, or of standard input for "-", as a string; NULL after a message. A NUL
 * byte would end the text part early, so a file holding one is refused. */
static char *ReadBody(const char *path) {
    FILE *file = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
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

static int RunMail(const CliArgs *args) {
    if (strcmp(args->arguments[0], "send") != 0)
        return CliUsageError(args->command, "unknown action '%s' (send)", args->arguments[0]);
    const char *server = CliValue(args, "server"), *from = CliValue(args, "from");
    const char *subject = CliValue(args, "subject"), *bodyPath = CliValue(args, "body-file");
    if (!server) return CliUsageError(args->command, "--server is required");
    if (!from) return CliUsageError(args->command, "--from is required");
    if (!CliValue(args, "to")) return CliUsageError(args->command, "--to is required");
    /* The library takes the attachments as one list separated by ";", so a path cannot hold one. */
    const char *path;
    for (int i = 0; (path = CliValueAt(args, "attach", i)) != NULL; ++i) {
        if (strchr(path, ';')) return CliUsageError(args->command, "--attach: '%s' holds a ';'", path);
        FILE *file = fopen(path, "rb");
        if (!file) {
            fprintf(stderr, "inetcall: %s: cannot read the attachment: %s\n", path, strerror(errno));
            return CliExitFailure;
        }
        fclose(file);
    }

    InetOptions options;
    if (CliTlsOptions(args, &options) != CliExitOk) return CliExitUsage;
    const char *user = CliValue(args, "user");
    char password[1024];
    if (CliPassword(args, password, sizeof password) != CliExitOk) return CliExitFailure;
    if (user && !*password)
        return CliUsageError(args->command, "--user needs a password (--password-file FILE or INETCALL_PASSWORD)");

    char *body = bodyPath ? ReadBody(bodyPath) : calloc(1, 1);
    if (!body) return bodyPath ? CliExitFailure : CliFail("body", InetErrOutOfMemory);
    char *recipients = Joined(args, "to", ',');
    char *attachments = CliValue(args, "attach") ? Joined(args, "attach", ';') : NULL;
    int status;
    if (!recipients || (CliValue(args, "attach") && !attachments)) {
        status = CliFail("mail", InetErrOutOfMemory);
    } else {
        InetMail mail;
        memset(&mail, 0, sizeof mail);
        mail.size = sizeof mail;
        mail.server = server;
        mail.sender = from;
        mail.recipients = recipients;
        mail.subject = subject ? subject : "";
        mail.body = body;
        mail.attachments = attachments;
        mail.user = user;
        mail.password = user ? password : NULL;
        int result = InetSendMailEx(&mail, &options);
        status = result < 0 ? CliFailDetail(server, result) : CliExitOk;
        if (status == CliExitOk && !CliQuiet(args)) printf("sent to %s through %s\n", recipients, server);
    }
    free(attachments);
    free(recipients);
    free(body);
    memset(password, 0, sizeof password);
    return status;
}

static const CliOption kMailOptions[] = {
    {"server", CliText, "HOST[:PORT]", "the SMTP server (port 25, 465 with --tls-implicit; required)"},
    {"port", CliText, "N", "the server's port (587 for mail submission)"},
    {"from", CliText, "ADDRESS", "the sender (required)"},
    {"to", CliText, "ADDRESS[,ADDRESS...]", "the recipients (required; repeatable)"},
    {"subject", CliText, "TEXT", "the subject (default: none)"},
    {"body-file", CliText, "FILE", "the text part from FILE, or from standard input for '-'"},
    {"attach", CliText, "FILE", "attach FILE, base64-encoded (repeatable)"},
    CLI_TLS_OPTIONS,
    {"user", CliText, "NAME", "log in as NAME (AUTH PLAIN or LOGIN) with the password below"},
    CLI_PASSWORD_FILE_OPTION,
    CLI_TIMEOUT_OPTION,
    CLI_QUIET_OPTION,
    {NULL, CliFlag, NULL, NULL},
};

const CliCommand kMailCommand = {
    "mail", "send", "Send a mail with a text part and attachments through an SMTP server",
    "Without --body-file the text part is empty. With --tls the mail goes out only after STARTTLS\n"
    "(for submission: --port 587 --tls --user NAME); a server that does not offer it is an error,\n"
    "never plain text. A login without TLS goes only to a loopback address.\n",
    kMailOptions, 1, 1, RunMail};
