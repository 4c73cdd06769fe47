// The lead-byte test of the ANSI code page, and text of other charsets as UTF-8.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

bool IsLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

}  // namespace platform

// Charset conversion through the system's code pages: the MIME name to its code page, then
// MultiByteToWideChar and WideCharToMultiByte, in pieces that end between characters.
namespace {

struct CodePageName {
    const char *name;
    UINT codePage;
};
// UTF-16 and UTF-32 (1200, 1201, 12000, 12001) are read by hand: MultiByteToWideChar takes neither.
constexpr CodePageName kCodePages[] = {
    {"iso-8859-2", 28592}, {"iso-8859-3", 28593}, {"iso-8859-4", 28594}, {"iso-8859-5", 28595},
    {"iso-8859-6", 28596}, {"iso-8859-7", 28597}, {"iso-8859-8", 28598}, {"iso-8859-8-i", 38598},
    {"iso-8859-9", 28599}, {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"iso8859-15", 28605},
    {"iso_8859-15", 28605}, {"latin9", 28605}, {"cp819", 28591}, {"windows-1250", 1250},
    {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254},
    {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"cp1250", 1250}, {"cp1251", 1251}, {"cp1252", 1252}, {"cp1253", 1253}, {"cp1254", 1254},
    {"cp1255", 1255}, {"cp1256", 1256}, {"cp1257", 1257}, {"cp1258", 1258}, {"koi8-r", 20866},
    {"koi8-u", 21866}, {"shift_jis", 932}, {"shift-jis", 932}, {"sjis", 932}, {"x-sjis", 932},
    {"ms_kanji", 932}, {"ms932", 932}, {"cp932", 932}, {"windows-31j", 932}, {"euc-jp", 20932},
    {"iso-2022-jp", 50220}, {"iso-2022-kr", 50225}, {"gb2312", 936}, {"gbk", 936}, {"cp936", 936},
    {"gb18030", 54936}, {"big5", 950}, {"cp950", 950}, {"euc-kr", 949}, {"ks_c_5601-1987", 949},
    {"cp949", 949}, {"cp437", 437}, {"cp850", 850}, {"ibm850", 850}, {"cp852", 852}, {"ibm852", 852},
    {"cp866", 866}, {"ibm866", 866}, {"utf-16", 1200}, {"utf-16le", 1200}, {"utf-16be", 1201},
    {"utf-32", 12000}, {"utf-32le", 12000}, {"utf-32be", 12001}, {"utf-7", 65000}, {"tis-620", 874},
    {"windows-874", 874}, {"macintosh", 10000}, {"mac-cyrillic", 10007}, {"x-mac-cyrillic", 10007},
};

UINT FindCodePage(const char *charset) {
    for (const CodePageName &c : kCodePages)
        if (lstrcmpiA(c.name, charset) == 0) return c.codePage;
    return 0;
}

// UTF-16 or UTF-32 in the order the code page names; "utf-16" and "utf-32" by their byte-order
// mark (dropped), little-endian without one, as Python reads them. A unit that makes no character
// (a lone surrogate, a value past U+10FFFF, bytes left over) becomes U+FFFD.
std::wstring Units(const char *charset, UINT codePage, std::string_view text) {
    const size_t width = codePage >= 12000 ? 4 : 2;
    bool big = codePage == 1201 || codePage == 12001;
    const bool marked = lstrcmpiA(charset, "utf-16") == 0 || lstrcmpiA(charset, "utf-32") == 0;
    auto unit = [&](size_t at) {
        uint32_t value = 0;
        for (size_t k = 0; k < width; ++k)
            value |= uint32_t(static_cast<unsigned char>(text[at + k])) << (8 * (big ? width - 1 - k : k));
        return value;
    };
    size_t at = 0;
    if (marked && text.size() >= width) {
        big = true;
        const bool bigMark = unit(0) == 0xFEFF;
        big = false;
        const bool littleMark = unit(0) == 0xFEFF;
        big = bigMark;
        if (bigMark || littleMark) at = width;
    }
    std::wstring wide;
    for (; at + width <= text.size(); at += width) {
        const uint32_t u = unit(at);
        if (width == 2) {
            wide += static_cast<wchar_t>(u);  // surrogates pass; WideCharToMultiByte replaces a lone one
        } else if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            wide += L'\xFFFD';
        } else if (u >= 0x10000) {
            wide += static_cast<wchar_t>(0xD800 + ((u - 0x10000) >> 10));
            wide += static_cast<wchar_t>(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(u);
        }
    }
    if (at < text.size()) wide += L'\xFFFD';
    return wide;
}

// Where a long text may be cut for MultiByteToWideChar, whose counts are int: after a line feed,
// which is no trail byte in any of the code pages and where a stateful one (ISO-2022-JP) is back
// in its initial state; pieces of up to 1 GiB, so that a text part is one piece in practice.
constexpr size_t kPieceMax = size_t(1) << 30;

size_t PieceEnd(std::string_view text, size_t at) {
    if (text.size() - at <= kPieceMax) return text.size();
    const size_t lf = text.rfind('\n', at + kPieceMax - 1);
    return lf != std::string_view::npos && lf >= at ? lf + 1 : at + kPieceMax;
}

}  // namespace

namespace platform {

bool CharsetToUtf8(const char *charset, std::string_view text, std::string *out) {
    UINT codePage = FindCodePage(charset);
    // GB18030 where the system has no table of it (wine) as its two-byte subset, GBK.
    if (codePage == 54936 && !IsValidCodePage(codePage)) codePage = 936;
    const bool units = codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001;
    if (codePage == 0 || (!units && !IsValidCodePage(codePage))) return false;
    std::wstring wide;
    if (units) {
        wide = Units(charset, codePage, text);
    } else {
        for (size_t at = 0; at < text.size();) {
            const size_t end = PieceEnd(text, at);
            const int n = static_cast<int>(end - at);
            const int count = MultiByteToWideChar(codePage, 0, text.data() + at, n, nullptr, 0);
            if (count <= 0) return false;
            const size_t had = wide.size();
            wide.resize(had + static_cast<size_t>(count));
            MultiByteToWideChar(codePage, 0, text.data() + at, n, wide.data() + had, count);
            at = end;
        }
    }
    if (wide.empty()) return true;
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes <= 0) return false;
    const size_t had = out->size();
    out->resize(had + static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out->data() + had, bytes, nullptr,
                        nullptr);
    return true;
}

}  // namespace platform
