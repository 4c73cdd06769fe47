/* The bash completion of the client, written from its tables: 'inetcall --completion' prints it,
 * and tools/cli/inetcall.bash is what it printed (tests/cli_completion.sh holds the two alike). */
#include <stdio.h>
#include <string.h>

#include "cli/common.h"

enum { LineWidth = 110 };

/* Writes word after a blank, or on a new line indented by indent when the line would pass the width. */
static void Word(const char *word, int indent, int *column) {
    int length = (int)strlen(word);
    if (*column + 1 + length > LineWidth) {
        printf("\n%*s", indent, "");
        *column = indent;
    } else if (*column > indent) {
        putchar(' ');
        ++*column;
    }
    fputs(word, stdout);
    *column += length;
}

/* The command's options as a list for compgen, --help last, as the help lists them. */
static void PrintOptions(const CliCommand *command) {
    static const char kStart[] = "            options=\"";
    int indent = (int)strlen(kStart), column = indent;
    fputs(kStart, stdout);
    char word[64];
    for (const CliOption *option = command->options; option->name; ++option) {
        snprintf(word, sizeof word, "--%s", option->name);
        Word(word, indent, &column);
    }
    Word("--help", indent, &column);
    putchar('"');
}

/* The case of the options whose value is named valueName ("FILE"), completed by compgen's flag
 * (-f: file names, -d: folders); each name once, though several commands take it. */
static void PrintNameCase(const char *valueName, const char *flag) {
    int names = 0;
    for (size_t i = 0; i < kCliCommandCount; ++i)
        for (const CliOption *option = kCliCommands[i]->options; option->name; ++option) {
            if (!option->valueName || strcmp(option->valueName, valueName) != 0) continue;
            int seen = 0;
            for (size_t k = 0; k <= i && !seen; ++k)
                for (const CliOption *other = kCliCommands[k]->options; other != option && other->name; ++other)
                    if (strcmp(other->name, option->name) == 0) seen = 1;
            if (!seen) printf("%s--%s", names++ ? " | " : "        ", option->name);
        }
    if (names) printf(")\n            COMPREPLY=($(compgen %s -- \"$current\"))\n            return ;;\n", flag);
}

/* The options that take a FILE or a DIR, or one of a few values, completed as such after the option. */
static void PrintValueCases(void) {
    PrintNameCase("FILE", "-f");
    PrintNameCase("DIR", "-d");
    for (size_t i = 0; i < kCliCommandCount; ++i)
        for (const CliOption *option = kCliCommands[i]->options; option->name; ++option)
            if (option->values)
                printf("        --%s)\n            COMPREPLY=($(compgen -W \"%s\" -- \"$current\"))\n            return ;;\n",
                       option->name, option->values);
}

void CliPrintCompletion(void) {
    puts("# bash completion of the inetcall command-line client: its commands, each command's actions and\n"
         "# options, and file names where an option or an action takes a file. 'inetcall --completion'\n"
         "# writes it from the client's tables.\n"
         "\n"
         "_inetcall() {\n"
         "    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}");
    fputs("    local commands=\"", stdout);
    for (size_t i = 0; i < kCliCommandCount; ++i) printf("%s ", kCliCommands[i]->name);
    puts("--help --version\"\n"
         "    if ((COMP_CWORD == 1)); then\n"
         "        COMPREPLY=($(compgen -W \"$commands\" -- \"$current\"))\n"
         "        return\n"
         "    fi\n"
         "    # The action is the word at $at, counted from the command's name.\n"
         "    local options actions=\"\" at=0\n"
         "    case ${COMP_WORDS[1]} in");
    for (size_t i = 0; i < kCliCommandCount; ++i) {
        const CliCommand *command = kCliCommands[i];
        printf("        %s)\n", command->name);
        PrintOptions(command);
        if (command->actions) {
            fputs("\n            actions=\"", stdout);
            for (const CliAction *action = command->actions; action->name; ++action)
                printf("%s%s", action == command->actions ? "" : " ", action->name);
            printf("\" at=%d", command->actionArgument + 2);
        }
        puts(" ;;");
    }
    puts("        *) return ;;\n"
         "    esac\n"
         "    case $previous in");
    PrintValueCases();
    puts("    esac\n"
         "    if [[ $current == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$current\"))\n"
         "    elif [[ -n $actions ]] && ((COMP_CWORD == at)); then\n"
         "        COMPREPLY=($(compgen -W \"$actions\" -- \"$current\"))\n"
         "    else\n"
         "        COMPREPLY=($(compgen -f -- \"$current\"))\n"
         "    fi\n"
         "}\n"
         "complete -F _inetcall inetcall");
}
