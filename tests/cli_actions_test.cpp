// The client's action tables: the help lists each action, and an option that only some actions
// take is refused, in one wording, by every other action of its family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/common.h"

namespace {

// A command line parsed for command; the words live as long as the arguments that point into them.
struct Parsed {
    Parsed(const CliCommand *command, std::vector<std::string> list) : words(std::move(list)) {
        for (std::string &word : words) argv.push_back(word.data());
        status = CliParse(command, static_cast<int>(argv.size()), argv.data(), &args);
    }
    std::vector<std::string> words;
    std::vector<char *> argv;
    CliArgs args;
    int status;
};

const CliCommand *Command(const char *name) {
    for (size_t i = 0; i < kCliCommandCount; ++i)
        if (std::strcmp(kCliCommands[i]->name, name) == 0) return kCliCommands[i];
    return nullptr;
}

bool Names(const char *list, const std::string &name) {
    std::string words = std::string(" ") + (list ? list : "") + " ";
    return words.find(" " + name + " ") != std::string::npos;
}

// The options of command that some of its actions name, and so the others refuse.
std::vector<const CliOption *> BoundOptions(const CliCommand *command) {
    std::vector<const CliOption *> bound;
    for (const CliOption *option = command->options; option->name; ++option)
        for (const CliAction *action = command->actions; action->name; ++action)
            if (Names(action->options, option->name)) {
                bound.push_back(option);
                break;
            }
    return bound;
}

TEST(CliActions, HelpListsEveryActionAndOption) {
    int families = 0;
    for (size_t i = 0; i < kCliCommandCount; ++i) {
        const CliCommand *command = kCliCommands[i];
        SCOPED_TRACE(command->name);
        testing::internal::CaptureStdout();
        CliPrintHelp(command);
        const std::string help = testing::internal::GetCapturedStdout();
        for (const CliOption *option = command->options; option->name; ++option)
            EXPECT_NE(help.find(std::string("\n  --") + option->name + (option->valueName ? " " : "")),
                      std::string::npos)
                << option->name;
        if (!command->actions) continue;
        ++families;
        for (const CliAction *action = command->actions; action->name; ++action) {
            // "  ls [DIR]   the names..." on a line of its own, its text after the usage.
            std::string usage = std::string("\n  ") + action->name + (action->arguments[0] ? " " : "") +
                                action->arguments + "   ";
            size_t at = help.find(usage);
            ASSERT_NE(at, std::string::npos) << action->name << " in\n" << help;
            size_t end = help.find('\n', at + 1);
            std::string firstLine = std::string(action->help).substr(0, std::strcspn(action->help, "\n"));
            EXPECT_NE(help.substr(at, end - at).find(firstLine), std::string::npos) << action->name;
            EXPECT_NE(action->run, nullptr) << action->name;
        }
    }
    EXPECT_EQ(families, 3);  // ftp, pop3, mail
}

// Every option that some action takes, against every action of the family: taken, or refused
// with the names of the actions that take it.
TEST(CliActions, EachBoundOptionRefusedByTheOtherActions) {
    int refusals = 0;
    for (size_t i = 0; i < kCliCommandCount; ++i) {
        const CliCommand *command = kCliCommands[i];
        if (!command->actions) continue;
        for (const CliOption *option : BoundOptions(command)) {
            std::string takers;
            std::vector<const CliAction *> taking;
            for (const CliAction *action = command->actions; action->name; ++action)
                if (Names(action->options, option->name)) taking.push_back(action);
            for (size_t k = 0; k < taking.size(); ++k)
                takers += (k == 0 ? "" : k + 1 == taking.size() ? " and " : ", ") + std::string(taking[k]->name);
            for (const CliAction *action = command->actions; action->name; ++action) {
                SCOPED_TRACE(std::string(command->name) + " " + action->name + " --" + option->name);
                std::vector<std::string> words(static_cast<size_t>(command->minArguments), "x");
                words.push_back(std::string("--") + option->name);
                if (option->kind != CliFlag) words.push_back("1");
                Parsed parsed(command, words);
                ASSERT_EQ(parsed.status, CliExitOk);
                testing::internal::CaptureStderr();
                int status = CliCheckActionOptions(&parsed.args, action);
                const std::string said = testing::internal::GetCapturedStderr();
                if (Names(action->options, option->name)) {
                    EXPECT_EQ(status, CliExitOk);
                    EXPECT_EQ(said, "");
                    continue;
                }
                ++refusals;
                EXPECT_EQ(status, CliExitUsage);
                EXPECT_EQ(said, "inetcall " + std::string(command->name) + ": --" + option->name + " goes with " +
                                    takers + "\ntry 'inetcall " + command->name + " --help'\n");
            }
        }
    }
    EXPECT_GE(refusals, 8 + 8 + 7 + 3);  // ftp --long, --receive, --continue; pop3 --field
}

// The whole command line through the family, which refuses it before any connection: the options
// of other actions, an unknown action, an action's argument count.
TEST(CliActions, FamiliesRefuseBeforeConnecting) {
    const struct {
        const char *command;
        std::vector<std::string> words;
        const char *said;
    } cases[] = {
        {"ftp", {"host", "pwd", "-l"}, "inetcall ftp: --long goes with ls\n"},
        {"ftp", {"host", "get", "a", "--receive"}, "inetcall ftp: --receive goes with raw\n"},
        {"ftp", {"host", "raw", "NOOP", "--continue"}, "inetcall ftp: --continue goes with get and put\n"},
        {"ftp", {"ftp://host/d/", "--continue"}, "inetcall ftp: --continue goes with get and put\n"},
        {"ftp", {"ftp://host/f", "--long"}, "inetcall ftp: --long goes with ls\n"},
        {"ftp", {"host", "get", "a", "-", "--continue"}, "inetcall ftp: --continue needs a local file, not '-'\n"},
        {"ftp", {"host", "put", "-", "b", "--continue"}, "inetcall ftp: --continue needs a local file, not '-'\n"},
        {"ftp", {"host", "list"},
         "inetcall ftp: unknown action 'list' (ls, pwd, mkdir, rmdir, rm, mv, get, put or raw)\n"},
        {"ftp", {"host", "mv", "a"}, "inetcall ftp: usage: inetcall ftp HOST[:PORT] mv FROM TO\n"},
        {"ftp", {"host", "pwd", "x"}, "inetcall ftp: usage: inetcall ftp HOST[:PORT] pwd\n"},
        {"pop3", {"host", "list", "--field", "from"}, "inetcall pop3: --field goes with headers\n"},
        {"pop3", {"host", "list", "--text"}, "inetcall pop3: --text goes with get\n"},
        {"pop3", {"host", "headers", "1", "--save-attachments", "d"}, "inetcall pop3: --save-attachments goes with get\n"},
        {"pop3", {"host", "delete", "1", "--force"}, "inetcall pop3: --force goes with get\n"},
        {"pop3", {"host", "get", "1", "--force"}, "inetcall pop3: --force goes with --save-attachments\n"},
        {"pop3", {"host", "delete", "2", "--field", "from"}, "inetcall pop3: --field goes with headers\n"},
        {"pop3", {"host", "fetch"}, "inetcall pop3: unknown action 'fetch' (list, get, headers or delete)\n"},
        {"pop3", {"host", "list", "3"}, "inetcall pop3: list takes no message number\n"},
        {"pop3", {"host", "headers"}, "inetcall pop3: headers needs a message number\n"},
        {"mail", {"post"}, "inetcall mail: unknown action 'post' (send)\n"},
    };
    for (const auto &c : cases) {
        std::string shown = c.command;
        for (const std::string &word : c.words) shown += " " + word;
        SCOPED_TRACE(shown);
        const CliCommand *command = Command(c.command);
        ASSERT_NE(command, nullptr);
        Parsed parsed(command, c.words);
        ASSERT_EQ(parsed.status, CliExitOk);
        testing::internal::CaptureStderr();
        int status = command->run(&parsed.args);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, CliExitUsage);
        EXPECT_EQ(said, std::string(c.said) + "try 'inetcall " + c.command + " --help'\n");
    }
}

}  // namespace
