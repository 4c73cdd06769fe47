// The browser's argument quoting against the Windows command-line split: whatever the text (no
// NUL), a program followed by the quoted text splits into exactly that program and that text.
// Built twice, in the single-byte code page and in code page 932, where trail bytes may be 0x5C.
// A text ending in a lone lead byte is refused by the launch, so it is not quoted here.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/command_line.h"
#include "socket_module.h"
#include "util/browser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string argument(reinterpret_cast<const char *>(data), size);
    argument = argument.substr(0, argument.find('\0'));
    if (EndsInLoneLeadByte(argument.c_str())) return 0;
    size_t room = QuotedArgumentRoom(argument.c_str());
    const std::string program = "\"C:\\Program Files\\viewer.exe\" ";
    std::unique_ptr<char[]> line(new char[program.size() + room]);
    std::memcpy(line.get(), program.data(), program.size());
    char *end = WriteQuotedArgument(line.get() + program.size(), argument.c_str());
    fuzz::Check(end < line.get() + program.size() + room, "the quoted text stays inside its room");
    fuzz::Check(*end == '\0', "the quoted text is ended");
    std::vector<std::string> words = platform::posix::SplitCommandLine(line.get());
    fuzz::Check(words.size() == 2, "the quoted text is exactly one argument");
    fuzz::Check(words[0] == "C:\\Program Files\\viewer.exe", "the program part is unchanged");
    fuzz::Check(words[1] == argument, "the argument splits back into the text");
    return 0;
}
