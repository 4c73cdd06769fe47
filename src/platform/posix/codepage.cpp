// The lead-byte test of the ANSI code page, and text of other charsets as UTF-8.
// double-byte code pages.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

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

// Charset conversion through iconv: a byte that starts no character becomes U+FFFD and the reading
// goes on after it.
#include <iconv.h>

namespace platform {

namespace {

// Names whose mail is read as the Windows code page that sends it: Shift_JIS as CP932, which keeps
// '\' and '~' where the JIS table has the yen sign and the overline, and Outlook's Korean name.
const char *IconvName(const char *charset) {
    static const char *const kNames[][2] = {
        {"shift_jis", "CP932"}, {"shift-jis", "CP932"}, {"sjis", "CP932"}, {"x-sjis", "CP932"},
        {"ms_kanji", "CP932"},  {"csshiftjis", "CP932"}, {"ks_c_5601-1987", "CP949"},
    };
    for (const auto &n : kNames)
        if (strcasecmp(n[0], charset) == 0) return n[1];
    return charset;
}

}  // namespace

bool CharsetToUtf8(const char *charset, std::string_view text, std::string *out) {
    iconv_t cd = iconv_open("UTF-8", IconvName(charset));
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char buffer[16384];
    char *in = const_cast<char *>(text.data());
    size_t left = text.size();
    while (left > 0) {
        char *to = buffer;
        size_t room = sizeof buffer;
        const size_t done = iconv(cd, &in, &left, &to, &room);
        out->append(buffer, static_cast<size_t>(to - buffer));
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ (no character) or EINVAL (the text ends inside one)
        out->append("\xEF\xBF\xBD");
        ++in;
        --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char *to = buffer;
    size_t room = sizeof buffer;
    iconv(cd, nullptr, nullptr, &to, &room);  // a stateful charset's return to its initial state
    out->append(buffer, static_cast<size_t>(to - buffer));
    iconv_close(cd);
    return true;
}

}  // namespace platform
