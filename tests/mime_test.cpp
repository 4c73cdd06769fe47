// The MIME reader: header decoding and safe file names as tables, hostile messages with the
// defects they must flag, bounded memory on a large attachment, the pieces a message is fed in,
// and (with INETCALL_MIME_CORPUS set, the mime-corpus test) the corpus read back for Python to
// compare with its own reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/mime_reader.h"
#include "inetcall.h"
#include "mail/mime_header.h"
#include "mail/mime_reader.h"

namespace {

struct Parsed {
    InetMimePart *parts = nullptr;
    int count = 0;
    int result = 0;
    Parsed(std::string_view message, const InetMimeOptions *options = nullptr) {
        result = InetMimeParse(message.data(), message.size(), options, &parts, &count);
    }
    ~Parsed() { InetFreeMemory(parts); }
    const InetMimePart &operator[](int i) const { return parts[i]; }
    std::string Data(int i) const { return parts[i].data ? std::string(parts[i].data, size_t(parts[i].size)) : "(none)"; }
};

InetMimeOptions Options(int flags) {
    InetMimeOptions options{};
    options.size = sizeof options;
    options.flags = flags;
    return options;
}

std::string Crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(MimeHeader, DecodesEncodedWords) {
    struct Row {
        const char *value, *expected;
    } rows[] = {
        {"=?UTF-8?B?R3LDvMOfZSDigJQgQmVyaWNodA==?=", "Grüße — Bericht"},
        {"plain text", "plain text"},
        {"=?ISO-8859-1?Q?Gr=FC=DFe?= aus =?utf-8?q?K=C3=B6ln?=", "Grüße aus Köln"},
        // Adjacent words: the white space between them goes, a fold included (RFC 2047 6.2).
        {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},
        {"=?UTF-8?Q?a?=\r\n =?UTF-8?Q?_b?=", "a b"},
        // A character split across two words of one charset.
        {"=?UTF-8?B?w6?= =?UTF-8?B?pA==?=", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"=?UTF-8?B?w6Q=?= =?UTF-8?B?w6Q=?=", "ää"},
        // The start of a sequence cut short is one U+FFFD, as Python and the Unicode standard read it.
        {"=?UTF-8?Q?a=E2=82b=F0=9F=98c=C3?=", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD"},
        {"=?UTF-8?Q?=ED=A0=80=80?=", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"Re: =?windows-1252?Q?=93quoted=94?=", "Re: “quoted”"},
        {"=?KOI8-R?B?8NLJ18XU?=", "Привет"},
        {"=?Shift_JIS?B?k/qWe4zq?=", "日本語"},
        {"=?gb18030?B?1tDOxA==?=", "中文"},
        {"=?UTF-8*en?Q?language?=", "language"},
        // Not words: no closing, a blank inside, an unknown charset, an unknown encoding.
        {"=?UTF-8?Q?no end", "=?UTF-8?Q?no end"},
        {"=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
        {"=?x-unknown?Q?abc?=", "=?x-unknown?Q?abc?="},
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"folded\r\n line", "folded line"},
        // A word that a mailer folded in two is read whole; a blank without the fold ends it.
        {"=?UTF-8?Q?Gr=C3=BC\r\n =C3=9Fe?=", "Grüße"},
        {"=?UTF-8?B?R3LD\r\n\tvMOfZQ==?=", "Grüße"},
        {"raw \xC3\xA4 utf-8", "raw ä utf-8"},
        {"raw \xE4 latin", "raw ä latin"},
        {"", ""},
    };
    for (const Row &r : rows) {
        char *decoded = nullptr;
        ASSERT_EQ(InetMimeDecodeHeader(r.value, &decoded), InetSuccess) << r.value;
        EXPECT_EQ(std::string(decoded), r.expected) << r.value;
        InetFreeMemory(decoded);
    }
    // Values full of word starts that never close are read once, not searched to their end from
    // each start (this took seconds before words were bounded).
    for (std::string piece : {"=?a?Q?x", "=?x?Q?", "=?"}) {
        std::string value;
        while (value.size() < 300000) value += piece;
        char *decoded = nullptr;
        ASSERT_EQ(InetMimeDecodeHeader(value.c_str(), &decoded), InetSuccess);
        EXPECT_EQ(std::string(decoded), value);
        InetFreeMemory(decoded);
    }
    char *decoded = nullptr;
    EXPECT_EQ(InetMimeDecodeHeader(nullptr, &decoded), InetErrInvalidParameter);
    EXPECT_EQ(InetMimeDecodeHeader("x", nullptr), InetErrInvalidParameter);
}

TEST(MimeHeader, SplitsAddressLists) {
    struct Row {
        const char *value;
        std::vector<std::pair<std::string, std::string>> expected;
    } rows[] = {
        {"a@example.org", {{"", "a@example.org"}}},
        {"Ann <a@x.org>, b@y.org", {{"Ann", "a@x.org"}, {"", "b@y.org"}}},
        {"\"Doe, John\" <jd@x.org>", {{"Doe, John", "jd@x.org"}}},
        {"=?UTF-8?B?0JDQvdCw?= <ana@x.org>", {{"Ана", "ana@x.org"}}},
        {"=?UTF-8?Q?J=C3=B6rg?= =?UTF-8?Q?_M=C3=BCller?= <j@x.org>", {{"Jörg Müller", "j@x.org"}}},
        {"a@x.org (a comment), <b@y.org>", {{"", "a@x.org"}, {"", "b@y.org"}}},
        {"friends: a@x.org, B <b@y.org>;, c@z.org", {{"", "a@x.org"}, {"B", "b@y.org"}, {"", "c@z.org"}}},
        {"undisclosed-recipients:;", {}},
        {"Name <a@x.org", {{"Name", "a@x.org"}}},
        {"", {}},
    };
    for (const Row &r : rows) {
        InetMailAddress *list = nullptr;
        int count = -1;
        ASSERT_EQ(InetMimeReadAddresses(r.value, &list, &count), InetSuccess) << r.value;
        std::vector<std::pair<std::string, std::string>> got;
        for (int i = 0; i < count; ++i) got.emplace_back(list[i].name, list[i].address);
        EXPECT_EQ(got, r.expected) << r.value;
        InetFreeMemory(list);
    }
}

TEST(MimeHeader, ReadsParameters) {
    struct Row {
        const char *value, *first, *name, *expected;
    } rows[] = {
        {"attachment; filename=\"a b.txt\"", "attachment", "filename", "a b.txt"},
        {"attachment; filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt", "attachment", "filename", "Grüße.txt"},
        {"attachment; filename*=iso-8859-1'de'Gr%FC%DFe.txt", "attachment", "filename", "Grüße.txt"},
        // No charset named: UTF-8, as the mailers that leave it out mean it.
        {"attachment; filename*=M%C3%BCller.txt", "attachment", "filename", "Müller.txt"},
        {"attachment; filename*=''M%C3%BCller.txt", "attachment", "filename", "Müller.txt"},
        {"attachment; filename*0*=''M%C3%BC; filename*1*=ller.txt", "attachment", "filename", "Müller.txt"},
        {"attachment; filename*0*=UTF-8''%E6%97%A5; filename*1=\"abc\"; filename*2*=%E6%9C%AC", "attachment", "filename",
         "日abc本"},
        {"attachment; filename*1=\"second\"; filename*0=\"first-\"", "attachment", "filename", "first-second"},
        {"attachment; filename=\"=?UTF-8?B?w6QudHh0?=\"", "attachment", "filename", "ä.txt"},
        {"Text/Plain; Charset=\"UTF-8\"", "text/plain", "charset", "UTF-8"},
        {"text/plain; a=\"x\\\"y\"", "text/plain", "a", "x\"y"},
        {"text/plain;\r\n\tcharset=us-ascii", "text/plain", "charset", "us-ascii"},
        {"text/plain; broken; charset=utf-8", "text/plain", "charset", "utf-8"},
    };
    for (const Row &r : rows) {
        std::string first;
        std::vector<MimeParameter> parameters;
        ReadStructuredField(r.value, &first, &parameters);
        EXPECT_EQ(first, r.first) << r.value;
        const std::string *value = FindParameter(parameters, r.name);
        ASSERT_NE(value, nullptr) << r.value;
        EXPECT_EQ(*value, r.expected) << r.value;
    }
}

// Hostile names never leave the folder: no separator, no "..", no device, no control character.
TEST(MimeSafeName, KeepsNamesInTheFolder) {
    struct Row {
        const char *name, *expected;
    } rows[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\windows\\system32\\evil.dll", "evil.dll"},
        {"/absolute/path.txt", "path.txt"},
        {"C:\\temp\\x.txt", "x.txt"},
        {"C:x.txt", "C_x.txt"},
        {"..", "attachment"},
        {".", "attachment"},
        {"...", "attachment"},
        {"", "attachment"},
        {"dir/", "attachment"},
        {".hidden", "hidden"},
        {"trailing. . ", "trailing"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"Lpt1.doc", "_Lpt1.doc"},
        {"nul .txt", "_nul .txt"},
        {"COM10.txt", "COM10.txt"},
        {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
        {"line\r\nbreak.txt", "line__break.txt"},
        {"tab\tname\x7f.txt", "tab_name_.txt"},
        {"Grüße.txt", "Grüße.txt"},
        {"COM\u00b9.txt", "_COM\u00b9.txt"},
        {"lpt\u00b3", "_lpt\u00b3"},
        {"COM\u00b4.txt", "COM\u00b4.txt"},
        {"\u202etxt.exe", "_txt.exe"},
        {"a\u2066b\u2069\u200f.txt", "a_b__.txt"},
        {"c1\u0085\u009b.txt", "c1__.txt"},
    };
    for (const Row &r : rows) EXPECT_EQ(SafeFileName(r.name), r.expected) << r.name;
    // A long name is cut between characters, its extension kept.
    std::string long_name;
    for (int i = 0; i < 150; ++i) long_name += "ä";
    const std::string safe = SafeFileName(long_name + ".pdf");
    EXPECT_LE(safe.size(), 200u);
    EXPECT_EQ(safe.substr(safe.size() - 4), ".pdf");
    EXPECT_EQ(safe.substr(0, safe.size() - 4).size() % 2, 0u);
    // A cut that ends in a dot: dropped, as Windows would drop it from the saved name.
    EXPECT_EQ(SafeFileName(std::string(199, 'b') + "." + std::string(30, 'c')), std::string(199, 'b'));
    EXPECT_EQ(SafeFileName(std::string(194, 'b') + " ." + std::string(30, 'c') + ".pdf"), std::string(194, 'b') + ".pdf");
    // A NUL in a name (RFC 2231 %00) would cut the C string short: U+FFFD, in the name and on disk.
    Parsed p("Content-Type: text/plain; name*=utf-8''a%00b.txt\r\n\r\nx");
    EXPECT_STREQ(p[0].fileName, "a\xEF\xBF\xBD" "b.txt");
    EXPECT_EQ(SafeFileName(p[0].fileName), "a\xEF\xBF\xBD" "b.txt");
}

TEST(MimeParse, ReadsAStructure) {
    const std::string message = Crlf(
        "From: =?UTF-8?Q?J=C3=B6rg?= <j@x.org>\n"
        "Subject: test\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\n"
        "\n"
        "preamble\n"
        "--outer\n"
        "Content-Type: multipart/alternative; boundary=inner\n"
        "\n"
        "--inner\n"
        "Content-Type: text/plain; charset=iso-8859-1\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "Gr=FC=DFe, soft=\n"
        "break\n"
        "--inner\n"
        "Content-Type: text/html; charset=utf-8\n"
        "\n"
        "<p>hi</p>\n"
        "--inner--\n"
        "--outer\n"
        "Content-Type: application/octet-stream; name=\"data.bin\"\n"
        "Content-Disposition: attachment; filename*=UTF-8''d%C3%A4ta.bin\n"
        "Content-Transfer-Encoding: base64\n"
        "Content-ID: <part1@x>\n"
        "\n"
        "AAEC\n"
        "/w==\n"
        "--outer\n"
        "Content-Type: message/rfc822\n"
        "\n"
        "Subject: inner\n"
        "\n"
        "nested body\n"
        "--outer--\n"
        "epilogue\n");
    Parsed p(message);
    ASSERT_EQ(p.result, InetSuccess);
    ASSERT_EQ(p.count, 7);
    struct Row {
        int parent, depth;
        const char *type, *subtype;
        std::string data;
    } rows[] = {
        {-1, 0, "multipart", "mixed", ""},
        {0, 1, "multipart", "alternative", ""},
        {1, 2, "text", "plain", "Gr\xFC\xDF" "e, softbreak"},
        {1, 2, "text", "html", "<p>hi</p>"},
        {0, 1, "application", "octet-stream", std::string("\0\1\2\xFF", 4)},
        {0, 1, "message", "rfc822", ""},
        {5, 2, "text", "plain", "nested body"},
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p[i].parent, rows[i].parent);
        EXPECT_EQ(p[i].depth, rows[i].depth);
        EXPECT_STREQ(p[i].type, rows[i].type);
        EXPECT_STREQ(p[i].subtype, rows[i].subtype);
        EXPECT_EQ(p.Data(i), rows[i].data);
        EXPECT_EQ(p[i].defects, 0);
    }
    EXPECT_STREQ(p[2].text, "Grüße, softbreak");
    EXPECT_STREQ(p[2].charset, "iso-8859-1");
    EXPECT_STREQ(p[2].encoding, "quoted-printable");
    EXPECT_STREQ(p[4].fileName, "däta.bin");
    EXPECT_STREQ(p[4].disposition, "attachment");
    EXPECT_STREQ(p[4].contentId, "part1@x");
    EXPECT_EQ(p[4].text, nullptr);
    ASSERT_EQ(p[4].parameterCount, 1);
    EXPECT_STREQ(p[4].parameters[0], "name");
    EXPECT_STREQ(p[4].parameters[1], "data.bin");
    // The nested message is read back on a fresh line, its body's last line break its own.
    EXPECT_EQ(p.Data(6), "nested body");
}

// Messages that break the rules: what can be read comes out, the defect says what was wrong.
TEST(MimeParse, FlagsHostileMessages) {
    const std::string head = "Content-Type: multipart/mixed; boundary=b\n\n";
    struct Row {
        const char *name;
        std::string message;
        int parts;
        int part, defect;  // the part that carries the defect
        std::string data;  // of the last part
    } rows[] = {
        {"no closing delimiter", head + "--b\n\nbody\n", 2, 0, InetMimeDefectNoClosingBoundary, "body"},
        {"delimiter with trailing blanks", head + "--b \t\n\nbody\n--b-- \n", 2, 0, 0, "body"},
        {"part header without the blank line", head + "--b\nContent-Type: text/plain\n--b--\n", 2, 1,
         InetMimeDefectNoBlankLine, ""},
        {"header line without a colon", "Subject: x\nnot a field\nmore\n", 1, 0, InetMimeDefectHeaderNoColon,
         "not a field\nmore\n"},
        {"base64 with garbage", "Content-Transfer-Encoding: base64\n\nAA!E*C\n", 1, 0, InetMimeDefectBadBase64,
         std::string("\0\1\2", 3)},
        {"base64 missing padding", "Content-Transfer-Encoding: base64\n\nAAEC/w\n", 1, 0, InetMimeDefectBadBase64,
         std::string("\0\1\2\xFF", 4)},
        {"base64 lone character", "Content-Transfer-Encoding: base64\n\nAAECA\n", 1, 0, InetMimeDefectBadBase64,
         std::string("\0\1\2", 3)},
        {"bad quoted-printable", "Content-Transfer-Encoding: quoted-printable\n\na=ZZb=4\n", 1, 0,
         InetMimeDefectBadQuotedPrintable, "a=ZZb=4\n"},
        {"quoted-printable blanks at line ends", "Content-Transfer-Encoding: quoted-printable\n\nab  \ncd= \t\nef=20\n",
         1, 0, 0, "ab\ncdef \n"},
        {"multipart without boundary", "Content-Type: multipart/mixed\n\n--x\n\nbody\n", 1, 0, InetMimeDefectNoBoundary,
         "--x\n\nbody\n"},
        {"repeated boundary in a nested part",
         head + "--b\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\ninner\n--b--\n", 3, 0,
         InetMimeDefectNoClosingBoundary, "inner"},
        {"inner part closed by the outer delimiter",
         head + "--b\nContent-Type: multipart/mixed; boundary=c\n\n--c\n\ninner\n--b\n\nlast\n--b--\n", 4, 1,
         InetMimeDefectNoClosingBoundary, "last"},
        {"unknown charset", "Content-Type: text/plain; charset=x-nothing\n\nabc", 1, 0, InetMimeDefectUnknownCharset,
         "abc"},
        {"only a header", "Subject: x\n", 1, 0, InetMimeDefectNoBlankLine, ""},
        {"empty message", "", 1, 0, 0, ""},
        {"delimiter-like body line", head + "--b\n\n--bx\n--b--\n", 2, 0, 0, "--bx"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Parsed p(Crlf(r.message));
        ASSERT_EQ(p.result, InetSuccess);
        ASSERT_EQ(p.count, r.parts);
        EXPECT_EQ(p[r.part].defects, r.defect);
        EXPECT_EQ(p.Data(r.parts - 1), Crlf(r.data));
    }
}

TEST(MimeParse, StopsAtItsLimits) {
    // 10,000 parts and more: the limit is kept, the message flagged.
    std::string many = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 10050; ++i) many += "--b\r\n\r\nx\r\n";
    many += "--b--\r\n";
    {
        Parsed p(many);
        ASSERT_EQ(p.result, InetSuccess);
        EXPECT_EQ(p.count, 10000);
        EXPECT_EQ(p[0].defects, InetMimeDefectTooManyParts);
    }
    // Deep nesting: parts past the depth limit are read as one leaf.
    std::string deep, tail;
    for (int i = 0; i < 100; ++i) {
        deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
        tail = "\r\n--b" + std::to_string(i) + "--" + tail;
    }
    deep += "\r\nleaf" + tail + "\r\n";
    InetMimeOptions options = Options(0);
    options.maxDepth = 8;
    Parsed p(deep, &options);
    ASSERT_EQ(p.result, InetSuccess);
    ASSERT_EQ(p.count, 9);
    EXPECT_EQ(p[8].depth, 8);
    EXPECT_EQ(p[8].defects, InetMimeDefectTooDeep);
    // Bodies past the memory limit are counted, not kept.
    options.maxDepth = 0;
    options.maxKeptBytes = 10;
    Parsed big("\r\n" + std::string(100, 'x'), &options);
    EXPECT_EQ(big[0].size, 100);
    EXPECT_EQ(big[0].data, nullptr);
    EXPECT_EQ(big[0].defects, InetMimeDefectNotKept);
    // Headers count against the same limit: past it, each part keeps 4 KiB of its header, flagged,
    // and still reads its type.
    std::string headers = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (int i = 0; i < 3; ++i)
        headers += "--b\r\nContent-Type: text/html\r\nX-Filler: " + std::string(10000, 'f') + "\r\n\r\n";
    headers += "--b--\r\n";
    options.maxKeptBytes = 5000;
    Parsed tight(headers, &options);
    ASSERT_EQ(tight.count, 4);
    EXPECT_EQ(tight[1].defects, 0);
    EXPECT_GT(std::strlen(tight[1].header), 10000u);
    for (int i = 2; i < 4; ++i) {
        EXPECT_EQ(tight[i].defects, InetMimeDefectLongHeader);
        EXPECT_LE(std::strlen(tight[i].header), 4096u);
        EXPECT_STREQ(tight[i].subtype, "html");
    }
    InetMimePart *parts = nullptr;
    int count = 0;
    InetMimeOptions small = Options(0);
    small.size = sizeof(size_t);
    EXPECT_EQ(InetMimeParse("", 0, &small, &parts, &count), InetErrInvalidParameter);
    InetMimeOptions noFolder = Options(InetMimeSaveAttachments);
    EXPECT_EQ(InetMimeParse("", 0, &noFolder, &parts, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetMimeParse(nullptr, 1, nullptr, &parts, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetMimeParseFile("/no/such/file.eml", nullptr, &parts, &count), InetErrFileOperation);
    // An attachment that cannot be written ends the reading with -6 and hands out nothing.
    InetMimeOptions missing = Options(InetMimeSaveAttachments);
    missing.folder = "/no/such/folder";
    const std::string attachment = "Content-Disposition: attachment; filename=a.bin\r\n\r\nx";
    EXPECT_EQ(InetMimeParse(attachment.data(), attachment.size(), &missing, &parts, &count), InetErrFileOperation);
    EXPECT_EQ(parts, nullptr);
    EXPECT_EQ(count, 0);
}

// The reading does not depend on the pieces the message comes in: fed byte by byte, in pieces of
// a prime size, and whole, the parts are the same; long lines are read in pieces.
TEST(MimeParse, PiecesDoNotMatter) {
    std::string message = Crlf(
        "Content-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Transfer-Encoding: base64\n\n"
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy\n"
        "--zz\nContent-Transfer-Encoding: quoted-printable\n\nab=\ncd=41\n--zz\n\n");
    message += std::string(200000, 'L') + "\r\n--zz\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    // A quoted-printable line far longer than a piece, its escapes across the pieces' ends.
    std::string longLine, longDecoded;
    for (int i = 0; i < 70000; ++i) {
        longLine += i % 7 == 0 ? "=41 " : "ab ";
        longDecoded += i % 7 == 0 ? "A " : "ab ";
    }
    message += longLine + "  \r\n--zz--\r\n";
    auto read = [](std::string_view m, size_t piece) {
        MimeReader reader{MimeReaderLimits{}};
        for (size_t at = 0; at < m.size(); at += piece) reader.Feed(m.substr(at, piece));
        reader.Finish();
        std::vector<std::string> out;
        for (const MimePartRecord &p : reader.Parts()) out.push_back(p.data + "|" + std::to_string(p.defects));
        return out;
    };
    const auto whole = read(message, message.size());
    ASSERT_EQ(whole.size(), 5u);
    EXPECT_EQ(whole[2], "abcdA|0");
    EXPECT_EQ(whole[3], std::string(200000, 'L') + "|0");
    longDecoded.pop_back();  // the blanks at the line's end go
    EXPECT_EQ(whole[4], longDecoded + "|0");
    for (size_t piece : {size_t(1), size_t(7), size_t(4093), size_t(65536)}) EXPECT_EQ(read(message, piece), whole) << piece;
}

std::string Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
}

// A 100 MB attachment saved to a folder: memory stays bounded (the kept bytes are none), the file
// holds every decoded byte, and a second reading does not overwrite it.
TEST(MimeParse, SavesALargeAttachmentInBoundedMemory) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "inetcall-mime-large";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string eml = (dir / "big.eml").string();
    {
        std::ofstream out(eml, std::ios::binary);
        out << "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n--b\r\n"
               "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"../big.bin\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n";
        // 100 MB of bytes 0..255 in turn, as 76-character lines.
        std::string line;
        for (int i = 0; i < 57; ++i) line += char(i);
        std::string chunk;
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string encoded;
        for (int i = 0; i < 57; i += 3) {
            const unsigned v = unsigned((unsigned char)line[i]) << 16 | unsigned((unsigned char)line[i + 1]) << 8 |
                               (unsigned char)line[i + 2];
            encoded += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
        }
        encoded += "\r\n";
        for (int i = 0; i < 1000; ++i) chunk += encoded;
        for (int i = 0; i < 1755; ++i) out << chunk;  // 1755 * 1000 * 57 bytes = 100,035,000
        out << "--b--\r\n";
    }
    InetMimeOptions options = Options(InetMimeSaveAttachments);
    const std::string folder = (dir / "out").string();
    std::filesystem::create_directories(folder);
    options.folder = folder.c_str();
    options.maxKeptBytes = 1 << 20;
    for (int round = 0; round < 2; ++round) {
        InetMimePart *parts = nullptr;
        int count = 0;
        ASSERT_EQ(InetMimeParseFile(eml.c_str(), &options, &parts, &count), InetSuccess);
        ASSERT_EQ(count, 3);
        EXPECT_EQ(parts[2].size, 100035000);
        EXPECT_EQ(parts[2].data, nullptr);
        EXPECT_EQ(parts[2].defects, 0);
        ASSERT_NE(parts[2].savedPath, nullptr);
        const std::filesystem::path saved = std::filesystem::u8path(parts[2].savedPath);
        EXPECT_EQ(saved.parent_path(), std::filesystem::path(folder));
        EXPECT_EQ(saved.filename().string(), round == 0 ? "big.bin" : "big-2.bin");
        EXPECT_EQ(std::filesystem::file_size(saved), 100035000u);
        EXPECT_STREQ(parts[1].text, "text");
        InetFreeMemory(parts);
    }
    std::filesystem::remove_all(dir);
}

// Saving under hostile names: every file lands in the folder, under the safe name, and a name that
// is taken (a file, or a link planted there) is never written through.
TEST(MimeParse, SavesHostileNamesInsideTheFolder) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "inetcall-mime-names";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "out");
    const char *names[] = {"../../escape.txt", "..\\..\\win.txt", "/etc/passwd", "CON", "nul.txt", "..", "a:b.txt",
                           "=?UTF-8?B?Li4vZXZpbC50eHQ=?=", "x\r\ny.txt"};
    std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (const char *name : names) {
        std::string quoted;
        for (const char *c = name; *c; ++c) {
            if (*c == '"' || *c == '\\') quoted += '\\';
            quoted += *c == '\r' || *c == '\n' ? '_' : *c;
        }
        message += "--b\r\nContent-Disposition: attachment; filename=\"" + quoted + "\"\r\n\r\ndata\r\n";
    }
    message += "--b--\r\n";
    // A link planted under the first name the parts will take, pointing outside.
    std::filesystem::path outside = dir / "outside.txt";
    std::ofstream(outside) << "untouched";
    std::error_code linkError;
    std::filesystem::create_symlink(outside, dir / "out" / "escape.txt", linkError);
    const std::string folder = (dir / "out").string();
    InetMimeOptions options = Options(InetMimeSaveAttachments);
    options.folder = folder.c_str();
    Parsed p(message, &options);
    ASSERT_EQ(p.result, InetSuccess);
    ASSERT_EQ(p.count, 1 + int(std::size(names)));
    const char *expected[] = {linkError ? "escape.txt" : "escape-2.txt", "win.txt", "passwd", "_CON", "_nul.txt",
                              "attachment", "a_b.txt", "evil.txt", "x__y.txt"};
    for (int i = 1; i < p.count; ++i) {
        SCOPED_TRACE(names[i - 1]);
        ASSERT_NE(p[i].savedPath, nullptr);
        const std::filesystem::path saved = std::filesystem::u8path(p[i].savedPath);
        EXPECT_EQ(saved.parent_path(), std::filesystem::path(folder));
        EXPECT_EQ(saved.filename().string(), expected[i - 1]);
        EXPECT_EQ(std::filesystem::file_size(saved), 4u);
    }
    {
        std::ifstream in(outside);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "untouched");
    }
    std::filesystem::remove_all(dir);
}

