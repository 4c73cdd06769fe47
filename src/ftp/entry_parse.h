// The lines of folder listings read as entries: MLSD facts, and LIST in the Unix "ls -l" and the
// DOS formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One entry as a line tells it: the name is a piece of the line; kind is InetFtpEntry...; mode,
// size and modified are -1 when the line does not say.
struct FtpEntryFacts {
    std::string_view name;
    int kind = 0;
    int mode = -1;
    int64_t size = -1;
    int64_t modified = -1;
};

// A line of MLSD without its line end: "fact=value;...; name". False for the folder itself and its
// parent (type cdir, pdir), and for a line without the space before a name.
bool FtpParseMlsdLine(std::string_view line, FtpEntryFacts *facts);

enum class FtpListLine { Entry, Skip, Unknown };
// A line of LIST without its line end, in the Unix or the DOS format: Entry with its facts; Skip
// for an empty line, a "total N" line and the entries "." and ".."; Unknown for any other line.
// now (seconds since 1970 UTC) gives the year of a Unix time without one: the year that puts the
// date within the twelve months before now.
FtpListLine FtpParseListLine(std::string_view line, int64_t now, FtpEntryFacts *facts);

// Calls onLine(line) for every line of text: a line ends at CR LF, at LF or at a CR alone (servers
// of old systems end lines with CR); bytes after the last line end are a line too.
template <class OnLine>
void FtpForEachListingLine(std::string_view text, OnLine onLine) {
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        size_t next = end == std::string_view::npos ? text.size()
                      : text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2
                                                                                          : end + 1;
        text.remove_prefix(next);
        onLine(line);
    }
}
