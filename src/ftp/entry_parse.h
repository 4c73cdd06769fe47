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

// Calls onLine(line) for every line of text (LF ends a line, a CR before it is no part of it; bytes
// after the last LF are a line too).
template <class OnLine>
void FtpForEachListingLine(std::string_view text, OnLine onLine) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        onLine(line);
    }
}