std::string ReadAll(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Attachments(const std::vector<std::string> &names) {
    std::string message = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (const std::string &name : names)
        message += "--b\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\nnew " + name + "\r\n";
    return message + "--b--\r\n";
}

// A replace never writes into what is at the name: a link to a file outside and a hard link to
// one are replaced as entries (the outside file keeps its bytes), a folder there makes the part
// take the next number.
TEST(MimeParse, ReplacesWithoutWritingThroughWhatIsPlanted) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "inetcall-mime-replace";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "out" / "dir.txt");
    std::ofstream(dir / "outside.txt") << "untouched";
    std::ofstream(dir / "out" / "plain.txt") << "old";
    std::error_code linkError, hardError;
    std::filesystem::create_symlink(dir / "outside.txt", dir / "out" / "link.txt", linkError);
    std::filesystem::create_hard_link(dir / "outside.txt", dir / "out" / "hard.txt", hardError);
    const std::string folder = (dir / "out").string();
    InetMimeOptions options = Options(InetMimeSaveAttachments | InetMimeOverwrite);
    options.folder = folder.c_str();
    struct Row {
        const char *name, *saved;
        bool planted;
    } rows[] = {{"plain.txt", "plain.txt", true},
                {"link.txt", "link.txt", !linkError},
                {"hard.txt", "hard.txt", !hardError},
                {"dir.txt", "dir-2.txt", true}};
    std::vector<std::string> names;
    for (const Row &r : rows) names.push_back(r.name);
    Parsed p(Attachments(names), &options);
    ASSERT_EQ(p.result, InetSuccess);
    ASSERT_EQ(p.count, 1 + int(std::size(rows)));
    for (int i = 1; i < p.count; ++i) {
        const Row &r = rows[i - 1];
        SCOPED_TRACE(r.name);
        ASSERT_NE(p[i].savedPath, nullptr);
        const std::filesystem::path saved = std::filesystem::u8path(p[i].savedPath);
        EXPECT_EQ(saved.filename().string(), r.saved);
        EXPECT_FALSE(std::filesystem::is_symlink(saved));
        EXPECT_EQ(ReadAll(saved), std::string("new ") + r.name);
        EXPECT_EQ(p[i].defects, 0);
    }
    EXPECT_EQ(ReadAll(dir / "outside.txt"), "untouched");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out" / "dir.txt"));
    // Nothing but the attachments and the planted folder is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "out"), {}), 5);
    std::filesystem::remove_all(dir);
}

