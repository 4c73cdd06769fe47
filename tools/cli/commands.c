/* The client's families, in the order of its command list; each is one file of its own. */
#include "cli/common.h"

extern const CliCommand kResolveCommand, kPingCommand, kOpenCommand, kMessageCommand;
extern const CliCommand kFtpCommand, kMailCommand, kPop3Command, kTelnetCommand;

const CliCommand *const kCliCommands[] = {
    &kFtpCommand,
    &kMailCommand,
    &kPop3Command,
    &kTelnetCommand,
    &kResolveCommand,
    &kPingCommand,
    &kOpenCommand,
    &kMessageCommand,
};
const size_t kCliCommandCount = sizeof kCliCommands / sizeof kCliCommands[0];
