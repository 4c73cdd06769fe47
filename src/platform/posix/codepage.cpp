// The lead-byte test of the ANSI code page: single-byte unless INETCALL_ACP names one of the
// double-byte code pages.
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

using LeadByteTable = std::array<bool, 256>;

void Mark(LeadByteTable &table, unsigned first, unsigned last) {
    for (unsigned byte = first; byte <= last; ++byte) table[byte] = true;
}

LeadByteTable BuildTable() {
    LeadByteTable table{};
    const char *acp = std::getenv("INETCALL_ACP");
    if (!acp) return table;
    if (std::strcmp(acp, "932") == 0) {        // Shift JIS
        Mark(table, 0x81, 0x9F);
        Mark(table, 0xE0, 0xFC);
    } else if (std::strcmp(acp, "936") == 0 || std::strcmp(acp, "949") == 0 ||
               std::strcmp(acp, "950") == 0) {  // GBK, Unified Hangul, Big5
        Mark(table, 0x81, 0xFE);
    }
    return table;
}

}  // namespace

bool IsLeadByte(unsigned char byte) {
    static const LeadByteTable table = BuildTable();  // read once, on first use
    return table[byte];
}

}  // namespace platform
