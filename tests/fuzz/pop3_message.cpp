// The message split and the header field search. The input is a message (any bytes, made into
// CR LF lines); the target stuffs it as a server sends it (a period doubled at the start of a
// line, the terminator line after it), splits it, and compares header and body with the message's
// own text before and after its first empty line. A field name taken from the input is then
// searched in the header block and compared with a search written over whole lines.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "inetcall.h"
#include "mail/pop3.h"
#include "socket_module.h"

namespace {

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    for (size_t at;; text.remove_prefix(at + 2)) {
        at = text.find("\r\n");
        if (at == std::string_view::npos) {
            lines.emplace_back(text);
            return lines;
        }
        lines.emplace_back(text.substr(0, at));
    }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The field's value by lines: the first line that begins with name and a colon, the lines after it
// that begin with white space (an empty line does too when more text follows it, its next byte
// being a CR), joined without their line breaks, white space at the front dropped, 2047 bytes kept.
bool ReferenceField(std::string_view header, std::string_view name, std::string *value) {
    std::vector<std::string> lines = Lines(header);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.size() <= name.size() || line[name.size()] != ':') continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) same = Lower(line[k]) == Lower(name[k]);
        if (!same) continue;
        std::string joined = line.substr(name.size() + 1);
        for (size_t j = i + 1; j < lines.size(); ++j) {
            bool continues = lines[j].empty() ? j + 1 < lines.size() : IsCSpace(lines[j][0]);
            if (!continues) break;
            joined += lines[j];
        }
        size_t start = 0;
        while (start < joined.size() && IsCSpace(joined[start])) ++start;
        *value = joined.substr(start, 2047);
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte: the field name's length (the name is the input's next bytes, cut at a line
    // break or NUL).
    if (size == 0) return 0;
    size_t nameLength = data[0] % 16 + 1;
    ++data, --size;
    if (nameLength > size) nameLength = size;
    std::string name(reinterpret_cast<const char *>(data), nameLength);
    name = name.substr(0, name.find_first_of(std::string_view("\0\r\n", 3)));  // a name is on one line
    std::string message(reinterpret_cast<const char *>(data + nameLength), size - nameLength);
    if (message.size() < 2 || message.compare(message.size() - 2, 2, "\r\n") != 0) message += "\r\n";

    std::string response = "+OK message follows\r\n";
    for (const std::string &line : Lines(std::string_view(message).substr(0, message.size() - 2)))
        response += (line.starts_with('.') ? "." : "") + line + "\r\n";
    response += ".\r\n";

    char *block = static_cast<char *>(std::malloc(response.size() + 1));
    std::memcpy(block, response.c_str(), response.size() + 1);
    TrackedText header{}, body{};
    int result = Pop3SplitMessage(block, response.size(), &header, &body);

    size_t blank = ("\r\n" + message).find("\r\n\r\n");
    if (blank == std::string::npos) {
        fuzz::Check(result == InetErrPop3Parse, "a message without an empty line is refused");
        fuzz::Check(!header.block && !body.block, "a refused split leaves nothing");
        return 0;
    }
    fuzz::Check(result == InetSuccess, "a message with an empty line splits");
    // With "\r\n" put in front, blank is where the header's text ends in the message.
    std::string wantHeader = blank == 0 ? std::string() : message.substr(0, blank - 2);
    std::string wantBody = message.substr(blank + 2);
    fuzz::Check(header.length == wantHeader.size() && std::string_view(header.block, header.length) == wantHeader,
                "the header block is the message up to its first empty line");
    fuzz::Check(header.block[header.length] == '\0' && body.block[body.length] == '\0', "both blocks are ended");
    fuzz::Check(body.length == wantBody.size() && std::string_view(body.block, body.length) == wantBody,
                "the body is the message after its first empty line, periods undone");

    if (!name.empty()) {
        char *value = reinterpret_cast<char *>(&header);  // must stay untouched when absent
        char *const untouched = value;
        result = Pop3FindHeaderField(header.block, name.c_str(), &value);
        fuzz::Check(result == InetSuccess, "the search succeeds");
        std::string want;
        // The search takes the header as text: up to its first NUL.
        bool found = ReferenceField(std::string_view(header.block), name, &want);
#ifndef INETCALL_FUZZ_ACP
        fuzz::Check(found == (value != untouched), "the field is found where a line names it");
        if (found) fuzz::Check(want == value, "the value is the field's lines joined");
#else
        (void)found;
#endif
        if (value != untouched) std::free(value);
    }
    std::free(header.block);
    std::free(body.block);
    return 0;
}