// One name for many attachments: each one is saved and reported under its own number, the first
// taking the number after the files already there; a part that finds no free number is flagged
// (and no temporary file is left); a folder that cannot be written is named.
TEST(MimeParse, SavesEveryAttachmentOfOneName) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "inetcall-mime-same";
    for (int flags : {int(InetMimeSaveAttachments), InetMimeSaveAttachments | InetMimeOverwrite}) {
        SCOPED_TRACE(flags);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "x.txt") << "old";
        const std::string folder = dir.string();
        InetMimeOptions options = Options(flags);
        options.folder = folder.c_str();
        Parsed p(Attachments(std::vector<std::string>(1200, "x.txt")), &options);
        ASSERT_EQ(p.result, InetSuccess);
        ASSERT_EQ(p.count, 1201);
        const bool replace = flags & InetMimeOverwrite;
        for (int i = 1; i < p.count; ++i) {
            ASSERT_NE(p[i].savedPath, nullptr) << i;
            const int n = replace ? i : i + 1;
            EXPECT_EQ(std::filesystem::u8path(p[i].savedPath).filename().string(),
                      n == 1 ? std::string("x.txt") : "x-" + std::to_string(n) + ".txt");
        }
        EXPECT_EQ(ReadAll(dir / "x.txt"), replace ? "new x.txt" : "old");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), replace ? 1200 : 1201);
    }
    // Every number taken: the part is flagged and left unsaved, the reading goes on.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (int n = 1; n <= 1000; ++n) std::ofstream(dir / (n == 1 ? std::string("y.txt") : "y-" + std::to_string(n) + ".txt"));
    {
        const std::string folder = dir.string();
        InetMimeOptions options = Options(InetMimeSaveAttachments);
        options.folder = folder.c_str();
        Parsed p(Attachments({"y.txt", "z.txt"}), &options);
        ASSERT_EQ(p.result, InetSuccess);
        ASSERT_EQ(p.count, 3);
        EXPECT_EQ(p[1].defects, InetMimeDefectNotSaved);
        EXPECT_EQ(p[1].savedPath, nullptr);
        ASSERT_NE(p[2].savedPath, nullptr);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1001);
    }
    std::filesystem::remove_all(dir);
    const std::string missing = (dir / "missing").string();
    InetMimeOptions options = Options(InetMimeSaveAttachments);
    options.folder = missing.c_str();
    Parsed p(Attachments({"x.txt"}), &options);
    EXPECT_EQ(p.result, InetErrFileOperation);
    char detail[512] = "";
    InetGetErrorDetail(detail, sizeof detail);
    EXPECT_NE(std::string(detail).find(missing), std::string::npos) << detail;
}

