/* inetcall: a command-line client on the library's public interface. Each command family is one
 * entry of the table in commands.c and one file of its own. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "cli/common.h"
#include "cli/terminal.h"

static void PrintCommands(FILE *out) {
    fputs("usage: inetcall COMMAND [ARGUMENTS] [OPTIONS]\n\ncommands:\n", out);
    for (size_t i = 0; i < kCliCommandCount; ++i)
        fprintf(out, "  %-8s %s\n", kCliCommands[i]->name, kCliCommands[i]->summary);
    fputs("\n'inetcall COMMAND --help' shows a command's arguments and options; 'inetcall --version'\n"
          "the versions and the TLS provider; 'man inetcall' the exit statuses.\n", out);
}

int main(int argc, char **argv) {
    CliWatchInterrupt(CliExitCancelled);
    argv = CliUtf8Arguments(argc, argv);
    if (argc < 2) {
        PrintCommands(stderr);
        return CliExitUsage;
    }
    const char *name = argv[1];
    if (strcmp(name, "--help") == 0 || strcmp(name, "help") == 0) {
        PrintCommands(stdout);
        return CliExitOk;
    }
    if (strcmp(name, "--completion") == 0) {
        CliPrintCompletion();
        return CliExitOk;
    }
    if (strcmp(name, "--version") == 0) {
        /* The client and the library come out of one build, so they carry one version. */
        char provider[256];
        CliTlsProvider(provider, sizeof provider);
        printf("inetcall %s (client)\nlibrary %s, TLS: %s\n", INETCALL_VERSION, INETCALL_VERSION, provider);
        return CliExitOk;
    }
    for (size_t i = 0; i < kCliCommandCount; ++i) {
        if (strcmp(kCliCommands[i]->name, name) != 0) continue;
        CliArgs args;
        int parsed = CliParse(kCliCommands[i], argc - 2, argv + 2, &args);
        if (parsed == CliHelpShown) return CliExitOk;
        if (parsed != CliExitOk) return parsed;
        int status = kCliCommands[i]->run(&args);
        CliProxyWipe();
        /* A Ctrl-C that came as the command ended still ends it with 130, as a shell reports a
         * program that Ctrl-C stopped. */
        if (status == CliExitOk && CliInterrupted()) {
            fputs("inetcall: cancelled\n", stderr);
            status = CliExitCancelled;
        }
        /* What did not reach standard output is a failure, whatever the command: a full disk, a
         * closed pipe. */
        if ((fflush(stdout) != 0 || ferror(stdout)) && (status == CliExitOk || status == CliExitFailure)) {
            fprintf(stderr, "inetcall: standard output: cannot write: %s\n", strerror(errno));
            status = CliExitLocalFile;
        }
        return status;
    }
    fprintf(stderr, "inetcall: unknown command '%s'\n\n", name);
    PrintCommands(stderr);
    return CliExitUsage;
}
