// The lead-byte test of the ANSI code page, and text of other charsets as UTF-8.
#include <windows.h>
#undef FreeModule  // a macro of the system headers, a function of ours

#include <algorithm>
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
constexpr CodePageName kCodePages[] = {
    {"iso-8859-2", 28592}, {"iso-8859-3", 28593}, {"iso-8859-4", 28594}, {"iso-8859-5", 28595},
    {"iso-8859-6", 28596}, {"iso-8859-7", 28597}, {"iso-8859-8", 28598}, {"iso-8859-9", 28599},
    {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251},
    {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258}, {"cp1250", 1250},
    {"cp1251", 1251}, {"cp1252", 1252}, {"koi8-r", 20866}, {"koi8-u", 21866}, {"shift_jis", 932},
    {"shift-jis", 932}, {"sjis", 932}, {"cp932", 932}, {"windows-31j", 932}, {"euc-jp", 20932},
    {"iso-2022-jp", 50220}, {"gb2312", 936}, {"gbk", 936}, {"cp936", 936}, {"gb18030", 54936},
    {"big5", 950}, {"cp950", 950}, {"euc-kr", 949}, {"ks_c_5601-1987", 949}, {"cp949", 949},
    {"cp437", 437}, {"cp850", 850}, {"cp852", 852}, {"cp866", 866}, {"ibm866", 866},
    {"utf-16", 1200}, {"utf-16le", 1200}, {"utf-16be", 1201}, {"utf-7", 65000}, {"tis-620", 874},
    {"windows-874", 874}, {"macintosh", 10000},
};

UINT FindCodePage(const char *charset) {
    for (const CodePageName &c : kCodePages)
        if (lstrcmpiA(c.name, charset) == 0) return c.codePage;
    return 0;
}

}  // namespace

namespace platform {

bool CharsetToUtf8(const char *charset, std::string_view text, std::string *out) {
    UINT codePage = FindCodePage(charset);
    // GB18030 where the system has no table of it (wine) as its two-byte subset, GBK.
    if (codePage == 54936 && !IsValidCodePage(codePage)) codePage = 936;
    const bool utf16 = codePage == 1200 || codePage == 1201;
    if (codePage == 0 || (!utf16 && !IsValidCodePage(codePage))) return false;
    std::wstring wide;
    if (utf16) {
        for (size_t i = 0; i + 1 < text.size(); i += 2) {
            const unsigned char a = text[i], b = text[i + 1];
            wide += static_cast<wchar_t>(codePage == 1200 ? a | b << 8 : b | a << 8);
        }
    } else {
        // In pieces of about 1 MiB (the counts are int), each ending before a lead byte's character.
        for (size_t at = 0; at < text.size();) {
            size_t n = std::min<size_t>(text.size() - at, 1 << 20);
            if (at + n < text.size()) {
                size_t back = 0;
                while (back < 4 && back < n && static_cast<unsigned char>(text[at + n - 1 - back]) >= 0x80) ++back;
                if (back < n) n -= back;
            }
            const int count = MultiByteToWideChar(codePage, 0, text.data() + at, static_cast<int>(n), nullptr, 0);
            if (count <= 0) return false;
            const size_t had = wide.size();
            wide.resize(had + static_cast<size_t>(count));
            MultiByteToWideChar(codePage, 0, text.data() + at, static_cast<int>(n), wide.data() + had, count);
            at += n;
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