// Messages that break a rule where Python's reader still finds their structure, and so does this
// one: line ends of CR alone, a header line that starts with ":" (kept in the header, the fields
// after it read), a header past 256 KiB whose Content-Type comes after the cut, and a "From "
// line at the start of a part's header.
TEST(MimeParse, ReadsOddMessagesAsPythonDoes) {
    std::string received;
    for (int i = 0; i < 5000; ++i) received += "Received: from relay" + std::to_string(i) + ".example.org by mx.example.org\r\n";
    const std::string longField = "X-Long: " + std::string(1 << 20, 'a') + "\r\n";
    const std::string multipart = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nhello\r\n--b--\r\n";
    struct Row {
        const char *name;
        std::string message;
        int count, part;
        const char *type, *data;
        int defects;
    } rows[] = {
        {"CR alone", "Subject: a\rContent-Type: text/html\r\rbody\rline\r", 1, 0, "text/html", "body\rline\r", 0},
        {"CR alone, multipart", "Content-Type: multipart/mixed; boundary=b\r\r--b\rContent-Type: text/x\r\rhello\r--b--\r",
         2, 1, "text/x", "hello", 0},
        {"CR alone, a CR LF after it", "Content-Type: text/x\r\r\nbody", 1, 0, "text/x", "body", 0},
        {"colon first", ":bad\r\nContent-Type: text/html\r\n\r\nx", 1, 0, "text/html", "x", 0},
        {"header of 5000 lines", received + multipart, 2, 1, "text/plain", "hello", InetMimeDefectLongHeader},
        {"a line of 1 MiB", longField + multipart, 2, 1, "text/plain", "hello", InetMimeDefectLongHeader},
        {"From line in a part", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nFrom x\r\nContent-Type: text/html\r\n\r\nbody\r\n--b--\r\n",
         2, 1, "text/html", "body", 0},
    };
    for (const Row &r : rows) {
        for (size_t piece : {r.message.size(), size_t(1), size_t(7)}) {
            SCOPED_TRACE(std::string(r.name) + " in pieces of " + std::to_string(piece));
            MimeReaderLimits limits;
            MimeReader reader(limits);
            for (size_t at = 0; at < r.message.size(); at += piece) reader.Feed(std::string_view(r.message).substr(at, piece));
            ASSERT_EQ(reader.Finish(), 0);
            const std::vector<MimePartRecord> &parts = reader.Parts();
            ASSERT_EQ(int(parts.size()), r.count);
            const MimePartRecord &p = parts[size_t(r.part)];
            EXPECT_EQ(p.type + "/" + p.subtype, r.type);
            EXPECT_EQ(p.data, r.data);
            EXPECT_EQ(parts[0].defects, r.defects);
        }
    }
}

