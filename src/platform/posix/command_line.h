// Splitting a command line into a program and its arguments by the Windows rules.
#pragma once

#include <string>
#include <vector>

namespace platform::posix {

// The program part first (quotes toggle, backslashes literal), then the arguments as the C
// runtime parses them. Empty when the line holds nothing but blanks.
std::vector<std::string> SplitCommandLine(const char *commandLine);

}  // namespace platform::posix
