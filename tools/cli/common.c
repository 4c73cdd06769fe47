/* Option parsing, help, the password rule and the exit rule of the command-line client. */
#include "cli/common.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "inetcall.h"

static const CliOption kHelpOption = {"help", CliFlag, NULL, "show this help"};

/* The option named by name (length bytes), among the family's and --help; NULL when unknown. */
static const CliOption *FindOption(const CliCommand *command, const char *name, size_t length) {
    for (const CliOption *option = command->options; option && option->name; ++option)
        if (strlen(option->name) == length && strncmp(option->name, name, length) == 0) return option;
    if (length == 4 && strncmp(name, "help", 4) == 0) return &kHelpOption;
    return NULL;
}

int CliParseNumber(const char *text, int allowNegative, int *value) {
    const char *digits = allowNegative && *text == '-' ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return 0;
    errno = 0;
    char *end;
    long number = strtol(text, &end, 10);
    if (*end || errno || number > INT_MAX || number < INT_MIN) return 0;
    *value = (int)number;
    return 1;
}

int CliParse(const CliCommand *command, int argc, char **argv, CliArgs *args) {
    memset(args, 0, sizeof *args);
    args->command = command;
    int optionsEnded = 0;
    for (int i = 0; i < argc; ++i) {
        const char *word = argv[i];
        /* Options are spelt --name; "-" and negative numbers ("message -31") are arguments. */
        int isOption = !optionsEnded && word[0] == '-' && word[1] != '\0' && (word[1] < '0' || word[1] > '9');
        if (isOption && word[1] != '-')
            return CliUsageError(command, "unknown option '%s' (options are spelt --name)", word);
        if (!isOption) {
            if (args->count == CliMaxArguments || args->count == command->maxArguments)
                return CliUsageError(command, "unexpected argument '%s'", word);
            args->arguments[args->count++] = word;
            continue;
        }
        if (strcmp(word, "--") == 0) {
            optionsEnded = 1;
            continue;
        }
        const char *name = word + 2;
        const char *equals = strchr(name, '=');
        size_t length = equals ? (size_t)(equals - name) : strlen(name);
        const CliOption *option = FindOption(command, name, length);
        if (!option) return CliUsageError(command, "unknown option '--%.*s'", (int)length, name);
        if (option == &kHelpOption) {
            CliPrintHelp(command);
            return CliHelpShown;
        }
        const char *value = NULL;
        if (option->kind == CliFlag) {
            if (equals) return CliUsageError(command, "option --%s takes no value", option->name);
        } else if (equals) {
            value = equals + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return CliUsageError(command, "option --%s needs a value %s", option->name, option->valueName);
        }
        int number;
        if (option->kind == CliMilliseconds && !CliParseNumber(value, 0, &number))
            return CliUsageError(command, "--%s: '%s' is not a number of milliseconds", option->name, value);
        if (args->settingCount == CliMaxSettings) return CliUsageError(command, "too many options");
        args->settings[args->settingCount].option = option;
        args->settings[args->settingCount].value = value;
        ++args->settingCount;
    }
    if (args->count < command->minArguments)
        return CliUsageError(command, "missing argument (usage: inetcall %s %s)", command->name, command->arguments);
    return CliExitOk;
}

const char *CliValueAt(const CliArgs *args, const char *name, int index) {
    for (int i = 0; i < args->settingCount; ++i)
        if (strcmp(args->settings[i].option->name, name) == 0 && index-- == 0)
            return args->settings[i].value ? args->settings[i].value : "";
    return NULL;
}

const char *CliValue(const CliArgs *args, const char *name) {
    for (int i = args->settingCount - 1; i >= 0; --i)
        if (strcmp(args->settings[i].option->name, name) == 0)
            return args->settings[i].value ? args->settings[i].value : "";
    return NULL;
}

int CliTimeout(const CliArgs *args, int fallback) {
    const char *value = CliValue(args, "timeout");
    int timeoutMs = fallback;
    if (value) CliParseNumber(value, 0, &timeoutMs); /* checked by CliParse */
    return timeoutMs;
}