// Text parts in the charsets mail comes in, the same on both targets: Shift_JIS as the code page
// that sends it (backslash and tilde kept), UTF-16 and UTF-32 by their byte-order marks, the names
// of the common code pages, and a double-byte text long past the converter's old 1 MiB pieces.
TEST(MimeParse, ReadsTextInItsCharset) {
    struct Row {
        const char *charset;
        std::string body, text;
    } rows[] = {
        {"shift_jis", "C:\\path ~ \x93\xfa\x96\x7b", "C:\\path ~ 日本"},
        {"x-sjis", "a\\b~", "a\\b~"},
        {"utf-16", std::string("\xfe\xff\x00\x41\x00\xe9", 6), "Aé"},
        {"utf-16", std::string("\xff\xfe\x41\x00\xe9\x00", 6), "Aé"},
        {"utf-32", std::string("\xff\xfe\x00\x00\x00\xf6\x01\x00", 8), "😀"},
        {"cp1253", "\xe1", "α"},
        {"cp1258", "\xe0", "à"},
        {"latin9", "\xa4", "€"},
        {"iso-8859-15", "\xa4", "€"},
        {"cp819", "\xe9", "é"},
        {"ks_c_5601-1987", "\xb0\xa1", "가"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.charset);
        Parsed p(std::string("Content-Type: text/plain; charset=") + r.charset + "\r\n\r\n" + r.body);
        ASSERT_EQ(p.result, InetSuccess);
        ASSERT_NE(p[0].text, nullptr);
        EXPECT_EQ(std::string(p[0].text, size_t(p[0].textSize)), r.text);
    }
    for (const char *charset : {"gbk", "shift_jis"}) {
        SCOPED_TRACE(charset);
        const std::string unit = std::strcmp(charset, "gbk") == 0 ? "\xce\xc4\xd6\xd0" : "\x93\xfa\x96\x7b";
        std::string body = "a", expected = "a";
        for (int i = 0; i < 300000; ++i) {
            body += unit;
            expected += std::strcmp(charset, "gbk") == 0 ? "文中" : "日本";
        }
        Parsed p(std::string("Content-Type: text/plain; charset=") + charset + "\r\n\r\n" + body);
        ASSERT_NE(p[0].text, nullptr);
        EXPECT_TRUE(std::string(p[0].text, size_t(p[0].textSize)) == expected);
    }
}

