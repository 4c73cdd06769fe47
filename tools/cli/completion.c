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

/* The command's options of one sort as a blank-separated list (wrapped), in the order the help
 * lists them: every one, with --help last (which 0), those that take a value (1), those whose value
 * is a file (2), those whose value is a folder (3). */
static void PrintOptionList(const char *variable, const CliCommand *command, int which) {
    char start[32];
    snprintf(start, sizeof start, "            %s=\"", variable);
    int indent = (int)strlen(start), column = indent;
    fputs(start, stdout);
    char word[64];
    for (const CliOption *option = command->options; option->name; ++option) {
        if (which >= 1 && option->kind == CliFlag) continue;
        const char *named = which == 2 ? "FILE" : which == 3 ? "DIR" : NULL;
        if (named && (!option->valueName || strcmp(option->valueName, named) != 0)) continue;
        snprintf(word, sizeof word, "--%s", option->name);
        Word(word, indent, &column);
    }
    if (which == 0) Word("--help", indent, &column);
    puts("\"");
}

/* The options that take one of a few values, each in the families that have it. */
static void PrintValueCases(void) {
    for (size_t i = 0; i < kCliCommandCount; ++i)
        for (const CliOption *option = kCliCommands[i]->options; option->name; ++option)
            if (option->values)
                printf("            %s--%s) COMPREPLY=($(compgen -W \"%s\" -- \"$current\")) ;;\n",
                       kCliCommands[i]->name, option->name, option->values);
}

void CliPrintCompletion(void) {
    puts("# bash completion of the inetcall command-line client: its commands, each command's actions and\n"
         "# options, and file names where an option or an action takes a file. 'inetcall --completion'\n"
         "# writes it from the client's tables.\n"
         "\n"
         "_inetcall() {\n"
         "    local current=${COMP_WORDS[COMP_CWORD]}");
    fputs("    local commands=\"", stdout);
    for (size_t i = 0; i < kCliCommandCount; ++i) printf("%s ", kCliCommands[i]->name);
    puts("--help --version\"\n"
         "    COMPREPLY=()\n"
         "    if ((COMP_CWORD == 1)); then\n"
         "        COMPREPLY=($(compgen -W \"$commands\" -- \"$current\"))\n"
         "        return\n"
         "    fi\n"
         "    # The command's options, those that take a value and those whose value is a file or a\n"
         "    # folder; its actions, and which argument names the action (0: the first).\n"
         "    local options valued files folders actions=\"\" at=0\n"
         "    case ${COMP_WORDS[1]} in");
    for (size_t i = 0; i < kCliCommandCount; ++i) {
        const CliCommand *command = kCliCommands[i];
        printf("        %s)\n", command->name);
        PrintOptionList("options", command, 0);
        PrintOptionList("valued", command, 1);
        PrintOptionList("files", command, 2);
        PrintOptionList("folders", command, 3);
        if (command->actions) {
            fputs("            actions=\"", stdout);
            for (const CliAction *action = command->actions; action->name; ++action)
                printf("%s%s", action == command->actions ? "" : " ", action->name);
            printf("\" at=%d\n", command->actionArgument);
        }
        puts("            ;;");
    }
    puts("        *) return ;;\n"
         "    esac\n"
         "    # The words before this one: the arguments are counted, each option's value is skipped (\"--port\n"
         "    # 21\", or \"--port = 21\" as bash splits --port=21), and after \"--\" every word is an argument.\n"
         "    local i=2 value argument=0 option=\"\" ended=\"\"\n"
         "    while ((i < COMP_CWORD)); do\n"
         "        if [[ -z $ended && ${COMP_WORDS[i]} == -[!0-9]* ]]; then\n"
         "            [[ ${COMP_WORDS[i]} == -- ]] && ended=1\n"
         "            if [[ \" $valued \" == *[[:space:]]\"${COMP_WORDS[i]}\"[[:space:]]* ]]; then\n"
         "                value=$((i + 1))\n"
         "                [[ ${COMP_WORDS[value]} == = ]] && ((value < COMP_CWORD)) && ((++value))\n"
         "                ((value == COMP_CWORD)) && option=${COMP_WORDS[i]}\n"
         "                i=$value\n"
         "            fi\n"
         "        else\n"
         "            ((++argument))\n"
         "        fi\n"
         "        ((++i))\n"
         "    done\n"
         "    # This word is an option's value: a file, a folder, one of its values, or nothing to offer.\n"
         "    if [[ -n $option ]]; then\n"
         "        [[ $current == = ]] && current=\"\"\n"
         "        if [[ \" $files \" == *[[:space:]]\"$option\"[[:space:]]* ]]; then\n"
         "            COMPREPLY=($(compgen -f -- \"$current\"))\n"
         "            return\n"
         "        fi\n"
         "        if [[ \" $folders \" == *[[:space:]]\"$option\"[[:space:]]* ]]; then\n"
         "            COMPREPLY=($(compgen -d -- \"$current\"))\n"
         "            return\n"
         "        fi\n"
         "        case ${COMP_WORDS[1]}$option in");
    PrintValueCases();
    puts("        esac\n"
         "        return\n"
         "    fi\n"
         "    if [[ -z $ended && $current == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$current\"))\n"
         "    elif [[ -n $actions ]] && ((argument == at)); then\n"
         "        COMPREPLY=($(compgen -W \"$actions\" -- \"$current\"))\n"
         "    else\n"
         "        COMPREPLY=($(compgen -f -- \"$current\"))\n"
         "    fi\n"
         "}\n"
         "complete -F _inetcall inetcall");
}
