// The listing-entry parsers: any bytes cut into lines, each line read as MLSD and as LIST on a heap
// copy of exactly its size. An entry's name is a non-empty piece of its own line (for MLSD all that
// follows the first space), never "." or ".." from LIST; kind, mode and size keep to their ranges.
#include <cstring>
#include <memory>
#include <string_view>

#include "ftp/entry_parse.h"
#include "inetcall.h"
#include "socket_module.h"

namespace {

void CheckFacts(const FtpEntryFacts &facts, std::string_view line) {
    fuzz::Check(!facts.name.empty(), "a name is never empty");
    fuzz::Check(facts.name.data() >= line.data() && facts.name.data() + facts.name.size() <= line.data() + line.size(),
                "the name is a piece of its line");
    fuzz::Check(facts.kind >= InetFtpEntryOther && facts.kind <= InetFtpEntryLink, "the kind is one of the four");
    fuzz::Check(facts.mode >= -1 && facts.mode <= 07777, "the mode is -1 or permission bits");
    fuzz::Check(facts.size >= -1, "the size is -1 or a count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first eight bytes pick the moment that LIST's years without a year are counted from.
    int64_t now = 1718452800;
    if (size >= 8) {
        uint64_t bits;
        std::memcpy(&bits, data, 8);
        now = static_cast<int64_t>(bits % (int64_t(1) << 40));
        data += 8;
        size -= 8;
    }
    std::string_view text(reinterpret_cast<const char *>(data), size);
    FtpForEachListingLine(text, [&](std::string_view piece) {
        fuzz::Check(piece.find_first_of("\r\n") == std::string_view::npos, "a line holds no CR or LF");
        std::unique_ptr<char[]> copy(new char[piece.size() ? piece.size() : 1]);
        std::memcpy(copy.get(), piece.data(), piece.size());
        std::string_view line(copy.get(), piece.size());
        FtpEntryFacts facts;
        if (FtpParseMlsdLine(line, &facts)) {
            CheckFacts(facts, line);
            fuzz::Check(facts.name == line.substr(line.find(' ') + 1), "an MLSD name is all after the first space");
        }
        FtpListLine kind = FtpParseListLine(line, now, &facts);
        if (kind == FtpListLine::Entry) {
            CheckFacts(facts, line);
            fuzz::Check(facts.name != "." && facts.name != "..", "LIST leaves the folder and its parent out");
        }
    });
    return 0;
}