TEST(MimeHeader, Pop3FieldDecoded) {
    const char *header = "Subject: =?UTF-8?Q?Gr=C3=BC?=\r\n =?UTF-8?Q?=C3=9Fe?=\r\nFrom: =?ISO-8859-1?Q?J=F6rg?= <j@x.org>";
    struct Row {
        const char *name;
        int flags;
        const char *expected;
    } rows[] = {
        {"subject", InetPop3Decoded, "Grüße"},
        {"Subject", 0, "=?UTF-8?Q?Gr=C3=BC?= =?UTF-8?Q?=C3=9Fe?="},
        {"FROM", InetPop3Decoded, "Jörg <j@x.org>"},
    };
    for (const Row &r : rows) {
        char *value = nullptr;
        ASSERT_EQ(InetPop3ParseMessageHeaderEx(header, r.name, r.flags, &value), InetSuccess) << r.name;
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value, r.expected) << r.name;
        InetFreeMemory(value);
    }
    char *value = reinterpret_cast<char *>(1);
    EXPECT_EQ(InetPop3ParseMessageHeaderEx(header, "Cc", InetPop3Decoded, &value), InetSuccess);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(InetPop3ParseMessageHeaderEx(header, "Subject", 0x2, &value), InetErrInvalidParameter);
    EXPECT_EQ(InetPop3ParseMessageHeaderEx("", "Subject", InetPop3Decoded, &value), InetErrInvalidParameter);
}

