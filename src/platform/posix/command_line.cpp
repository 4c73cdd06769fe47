// Splitting a command line into a program and its arguments by the Windows rules.
#include "platform/posix/command_line.h"

#include "platform/platform.h"

namespace platform::posix {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Appends the character at p to word and steps over it: a double-byte character goes whole, so
// its trail byte is never read as a backslash. (No trail byte is a quote or a blank, so the program
// part can be read byte by byte.)
void TakeCharacter(const char *&p, std::string &word) {
    size_t n = platform::IsLeadByte(static_cast<unsigned char>(*p)) && p[1] ? 2 : 1;
    word.append(p, n);
    p += n;
}
}  // namespace

std::vector<std::string> SplitCommandLine(const char *commandLine) {
    std::vector<std::string> words;
    const char *p = commandLine ? commandLine : "";
    while (IsBlank(*p)) ++p;
    if (!*p) return words;

    // The program is read as the system finds it: a quote toggles quoting and is dropped,
    // backslashes are path separators, a blank outside quotes ends it.
    std::string program;
    for (bool quoted = false; *p && (quoted || !IsBlank(*p)); ++p) {
        if (*p == '"') quoted = !quoted;
        else program += *p;
    }
    words.push_back(std::move(program));

    for (;;) {
        while (IsBlank(*p)) ++p;
        if (!*p) break;
        std::string word;
        bool quoted = false;
        while (*p && (quoted || !IsBlank(*p))) {
            if (*p != '\\' && *p != '"') {
                TakeCharacter(p, word);
                continue;
            }
            size_t backslashes = 0;
            while (*p == '\\') ++p, ++backslashes;
            if (*p != '"') {  // backslashes not before a quote are literal
                word.append(backslashes, '\\');
                continue;
            }
            // Before a quote, each pair of backslashes is one backslash; an odd one out makes
            // the quote literal. Otherwise the quote toggles quoting, but inside quotes a
            // doubled quote is a literal quote (and quoting goes on).
            word.append(backslashes / 2, '\\');
            if (backslashes % 2 == 1) {
                word += '"';
            } else if (quoted && p[1] == '"') {
                word += '"';
                ++p;
            } else {
                quoted = !quoted;
            }
            ++p;
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace platform::posix