int CliQuiet(const CliArgs *args) { return CliValue(args, "quiet") != NULL; }

/* Copies text (length bytes) into buffer; 0 when it does not fit with its NUL. */
static int CopyPassword(char *buffer, size_t size, const char *text, size_t length) {
    if (length >= size) return 0;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 1;
}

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
    FILE *file = fopen(path, "rb");
    if (!file) {
        fprintf(stderr, "inetcall: %s: cannot read the password file: %s\n", path, strerror(errno));
        return CliExitFailure;
    }
    /* The first line, without its line end; a file without a line end is one line. */
    char line[1024];
    size_t length = fread(line, 1, sizeof line, file);
    int failed = ferror(file);
    fclose(file);
    if (failed) {
        fprintf(stderr, "inetcall: %s: cannot read the password file\n", path);
        return CliExitFailure;
    }
    size_t end = 0;
    while (end < length && line[end] != '\n' && line[end] != '\r') ++end;
    if (end == sizeof line || !CopyPassword(buffer, size, line, end)) {
        fprintf(stderr, "inetcall: %s: the password is too long\n", path);
        return CliExitFailure;
    }
    return CliExitOk;
}

int CliFail(const char *what, int code) {
    fprintf(stderr, "inetcall: %s: %s (%d)\n", what, InetGetErrorMessage(code), code);
    return CliExitFailure;
}

int CliFailDetail(const char *what, int code) {
    char detail[1024];
    fprintf(stderr, "inetcall: %s: %s (%d)\n", what, InetGetErrorMessage(code), code);
    if (InetGetErrorDetail(detail, sizeof detail) > 0) fprintf(stderr, "inetcall: %s\n", detail);
    return CliExitFailure;
}

static int HasOption(const CliArgs *args, const char *name) {
    for (const CliOption *option = args->command->options; option->name; ++option)
        if (strcmp(option->name, name) == 0) return 1;
    return 0;
}

int CliTlsOptions(const CliArgs *args, InetOptions *options) {
    memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    int explicitTls = CliValue(args, "tls") != NULL, implicitTls = CliValue(args, "tls-implicit") != NULL;
    if (explicitTls && implicitTls) return CliUsageError(args->command, "--tls and --tls-implicit exclude each other");
    options->tls = explicitTls ? InetTlsExplicit : implicitTls ? InetTlsImplicit : InetTlsNone;
    options->caFile = CliValue(args, "cacert");
    if (CliValue(args, "insecure")) options->tlsFlags |= InetTlsNoVerifyUnsafe;
    if (options->tls == InetTlsNone && (options->caFile || options->tlsFlags))
        return CliUsageError(args->command, "--cacert and --insecure need --tls or --tls-implicit");
    const char *port = HasOption(args, "port") ? CliValue(args, "port") : NULL;
    if (port && (!CliParseNumber(port, 0, &options->port) || options->port < 1 || options->port > 65535))
        return CliUsageError(args->command, "--port: '%s' is no port from 1 to 65535", port);
    if (HasOption(args, "timeout")) options->timeoutMs = CliTimeout(args, 0);
    return CliExitOk;
}

int CliUsageError(const CliCommand *command, const char *format, ...) {
    fprintf(stderr, "inetcall %s: ", command->name);
    va_list list;
    va_start(list, format);
    vfprintf(stderr, format, list);
    va_end(list);
    fprintf(stderr, "\ntry 'inetcall %s --help'\n", command->name);
    return CliExitUsage;
}

void CliPrintHelp(const CliCommand *command) {
    printf("usage: inetcall %s %s\n\n%s.\n", command->name, command->arguments, command->summary);
    if (command->details) printf("\n%s", command->details);
    printf("\noptions:\n");
    for (const CliOption *option = command->options; option && option->name; ++option) {
        char left[48];
        snprintf(left, sizeof left, "--%s%s%s", option->name, option->valueName ? " " : "",
                 option->valueName ? option->valueName : "");
        printf("  %-22s %s\n", left, option->help);
    }
    printf("  %-22s %s\n", "--help", kHelpOption.help);
}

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