// The corpus (tests/mime_corpus.py makes it): each message's reading written beside it for the
// script to compare with Python's.
TEST(MimeCorpus, WritesItsReading) {
    const char *dir = std::getenv("INETCALL_MIME_CORPUS");
    if (!dir || !*dir) GTEST_SKIP() << "INETCALL_MIME_CORPUS is not set";
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".eml") continue;
        ++files;
        InetMimePart *parts = nullptr;
        int count = 0;
        ASSERT_EQ(InetMimeParseFile(entry.path().string().c_str(), nullptr, &parts, &count), InetSuccess);
        std::string json = "[";
        for (int i = 0; i < count; ++i) {
            const InetMimePart &p = parts[i];
            bool parent = false;
            for (int k = i + 1; k < count; ++k) parent |= parts[k].parent == i;
            auto text = [](const char *t) { return "\"" + std::string(t) + "\""; };
            auto hex = [](const char *t, long long n) { return t ? "\"" + Hex(std::string_view(t, size_t(n))) + "\"" : std::string("null"); };
            json += std::string(i ? ", " : "") + "{\"type\": " + text(p.type) + ", \"subtype\": " + text(p.subtype) +
                    ", \"charset\": " + text(p.charset) + ", \"disposition\": " + text(p.disposition) +
                    ", \"filename\": \"" + Hex(p.fileName) + "\", \"data\": " +
                    (parent || std::string(p.type) == "multipart" ? std::string("null") : hex(p.data, p.size)) +
                    ", \"text\": " + hex(p.text, p.textSize) + "}";
        }
        json += "]";
        InetFreeMemory(parts);
        std::filesystem::path out = entry.path();
        out.replace_extension(".ours");
        std::ofstream(out, std::ios::binary) << json;
    }
    EXPECT_GE(files, 500);
}

// The oracle of the fuzz targets reads the same structure from a message that keeps every rule.
TEST(MimeParse, AgreesWithTheStrictOracle) {
    const std::string message = Crlf(
        "Content-Type: multipart/mixed; boundary=\"x\"\n\n--x\nContent-Type: text/plain; charset=utf-8\n"
        "Content-Transfer-Encoding: quoted-printable\n\nGr=C3=BC=C3=9Fe\n--x\nContent-Type: application/pdf; "
        "name=\"a.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n--x--\n");
    mimereader::Entity e;
    ASSERT_EQ(mimereader::Read(message, &e), "");
    std::vector<const mimereader::Entity *> leaves;
    mimereader::Leaves(e, &leaves);
    Parsed p(message);
    ASSERT_EQ(p.count, 3);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(p.Data(1), leaves[0]->body);
    EXPECT_EQ(p.Data(2), leaves[1]->body);
}

}  // namespace
