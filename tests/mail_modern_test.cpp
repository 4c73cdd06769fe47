// The second version of InetSendMailEx's mail: the header encoders and the address reader as
// tables, and against the scripted server the per-recipient answers in both delivery modes, Bcc
// kept out of the header, pipelining, SIZE, 8BITMIME and SMTPUTF8.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/mime_reader.h"
#include "inetcall.h"
#include "kit/host.h"
#include "kit/server.h"
#include "mail/mime_text.h"
#include "mail/smtp.h"
#include "mail/smtp_message.h"
#include "platform/platform.h"
#include "smtp_support.h"
#include "socket/wsock.h"
#include "support.h"

namespace {

using mimereader::Entity;

// Base64 decoded, for the encoded words' payloads.
std::string FromBase64(std::string_view text) {
    // A character's position in this string is its 6-bit value.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, count = 0;
    for (char c : text) {
        // Padding ends the data. The fewer than 8 bits still pending are filler and are dropped.
        if (c == '=') break;
        // The text must be plain base64 up to the padding. Bits already written out are not
        // cleared; they move up and fall off the top of the unsigned value, and the mask below
        // hides the rest.
        bits = (bits << 6) | unsigned(alphabet.find(c));
        count += 6;
        // For "w6k=" the values are 48, 58 and 36. After two characters 12 bits are pending and C3
        // goes out, leaving 4; the third makes 10, A9 goes out and 2 are left: the two bytes of
        // "é".
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Splits at CR LF only; a bare CR or LF stays inside its line. There is at least one element, and
// a text that ends in CR LF gives an empty last one.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
        size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return lines;
        at = end + 2;
    }
}

// n counts pieces, not bytes: 22 times "é" is 44 bytes.
std::string Repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Encoded words at the fold limits: every word within 75 characters, every line within 78, no
// character split between words, and the payloads together give the text back.
TEST(MimeText, EncodedWordsFoldWithinTheLimits) {
    // The lengths sit around the edge of one word. "=?UTF-8?B?" and "?=" take 12 of the 75
    // characters, and the 63 left hold 60 characters of base64, which is 45 bytes. So 22 "é" (44
    // bytes) and 15 "€" (45) fit into one word at the start of a line, while 23 "é" (46) and 16
    // "€" (48) do not. The last text puts "é" right behind byte 45.
    const std::string texts[] = {"é", Repeat("é", 21), Repeat("é", 22), Repeat("é", 23), Repeat("€", 15),
                                 Repeat("€", 16), Repeat("😀", 11), Repeat("😀", 12), Repeat("aé€😀", 40),
                                 Repeat("x", 45) + "é"};
    // The characters that already stand on the first line. With 40 used, 38 are left: 12 for the
    // frame, 24 of base64, so at most 18 bytes in the first word.
    for (size_t used : {size_t(0), size_t(9), size_t(40)}) {
        for (const std::string &text : texts) {
            const std::string encoded = EncodedWords(text, used);
            std::string decoded;
            const std::vector<std::string> lines = Lines(encoded);
            for (size_t i = 0; i < lines.size(); ++i) {
                std::string word = lines[i];
                // Only the first line shares its room with what stands before the value. A later
                // line counts its leading blank, which is still in word here.
                EXPECT_LE((i == 0 ? used : 0) + word.size(), 78u) << text << " used " << used << " line " << i;
                if (i > 0) {
                    // The blank marks the line as a continuation of the header. It is not part of
                    // the encoded word, so it is taken off before the 75 check.
                    ASSERT_EQ(word[0], ' ');
                    word.erase(0, 1);
                }
                EXPECT_LE(word.size(), 75u) << word;
                ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
                ASSERT_EQ(word.substr(word.size() - 2), "?=") << word;
                // Skips the 10 characters of the prefix; 12 is the prefix and the closing "?="
                // together.
                const std::string payload = FromBase64(word.substr(10, word.size() - 12));
                // Each payload is checked by itself, since joined payloads would hide a cut: "€"
                // divided after two bytes leaves E2 82 in one word and AC in the next, and neither
                // is valid alone.
                EXPECT_TRUE(IsValidUtf8(payload)) << "a character split: " << word;
                decoded += payload;
            }
            EXPECT_EQ(decoded, text) << "used " << used;
        }
    }
}

// One encoder's input and expected output.
struct TextCase {
    std::string text, expected;
};

// Takes anything callable with a string, so a function can be passed as it is and one with more
// arguments through a lambda that fixes them.
template <class Encode>
void CheckEncoder(Encode encode, const std::vector<TextCase> &cases) {
    for (const TextCase &c : cases) EXPECT_EQ(encode(c.text), c.expected) << c.text;
}

TEST(MimeText, HeaderValueEncodesOnlyWhatNeedsIt) {
    // A value is encoded as a whole, not letter by letter: "Grüße" is 7 bytes and becomes 12
    // base64 characters in one word. An empty value stays empty rather than becoming an empty
    // encoded word.
    CheckEncoder([](const std::string &t) { return HeaderValue(t, 9); }, {
        {"Plain subject", "Plain subject"},
        {"", ""},
        {"Grüße", "=?UTF-8?B?R3LDvMOfZQ==?="},
        // Text that looks like an encoded word is encoded, so that a reader shows it as it is.
        {"=?x?", "=?UTF-8?B?PT94Pw==?="},
    });
}

TEST(MimeText, QuotedPrintable) {
    // A line holds 76 characters, and a soft break's "=" counts as one of them. So 76 times "a"
    // stays whole, while 77 break after 75. An escape is not divided: after 74 "a" the three
    // characters of =C3 would leave no room for the "=", so the break goes before "é". A blank or
    // tab is escaped only at the end of a line or of the text, and a period only at the start of a
    // line, where SMTP gives it a meaning.
    CheckEncoder(QuotedPrintable, {
        {"plain", "plain"},
        {"a = b", "a =3D b"},
        {"trailing \r\nspace", "trailing=20\r\nspace"},
        {"tab\t", "tab=09"},
        {"inner  blanks stay", "inner  blanks stay"},
        {"bare\nLF and\rCR", "bare\r\nLF and\r\nCR"},
        {".period\r\n.", "=2Eperiod\r\n=2E"},
        {"Grüße", "Gr=C3=BC=C3=9Fe"},
        {Repeat("a", 76), Repeat("a", 76)},
        {Repeat("a", 77), Repeat("a", 75) + "=\r\naa"},
        {Repeat("a", 75) + " ", Repeat("a", 75) + "=\r\n=20"},
        {Repeat("a", 74) + "é", Repeat("a", 74) + "=\r\n=C3=A9"},
        {Repeat("a", 75) + ".", Repeat("a", 75) + "."},
        {Repeat("a", 76) + ".b", Repeat("a", 75) + "=\r\na.b"},
        // A period that a soft break puts at the start of a line.
        {Repeat("a", 75) + ".b", Repeat("a", 75) + "=\r\n=2Eb"},
    });
}

TEST(MimeText, ExtendedParameter) {
    // The percent escapes stand for UTF-8 bytes, so "é" becomes two of them, C3 and A9.
    EXPECT_EQ(ExtendedParameter("filename", "résumé.pdf"), "filename*=UTF-8''r%C3%A9sum%C3%A9.pdf");
    // The quote, asterisk and percent sign have a meaning in this notation itself, so they are
    // escaped although they are ASCII.
    EXPECT_EQ(ExtendedParameter("filename", "a b'*%\"x"), "filename*=UTF-8''a%20b%27%2A%25%22x");
}

TEST(MimeText, AttachmentTypesAndNames) {
    const struct {
        const char *name, *type;
    } types[] = {
        {"a.txt", "text/plain"}, {"a.HTML", "text/html"}, {"a.htm", "text/html"}, {"a.csv", "text/csv"},
        {"a.json", "application/json"}, {"a.xml", "application/xml"}, {"a.pdf", "application/pdf"},
        {"a.png", "image/png"}, {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.gif", "image/gif"},
        {"a.zip", "application/zip"}, {"a.tar.gz", "application/octet-stream"}, {"noextension", "application/octet-stream"},
        {"a.pdf.exe", "application/octet-stream"},
    };
    for (const auto &t : types) EXPECT_EQ(AttachmentContentType(t.name), t.type) << t.name;
    const std::string boundary = "\r\n--" + mailtest::kBoundary + "\r\n";
    EXPECT_EQ(ModernPartHeader("a \"b\".txt", "text/plain", mailtest::kBoundary, Charset{}),
              boundary + "Content-Type: text/plain;\r\n name=\"a \\\"b\\\".txt\"\r\nContent-Transfer-Encoding: base64\r\n"
                         "Content-Disposition: attachment;\r\n filename=\"a \\\"b\\\".txt\"\r\n\r\n");
    EXPECT_EQ(ModernPartHeader("Résumé.pdf", "application/pdf", mailtest::kBoundary, Charset{}),
              boundary + "Content-Type: application/pdf;\r\n name=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\"\r\n"
                         "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
                         " filename*=UTF-8''R%C3%A9sum%C3%A9.pdf\r\n\r\n");
}

TEST(MimeText, Utf8Validity) {
    // The refused ones in turn: a lead byte with nothing after it, "/" spelled in two bytes and
    // again in three, the surrogate D800, the value 110000 just above the last code point 10FFFF,
    // a byte that UTF-8 never uses, and a lead byte followed by an ordinary character.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"ascii", true}, {"é€😀", true}, {"\xC3", false}, {"\xC0\xAF", false}, {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xFF", false}, {"a\xC3(", false},
    };
    for (const auto &c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(MimeText, AddressLists) {
    const struct {
        std::string list;
        bool ok;
        std::vector<std::pair<std::string, std::string>> addresses;
    } cases[] = {
        {"ann@x.test", true, {{"", "ann@x.test"}}},
        {"Ann Example <ann@x.test>, bob@x.test", true, {{"Ann Example", "ann@x.test"}, {"", "bob@x.test"}}},
        {"\"Example, Ann\" <ann@x.test>,,  <bob@x.test> ", true, {{"Example, Ann", "ann@x.test"}, {"", "bob@x.test"}}},
        {"\"A \\\"B\\\"\" <ab@x.test>", true, {{"A \"B\"", "ab@x.test"}}},
        {"Jörg <jörg@x.test>", true, {{"Jörg", "jörg@x.test"}}},
        {"Ann <ann@x.test", false, {}},
        {"\"Ann <ann@x.test>", false, {}},
        {"Ann <>", false, {}},
        {"ann bob@x.test", false, {}},
        {"", true, {}},
        {"o'brien+tag/x=y@sub.x.test, a@[192.0.2.1]", true, {{"", "o'brien+tag/x=y@sub.x.test"}, {"", "a@[192.0.2.1]"}}},
        // Specials that a reader would take for a comment, a group, a second address or a route:
        // the header would name another address than the envelope.
        {"a(x)@b.test", false, {}},
        {"a:b@c.test", false, {}},
        {"x <a,b@c.test>", false, {}},
        {"a@b@c.test", false, {}},
        {"a;b@c.test", false, {}},
        {"a[b]@c.test", false, {}},
        {".a@x.test", false, {}},
        {"a.@x.test", false, {}},
        {"a..b@x.test", false, {}},
        {"a@x..test", false, {}},
        {"a@(x).test", false, {}},
        {"a@[1.2\\.3]", false, {}},
        {"a@[]", false, {}},
        {"post(x)master", false, {}},
    };
    for (const auto &c : cases) {
        std::vector<MailAddress> got;
        EXPECT_EQ(ParseAddressList(c.list, &got).empty(), c.ok) << c.list;
        if (!c.ok) continue;
        ASSERT_EQ(got.size(), c.addresses.size()) << c.list;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.addresses[i].first) << c.list;
            EXPECT_EQ(got[i].address, c.addresses[i].second) << c.list;
        }
    }
}

TEST(MimeText, HeaderAddresses) {
    const struct {
        MailAddress address;
        std::string expected;
    } cases[] = {
        {{"", "a@x.test"}, "a@x.test"},
        {{"Ann Example", "a@x.test"}, "Ann Example <a@x.test>"},
        {{"Example, Ann", "a@x.test"}, "\"Example, Ann\" <a@x.test>"},
        {{"Ann \"A\" B.", "a@x.test"}, "\"Ann \\\"A\\\" B.\" <a@x.test>"},
        {{"Jörg", "j@x.test"}, "=?UTF-8?B?SsO2cmc=?= <j@x.test>"},
        // Blanks a reader would not keep unquoted: at either end, in a run, a tab.
        {{" lead trail ", "a@x.test"}, "\" lead trail \" <a@x.test>"},
        {{"Ann  Lee", "a@x.test"}, "\"Ann  Lee\" <a@x.test>"},
        {{"Ann\tLee", "a@x.test"}, "\"Ann\tLee\" <a@x.test>"},
    };
    for (const auto &c : cases) EXPECT_EQ(HeaderAddress(c.address, false), c.expected) << c.expected;
}

TEST(MimeText, AddressListsFoldBeforeTheLineLimit) {
    const MailAddress a{"", Repeat("a", 30) + "@x.test"};  // 37 characters
    EXPECT_EQ(HeaderAddressList({a}, 4, false), a.address);
    // 4 + 37 + 1 + 37 = 79: the second address goes on a line of its own.
    EXPECT_EQ(HeaderAddressList({a, a}, 4, false), a.address + ",\r\n " + a.address);
    EXPECT_EQ(HeaderAddressList({a, a}, 3, false), a.address + "," + a.address);
    // The comma after an address stays on its line: 3 + 37 + 1 + 38 = 79 folds before the second.
    EXPECT_EQ(HeaderAddressList({a, a, a}, 3, false), a.address + ",\r\n " + a.address + "," + a.address);
}

// A display name of one word that fits a line of its own but not the field's first line (after
// "From: ", "Reply-To: ") folds before it: no line past 998 characters, the name back whole.
TEST(MimeText, AFirstNameOfOneLongWordFoldsBeforeIt) {
    const struct {
        std::string name;
        size_t used;
        bool utf8Header;
    } cases[] = {
        {Repeat("A", 995), 6, false},  {Repeat("B", 990), 10, false}, {Repeat("T", 995), 4, false},
        {Repeat("ü", 497), 6, true},   {Repeat("A", 997), 0, false},  {Repeat("A", 992), 6, false},
    };
    for (const auto &c : cases) {
        const std::vector<MailAddress> list = {{c.name, "ann@example.test"}, {"Second " + c.name, "s@example.test"}};
        const std::string value = HeaderAddressList(list, c.used, c.utf8Header);
        EXPECT_LE(LongestLine(std::string(c.used, 'F') + value), kHeaderLineMax) << c.name.size() << " at " << c.used;
        const auto got = mimereader::ReadAddressList(mimereader::Unfolded(value));
        ASSERT_EQ(got.size(), 2u) << c.name.size();
        EXPECT_TRUE(got[0].first == c.name) << c.name.size() << " at " << c.used;
        EXPECT_EQ(got[0].second, "ann@example.test");
        EXPECT_TRUE(got[1].first == "Second " + c.name) << c.name.size() << " at " << c.used;
    }
    // A name that fits the field's first line stays on it.
    EXPECT_EQ(HeaderAddressList({{Repeat("A", 70), "a@x.test"}}, 6, false), Repeat("A", 70) + "\r\n <a@x.test>");
}

// A name that fits one encoded word is never split, wherever the line leaves it (readers differ
// on the blank between two encoded words of a name); a longer one splits only after its own
// blanks, each word ending in one, unless a word of the name alone passes an encoded word.
TEST(MimeText, EncodedNamesSplitOnlyAtTheirBlanks) {
    EXPECT_EQ(HeaderAddressList({{"", Repeat("x", 29) + "@example.test"}, {"Zoë Ångström", "z@example.test"}}, 4, false),
              Repeat("x", 29) + "@example.test,\r\n =?UTF-8?B?Wm/DqyDDhW5nc3Ryw7Zt?= <z@example.test>");
    const std::string oneWord = "Zoë Ångström 😀 Ünïcode Name";  // 35 bytes: one word of 60 characters
    for (size_t used : {size_t(4), size_t(6), size_t(10)}) {
        // Bare addresses of every length that the field's first line holds.
        for (size_t k = 1; used + k + 14 <= kHeaderLineFold; ++k) {
            const std::vector<MailAddress> list = {{"", Repeat("x", k) + "@example.test"}, {oneWord, "z@example.test"}};
            const std::string value = HeaderAddressList(list, used, false);
            size_t words = 0;
            for (size_t at = value.find("=?UTF-8?B?"); at != std::string::npos; at = value.find("=?UTF-8?B?", at + 1)) ++words;
            EXPECT_EQ(words, 1u) << k << " at " << used << ": " << value;
            EXPECT_LE(LongestLine(std::string(used, 'F') + value), kHeaderLineFold) << k;
        }
    }
    // The first address of the field: its word takes what is left of the field's first line.
    EXPECT_EQ(HeaderAddressList({{oneWord, "z@example.test"}}, 10, false),
              "=?UTF-8?B?Wm/DqyDDhW5nc3Ryw7ZtIPCfmIAgw5xuw69jb2RlIE5hbWU=?=\r\n <z@example.test>");
    // The first address of a field, whose words cannot fold before the first: a name that fits
    // one word folds after the field's name rather than split, and so does a word of the name
    // that the first line would cut.
    const struct {
        std::string name;
        size_t used;
        std::vector<std::string> pieces;
    } firsts[] = {
        {Repeat("Zoë ", 8) + "Ende", 10, {Repeat("Zoë ", 8) + "Ende"}},
        {Repeat("Zoë ", 8) + "Ende", 4, {Repeat("Zoë ", 8) + "Ende"}},
        {"Zoë " + Repeat("ü", 20) + " Ende", 30, {"Zoë ", Repeat("ü", 20) + " Ende"}},
        {Repeat("ü", 20) + " " + Repeat("ö", 20), 30, {Repeat("ü", 20) + " ", Repeat("ö", 20)}},
        // A word longer than an encoded word is cut anyway: the first line takes what it holds.
        {Repeat("ü", 30) + "x", 30, {Repeat("ü", 13), Repeat("ü", 17) + "x"}},
    };
    for (const auto &c : firsts) {
        const std::string value = HeaderAddressList({{c.name, "z@example.test"}}, c.used, false);
        EXPECT_LE(LongestLine(std::string(c.used, 'F') + value), kHeaderLineFold) << c.name;
        std::vector<std::string> pieces;
        for (size_t at = value.find("=?UTF-8?B?"); at != std::string::npos; at = value.find("=?UTF-8?B?", at + 1))
            pieces.push_back(FromBase64(value.substr(at + 10, value.find("?=", at + 10) - at - 10)));
        EXPECT_EQ(pieces, c.pieces) << c.name << " at " << c.used << ": " << value;
    }
    const struct {
        std::string name;
        Charset charset;
    } longNames[] = {
        {Repeat("Zoë 😀 ", 30) + "Ende", Charset{}},
        {Repeat("Grüße aus Köln ", 12), Charset{}},
        {Repeat("Gr\xFC\xDF" "e aus K\xF6ln ", 12) + "Ende", Charset{"iso-8859-15", CharsetKind::SingleByte}},
        {Repeat("\x93\xfa\x96\x7b\x8c\xea \x83\x65\x83\x4c\x83\x58\x83\x67 ", 10), Charset{"Shift_JIS", CharsetKind::ShiftJis}},
    };
    for (const auto &c : longNames) {
        const std::string value = HeaderAddressList({{c.name, "z@example.test"}}, 6, false, c.charset);
        EXPECT_LE(LongestLine("From: " + value), kHeaderLineFold);
        const auto got = mimereader::ReadAddressList(mimereader::Unfolded(value));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, c.name);
        // Every encoded word but the last holds text that ends in a blank of the name.
        const std::string prefix = "=?" + c.charset.name + "?B?";
        std::vector<std::string> pieces;
        for (size_t at = value.find(prefix); at != std::string::npos; at = value.find(prefix, at + 1)) {
            const size_t start = at + prefix.size();
            pieces.push_back(FromBase64(value.substr(start, value.find("?=", start) - start)));
        }
        ASSERT_GT(pieces.size(), 1u);
        for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i].back(), ' ') << c.name << ": " << pieces[i];
    }
}

TEST(MimeText, HeaderLines) {
    const struct {
        const char *line;
        bool ok;
    } cases[] = {
        {"X-Tag: one", true}, {"X-Empty:", true}, {"X-Tag one", false}, {": value", false},
        {"X Tag: one", false}, {"X-Tag: a\r\nBcc: b", false}, {"X-Tag: a\nb", false}, {"X-Tag: a\rb", false},
        // Control characters other than the tab.
        {"X-A: \x01", false}, {"X-A: a\x1b[31m", false}, {"X-A: a\x7f", false}, {"X-A: a\tb", true},
        {"X-A: Gr\xC3\xBC\xC3\x9F" "e", true},
    };
    for (const auto &c : cases) EXPECT_EQ(IsHeaderLine(c.line), c.ok) << c.line;
}

// The charsets of a family are its members only: no ISO 8859 part 0, 12 or past 16, no Windows
// code page past 1258, no leading zero.
TEST(MimeText, CharsetNames) {
    const struct {
        const char *name;
        bool known;
    } cases[] = {
        {"iso-8859-1", true},     {"ISO-8859-16", true},  {"iso-8859-11", true},   {"iso-8859-13", true},
        {"windows-1250", true},   {"Windows-1258", true}, {"cp1252", true},        {"us-ascii", true},
        {"iso-8859-0", false},    {"iso-8859-12", false}, {"iso-8859-17", false},  {"iso-8859-99", false},
        {"iso-8859-01", false},   {"iso-8859-", false},   {"windows-1259", false}, {"windows-12599", false},
        {"windows-125", false},   {"cp12599", false},     {"cp1249", false},       {"cp125x", false},
        {"windows-01252", false}, {"cp874", false},
    };
    for (const auto &c : cases) {
        Charset charset;
        EXPECT_EQ(FindCharset(c.name, &charset), c.known) << c.name;
    }
}

TEST(MimeText, TextEncodingChoice) {
    // One character over the 998 that a mail line may have without its CR LF. The last case cuts
    // it to 998 and uses it twice, which shows that the count starts again at each line break.
    const std::string longLine = Repeat("a", 999);
    const struct {
        std::string text;
        bool eightBitMime;
        TextEncoding expected;
    } cases[] = {
        {"plain\r\ntext", true, TextEncoding::SevenBit},
        {"plain", false, TextEncoding::SevenBit},
        {"Grüße", true, TextEncoding::EightBit},
        {"Grüße", false, TextEncoding::QuotedPrintable},
        {"bad \xC3(", true, TextEncoding::QuotedPrintable},
        {longLine, true, TextEncoding::QuotedPrintable},
        {longLine.substr(1) + "\r\n" + longLine.substr(1), true, TextEncoding::SevenBit},
    };
    // Prints only the beginning of the text, as some of these run to thousands of characters.
    for (const auto &c : cases) EXPECT_EQ(ChooseTextEncoding(c.text, c.eightBitMime), c.expected) << c.text.substr(0, 20);
}

TEST(MimeText, MessageIdsDiffer) {
    // Same domain and back to back, so the part before the "@" has to make the difference.
    const std::string a = NewMessageId("x.test"), b = NewMessageId("x.test");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.front(), '<');
    // "@x.test>" is 8 characters long.
    EXPECT_EQ(a.substr(a.size() - 8), "@x.test>");
}

// One RCPT answer as the callback got it.
struct Answer {
    std::string address;
    int code;
    // The lines of a longer reply arrive as one string, joined by " / ".
    std::string reply;
    // Lets a test compare the whole list of answers, order included, in one EXPECT_EQ.
    bool operator==(const Answer &) const = default;
};

// context is the vector that SetUp put into recipientContext. The strings are copied into the
// Answer, so the pointers need to hold only during the call.
void RecordAnswer(void *context, const char *address, int code, const char *reply) {
    static_cast<std::vector<Answer> *>(context)->push_back({address, code, reply});
}

// Starts every test with a complete mail to four recipients, two in To and one each in Cc and Bcc;
// a test then changes only what it is about. The mail holds pointers, so parts, strings and the
// answer list that it names must live until Send returns.
class MailModern : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadWSockWrapper(), 0);
        // Follows the loading of the socket table, since it replaces functions in that table. The
        // scripts expect the fixed name client.inetcall.test in EHLO, whatever the machine is
        // called.
        mailtest::FixLocalHost();
        mail_.size = sizeof mail_;
        mail_.sender = "Sam Sender <s@inetcall.test>";
        mail_.recipients = "Ann Example <ann@x.test>, bob@x.test";
        mail_.cc = "Carl <carl@x.test>";
        mail_.bcc = "dora@x.test";
        mail_.subject = "Greetings";
        mail_.body = "Hello";
        mail_.recipientResult = RecordAnswer;
        mail_.recipientContext = &answers_;
        options_.size = sizeof options_;
        options_.timeoutMs = 10000;
    }

    // The address is kept in server_ because mail_.server only points into it. Both are set anew
    // on each call, so a test can send to one server after another.
    int Send(const kit::Server &server) {
        server_ = "127.0.0.1:" + std::to_string(server.Port());
        mail_.server = server_.c_str();
        return InetSendMailEx(&mail_, &options_);
    }

    InetMail mail_{};
    InetOptions options_{};
    std::string server_;
    // Is not emptied between two Sends of a test, so a comparison with the full list fits tests
    // that send once.
    std::vector<Answer> answers_;
    // Puts back the socket table's functions that FixLocalHost replaced.
    test::SystemOverride restore_;
};

// To, Cc, Bcc: the order in which the library names them. OneRefused relies on bob at index 1, and
// AllRefusedSendsNothing on the first two being the To addresses.
const std::vector<std::string> kRcpts = {"RCPT TO:<ann@x.test>", "RCPT TO:<bob@x.test>", "RCPT TO:<carl@x.test>",
                                         "RCPT TO:<dora@x.test>"};

// The greeting and EHLO with this reply.
std::vector<kit::Step> Greet(const std::string &ehloReply) {
    // ehloReply is sent as it stands, so it brings its own line endings, and "250-" on every line
    // but the last.
    return {kit::Send("220 ready\r\n"), kit::ExpectLine("EHLO client.inetcall.test"), kit::Send(ehloReply)};
}

// MAIL (with these parameters) and the four RCPTs, bob refused, each answered in turn.
void OneRefused(std::vector<kit::Step> &steps, const std::string &parameters = "") {
    // parameters is appended directly to the address, so it has to begin with a blank.
    steps.push_back(kit::ExpectLine("MAIL FROM:<s@inetcall.test>" + parameters));
    steps.push_back(kit::Send("250 ok\r\n"));
    for (const std::string &rcpt : kRcpts) {
        steps.push_back(kit::ExpectLine(rcpt));
        // The refusal has two lines on purpose: the library must read both before it takes the
        // next reply.
        steps.push_back(kit::Send(rcpt == kRcpts[1] ? "550-5.1.1 no such user\r\n550 try another\r\n" : "250 ok\r\n"));
    }
}

// DATA, the mail taken, QUIT and the close.
void Delivered(std::vector<kit::Step> &steps) {
    // ReadThrough takes the whole mail up to the line with the lone period, so the script need not
    // know its contents.
    for (const auto &s : {kit::ExpectLine("DATA"), kit::Send("354 go on\r\n"), kit::ReadThrough("\r\n.\r\n"),
                          kit::Send("250 queued\r\n"), kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"),
                          kit::WaitForClose()})
        steps.push_back(s);
}

// Accepted recipients are reported as well as the refused one, in envelope order. The code is the
// number at the start of the reply.
const std::vector<Answer> kOneRefused = {{"ann@x.test", 250, "250 ok"},
                                         {"bob@x.test", 550, "550-5.1.1 no such user / 550 try another"},
                                         {"carl@x.test", 250, "250 ok"},
                                         {"dora@x.test", 250, "250 ok"}};

// Without the flag one refusal ends the transaction: RSET and QUIT, no DATA.
TEST_F(MailModern, ARefusalEndsTheMailWithoutTheFlag) {
    // Offers no extension, so the library sends one command at a time and OneRefused can answer
    // each before the next.
    std::vector<kit::Step> steps = Greet("250 hello\r\n");
    OneRefused(steps);
    for (const auto &s : {kit::ExpectLine("RSET"), kit::Send("250 reset\r\n"), kit::ExpectLine("QUIT"),
                          kit::Send("221 bye\r\n"), kit::WaitForClose()})
        steps.push_back(s);
    kit::Server server(steps);
    EXPECT_EQ(Send(server), InetErrSendMail);
    EXPECT_NE(Detail().find("bob@x.test: 550-5.1.1 no such user"), std::string::npos) << Detail();
    EXPECT_TRUE(server.Finish());
    // All four are there although bob was refused second: the remaining recipients are still asked
    // before the library gives up.
    EXPECT_EQ(answers_, kOneRefused);
}

// With the flag the mail goes to the others and the call gives the number refused; Bcc is in the
// envelope only, the names in the header.
TEST_F(MailModern, TheFlagDeliversToThoseAccepted) {
    mail_.flags = InetMailDeliverToAccepted;
    std::vector<kit::Step> steps = Greet("250 hello\r\n");
    OneRefused(steps);
    Delivered(steps);
    kit::Server server(steps);
    EXPECT_EQ(Send(server), 1) << Detail();
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(answers_, kOneRefused);
    const std::string received = server.Received();
    // What follows DATA: the mail data.
    const std::string data = received.substr(received.find("\r\nDATA\r\n") + 8);
    // The leading CR LF ties the match to the start of a line.
    EXPECT_NE(data.find("\r\nFrom: Sam Sender <s@inetcall.test>\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nTo: Ann Example <ann@x.test>,bob@x.test\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nCc: Carl <carl@x.test>\r\n"), std::string::npos) << data;
    EXPECT_EQ(data.find("dora"), std::string::npos) << data;
    EXPECT_EQ(data.find("Bcc"), std::string::npos) << data;
    EXPECT_NE(data.find("\r\nMessage-ID: <"), std::string::npos);
    // The id ends in the domain of the sender's address, not in the client's host name.
    EXPECT_NE(data.find("@inetcall.test>\r\nMIME-Version: 1.0\r\n"), std::string::npos);
    EXPECT_NE(data.find("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n"),
              std::string::npos);
}

// Every recipient refused: RSET and QUIT even with the flag.
TEST_F(MailModern, AllRefusedSendsNothing) {
    mail_.flags = InetMailDeliverToAccepted;
    // Without Cc and Bcc only ann and bob are left, so the script needs just two RCPTs.
    mail_.cc = nullptr;
    mail_.bcc = nullptr;
    std::vector<kit::Step> steps = Greet("250 hello\r\n");
    // One refusal is permanent (550) and one temporary (450); both count as refused here.
    for (const auto &s : {kit::ExpectLine("MAIL FROM:<s@inetcall.test>"), kit::Send("250 ok\r\n"),
                          kit::ExpectLine(kRcpts[0]), kit::Send("550 no\r\n"), kit::ExpectLine(kRcpts[1]),
                          kit::Send("450 later\r\n"), kit::ExpectLine("RSET"), kit::Send("250 reset\r\n"),
                          kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::WaitForClose()})
        steps.push_back(s);
    kit::Server server(steps);
    // With nobody left the call gives an error, not the number refused.
    EXPECT_EQ(Send(server), InetErrSendMail);
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(answers_, (std::vector<Answer>{{"ann@x.test", 550, "550 no"}, {"bob@x.test", 450, "450 later"}}));
}

// With PIPELINING, MAIL and every RCPT arrive before the first reply goes out; the replies, sent
// together, are matched to their commands in order; DATA follows them.
TEST_F(MailModern, PipeliningSendsTheEnvelopeInOneGo) {
    mail_.flags = InetMailDeliverToAccepted;
    std::vector<kit::Step> steps = Greet("250-hello\r\n250 PIPELINING\r\n");
    steps.push_back(kit::ExpectLine("MAIL FROM:<s@inetcall.test>"));
    // Nothing is sent between these steps, so a client that waited for MAIL's reply before its
    // first RCPT would never get through them.
    for (const std::string &rcpt : kRcpts) steps.push_back(kit::ExpectLine(rcpt));
    // Six lines answer five commands, as bob's refusal takes two. The library has to count
    // replies, not lines, or carl would be given the second half of bob's answer.
    steps.push_back(kit::Send("250 ok\r\n250 ok\r\n550-5.1.1 no such user\r\n550 try another\r\n250 ok\r\n250 ok\r\n"));
    Delivered(steps);
    kit::Server server(steps);
    EXPECT_EQ(Send(server), 1) << Detail();
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(answers_, kOneRefused);
}

// What the server offers decides MAIL's parameters and the text's encoding; what it cannot take
// ends the call before MAIL.
TEST_F(MailModern, TheServersExtensions) {
    const struct {
        const char *what;
        const char *recipients;
        const char *body;
        // The server's whole reply to EHLO, which is where the cases differ on the server's side.
        std::string ehlo;
        std::string mailLine;  // empty: no MAIL, QUIT after EHLO
        int result;
        // Null where no mail is sent, so that there is no encoding to look for.
        const char *encoding;
    } cases[] = {
        {"8BITMIME offered, UTF-8 text", "ann@x.test", "Grüße", "250-hi\r\n250 8BITMIME\r\n",
         "MAIL FROM:<s@inetcall.test> BODY=8BITMIME", InetSuccess, "8bit"},
        {"no 8BITMIME", "ann@x.test", "Grüße", "250 hi\r\n", "MAIL FROM:<s@inetcall.test>", InetSuccess,
         "quoted-printable"},
        {"SIZE large enough", "ann@x.test", "Hello", "250-hi\r\n250 SIZE 100000\r\n",
         "MAIL FROM:<s@inetcall.test> SIZE=", InetSuccess, "7bit"},
        {"SIZE too small", "ann@x.test", "Hello", "250-hi\r\n250 SIZE 100\r\n", "", InetErrSendMail, nullptr},
        {"a non-ASCII address without SMTPUTF8", "jörg@x.test", "Hello", "250 hi\r\n", "", InetErrNotSupported,
         nullptr},
        {"a non-ASCII address with SMTPUTF8", "jörg@x.test", "Hello", "250-hi\r\n250 SMTPUTF8\r\n",
         "MAIL FROM:<s@inetcall.test> SMTPUTF8", InetSuccess, "7bit"},
    };
    for (const auto &c : cases) {
        mail_.recipients = c.recipients;
        // Leaves one recipient, to match the single RCPT in the script below.
        mail_.cc = mail_.bcc = nullptr;
        mail_.body = c.body;
        std::vector<kit::Step> steps = Greet(c.ehlo);
        if (c.mailLine.empty()) {
            // No RSET comes before this QUIT, since no transaction was begun.
            steps.push_back(kit::ExpectLine("QUIT"));
            steps.push_back(kit::Send("221 bye\r\n"));
        } else {
            // Compares only the start of MAIL, because the number after SIZE= depends on the
            // length of the generated header.
            for (const auto &s : {kit::ExpectLineStart(c.mailLine), kit::Send("250 ok\r\n"),
                                  kit::ExpectLineStart("RCPT TO:<"), kit::Send("250 ok\r\n"), kit::ExpectLine("DATA"),
                                  kit::Send("354 go on\r\n"), kit::ReadThrough("\r\n.\r\n"), kit::Send("250 queued\r\n"),
                                  kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n")})
                steps.push_back(s);
        }
        steps.push_back(kit::WaitForClose());
        kit::Server server(steps);
        EXPECT_EQ(Send(server), c.result) << c.what << ": " << Detail();
        EXPECT_TRUE(server.Finish()) << c.what;
        if (c.encoding) {
            EXPECT_NE(server.Received().find(std::string("Content-Transfer-Encoding: ") + c.encoding + "\r\n"),
                      std::string::npos)
                << c.what;
        }
    }
}

// An attachment over 2 GiB (a sparse file: one byte after a hole) is sized as any other: MAIL
// carries its SIZE=, and a server limit below it ends the call before MAIL.
TEST_F(MailModern, SizeOfAnAttachmentOver2GiB) {
    // 3,221,225,473 bytes, more than a signed 32-bit number can hold. The LL is needed, as the
    // shift would overflow in a 32-bit int.
    constexpr long long kBytes = (3LL << 30) + 1;
    const std::string path = kit::TempPath("large.bin");
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Writing one byte at offset kBytes - 1 makes the file exactly kBytes long. A failed seek
    // skips the write.
    const bool written = platform::SeekFile(file, kBytes - 1, SEEK_SET) && std::fputc('x', file) == 'x';
    // fclose stands first so that the file is closed even when the write failed. Its own result
    // matters too, because buffered data may fail only then.
    ASSERT_TRUE((std::fclose(file) == 0) && written);
    const InetAttachment part[] = {{path.c_str(), nullptr, nullptr, 0, nullptr}};
    mail_.parts = part;
    mail_.partCount = 1;
    mail_.cc = mail_.bcc = nullptr;
    // Lines of 57 bytes as 76 characters and CR LF, the last line shorter.
    const long long base64 = kBytes / 57 * 78 + (kBytes % 57 + 2) / 3 * 4 + 2;

    {
        // The limit of 16 GiB lets the library get as far as MAIL. The server then refuses it with
        // 552, so that the gigabytes of data are never sent.
        std::vector<kit::Step> steps = Greet("250-hi\r\n250 SIZE 17179869184\r\n");
        for (const auto &s : {kit::ExpectLineStart("MAIL FROM:<s@inetcall.test> SIZE="), kit::Send("552 not today\r\n"),
                              kit::WaitForClose()})
            steps.push_back(s);
        kit::Server server(steps);
        EXPECT_EQ(Send(server), InetErrSendMail) << Detail();
        EXPECT_TRUE(server.Finish());
        const std::string received = server.Received();
        const size_t at = received.find(" SIZE=");
        ASSERT_NE(at, std::string::npos);
        // The 6 skips " SIZE=". The number needs 64 bits, hence strtoll.
        const long long size = std::strtoll(received.c_str() + at + 6, nullptr, 10);
        // The message's header and the part's header come on top of the base64 lines.
        EXPECT_GT(size, base64);
        // 4096 leaves ample room for the two headers while still catching a size that is off by
        // more than that.
        EXPECT_LT(size, base64 + 4096);
    }
    {
        // The limit equals the base64 lines alone, so the headers are what puts the message over
        // it.
        std::vector<kit::Step> steps = Greet("250-hi\r\n250 SIZE " + std::to_string(base64) + "\r\n");
        for (const auto &s : {kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::WaitForClose()})
            steps.push_back(s);
        kit::Server server(steps);
        EXPECT_EQ(Send(server), InetErrSendMail);
        EXPECT_NE(Detail().find("nothing was sent"), std::string::npos) << Detail();
        EXPECT_TRUE(server.Finish());
    }
    std::remove(path.c_str());
}

// Every write the library makes, kept by the send that the next test puts into the socket table.
ws::SendFn g_realSend;
// Global, like g_realSend, because the function put into the socket table is a plain function
// pointer and can capture nothing.
std::vector<std::string> g_writes;

// The mail data after DATA leaves in one write when it is short, the end of the data with it: a
// short write behind another that the server has not yet acknowledged would wait for the
// server's delayed acknowledgement. Both calls, each with a small attachment.
TEST_F(MailModern, AShortMailsDataLeavesInOneWrite) {
    const std::string path = kit::TempPath("short.txt");
    ASSERT_TRUE(mailtest::WriteTestFile(path, "a short attachment"));
    // No path this time: a name, the data in memory and its length, 9 for "in memory".
    const InetAttachment part[] = {{nullptr, "note.txt", "in memory", 9, nullptr}};
    // Must be saved before the next statement replaces it, as the replacement calls it.
    g_realSend = WSockWrapper.send;
    WSockWrapper.send = [](ws::Socket socket, const char *data, int length, int flags) {
        const int n = g_realSend(socket, data, length, flags);
        // Keeps the n bytes that were really taken, not the length asked for, so a partial write
        // shows up as a shorter entry.
        if (n > 0) g_writes.emplace_back(data, static_cast<size_t>(n));
        return n;
    };
    for (bool classic : {true, false}) {
        g_writes.clear();
        // Both calls go through the same dialogue; only the greeting command tells them apart.
        std::vector<kit::Step> steps = {kit::Send("220 ready\r\n"), kit::ExpectLineStart(classic ? "HELO " : "EHLO "),
                                        kit::Send("250 hi\r\n"), kit::ExpectLineStart("MAIL FROM:"),
                                        kit::Send("250 ok\r\n"), kit::ExpectLineStart("RCPT TO:"), kit::Send("250 ok\r\n"),
                                        kit::ExpectLine("DATA"), kit::Send("354 go on\r\n"), kit::ReadThrough("\r\n.\r\n"),
                                        kit::Send("250 queued\r\n"), kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"),
                                        kit::WaitForClose()};
        if (classic) {
            // InetSendMail is given an address without a port, so the server has to listen on 25
            // itself.
            kit::Options port25;
            port25.port = 25;
            kit::Server server(steps, port25);
            EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "r@x.test", "T", "B", path.c_str()), InetSuccess);
            EXPECT_TRUE(server.Finish());
        } else {
            mail_.recipients = "r@x.test";
            mail_.cc = mail_.bcc = nullptr;
            mail_.parts = part;
            mail_.partCount = 1;
            kit::Server server(steps);
            EXPECT_EQ(Send(server), InetSuccess) << Detail();
            EXPECT_TRUE(server.Finish());
        }
        // Looks for the write that is exactly the DATA command; the mail has to be the entry after
        // it.
        size_t data = 0;
        while (data < g_writes.size() && g_writes[data] != "DATA\r\n") ++data;
        // Guards the two indexes used below. It also fails when no DATA was found, since data then
        // equals the size.
        ASSERT_LT(data + 2, g_writes.size()) << (classic ? "classic" : "modern");
        const std::string &message = g_writes[data + 1];
        EXPECT_NE(message.find("Content-Disposition: attachment"), std::string::npos);
        EXPECT_EQ(message.substr(message.size() - 5), "\r\n.\r\n") << (classic ? "classic" : "modern");
        // With QUIT as the very next write, no rest of the mail can have followed in a write of
        // its own.
        EXPECT_EQ(g_writes[data + 2], "QUIT\r\n");
    }
}

const InetAttachment kNoName[] = {{nullptr, nullptr, "x", 1, nullptr}};
const InetAttachment kTypeWithParameter[] = {{nullptr, "a.txt", "x", 1, "text/plain; charset=x"}};
const std::string kLongType = "application/" + std::string(244, 'x');
const InetAttachment kTypeTooLong[] = {{nullptr, "a.txt", "x", 1, kLongType.c_str()}};
// Types that are no type/subtype of RFC 2045 tokens, or composite ones (which take no base64).
const InetAttachment kBadTypes[] = {
    {nullptr, "a.bin", "x", 1, "\xC3\xA9/x"}, {nullptr, "a.bin", "x", 1, "/"},
    {nullptr, "a.bin", "x", 1, "a/"},          {nullptr, "a.bin", "x", 1, "/b"},
    {nullptr, "a.bin", "x", 1, "a/b/c"},       {nullptr, "a.bin", "x", 1, "a@b/c"},
    {nullptr, "a.bin", "x", 1, "text/pl(a)in"}, {nullptr, "a.bin", "x", 1, "a/b\x01"},
    {nullptr, "a.bin", "x", 1, "message/rfc822"}, {nullptr, "a.bin", "x", 1, "Multipart/Mixed"},
};

// A list or header line that cannot be sent is refused before any connection.
TEST_F(MailModern, RefusedBeforeAnyConnection) {
    static const char *const badHeader[] = {"X-Tag: a\r\nBcc: b", nullptr};
    static const char *const noColon[] = {"X-Fine: yes", "Not a header", nullptr};
    static const char *const kControl[] = {"X-A: \x01", nullptr};
    const struct {
        const char *what;
        void (*change)(InetMail &);
    } cases[] = {
        {"header line with a line break", [](InetMail &m) { m.headers = badHeader; }},
        {"header line without a name", [](InetMail &m) { m.headers = noColon; }},
        {"two senders", [](InetMail &m) { m.sender = "a@x.test, b@x.test"; }},
        {"an unclosed bracket in cc", [](InetMail &m) { m.cc = "Carl <carl@x.test"; }},
        {"no recipient at all", [](InetMail &m) { m.recipients = m.cc = m.bcc = ""; }},
        {"a part without a name or path", [](InetMail &m) { m.parts = kNoName; m.partCount = 1; }},
        {"a part whose type holds a parameter", [](InetMail &m) { m.parts = kTypeWithParameter; m.partCount = 1; }},
        {"a part whose type passes 255 characters", [](InetMail &m) { m.parts = kTypeTooLong; m.partCount = 1; }},
        {"a part count below 0", [](InetMail &m) { m.parts = kNoName; m.partCount = -1; }},
        {"a part whose type is not ASCII", [](InetMail &m) { m.parts = kBadTypes; m.partCount = 1; }},
        {"a part whose type is a slash", [](InetMail &m) { m.parts = kBadTypes + 1; m.partCount = 1; }},
        {"a part whose type has no subtype", [](InetMail &m) { m.parts = kBadTypes + 2; m.partCount = 1; }},
        {"a part whose type has no type", [](InetMail &m) { m.parts = kBadTypes + 3; m.partCount = 1; }},
        {"a part whose type has two slashes", [](InetMail &m) { m.parts = kBadTypes + 4; m.partCount = 1; }},
        {"a part whose type holds an at sign", [](InetMail &m) { m.parts = kBadTypes + 5; m.partCount = 1; }},
        {"a part whose type holds parentheses", [](InetMail &m) { m.parts = kBadTypes + 6; m.partCount = 1; }},
        {"a part whose type holds a control", [](InetMail &m) { m.parts = kBadTypes + 7; m.partCount = 1; }},
        {"a part of type message/rfc822", [](InetMail &m) { m.parts = kBadTypes + 8; m.partCount = 1; }},
        {"a part of type multipart/mixed", [](InetMail &m) { m.parts = kBadTypes + 9; m.partCount = 1; }},
        {"a header line with a control character", [](InetMail &m) { m.headers = kControl; }},
        {"a recipient with a comment", [](InetMail &m) { m.recipients = "a(x)@b.test"; }},
        {"a recipient that reads as a group", [](InetMail &m) { m.cc = "a:b@c.test"; }},
        {"a blind copy with two at signs", [](InetMail &m) { m.bcc = "a@b@c.test"; }},
        {"a sender with a comma in its address", [](InetMail &m) { m.sender = "x <a,b@c.test>"; }},
        {"a part count without parts", [](InetMail &m) { m.parts = nullptr; m.partCount = 2; }},
    };
    for (const auto &c : cases) {
        InetMail mail = mail_;
        mail.server = "127.0.0.1:1";
        c.change(mail);
        EXPECT_EQ(InetSendMailEx(&mail, &options_), InetErrInvalidParameter) << c.what;
        EXPECT_FALSE(Detail().empty()) << c.what;
    }
}

// The mail data of a delivered mail (after DATA, through the lone period) read as a message.
std::string ReadDelivered(const std::string &received, Entity *message) {
    const size_t at = received.find("\r\nDATA\r\n");
    if (at == std::string::npos) return "no DATA";
    const size_t end = received.find("\r\n.\r\n", at + 8);
    if (end == std::string::npos) return "no end of the data";
    std::string data;
    if (!mimereader::UnstuffData(std::string_view(received).substr(at + 8, end + 5 - at - 8), &data))
        return "the data does not end with the lone period";
    return mimereader::Read(data, message);
}

// The steps of a server that takes one mail to one recipient: classic HELO or EHLO with this reply.
std::vector<kit::Step> TakesOneMail(bool classic, const std::string &ehloReply = "250 hi\r\n") {
    std::vector<kit::Step> steps = {kit::Send("220 ready\r\n"), kit::ExpectLineStart(classic ? "HELO " : "EHLO "),
                                    kit::Send(ehloReply), kit::ExpectLineStart("MAIL FROM:"), kit::Send("250 ok\r\n")};
    steps.push_back(kit::ExpectLineStart("RCPT TO:"));
    steps.push_back(kit::Send("250 ok\r\n"));
    Delivered(steps);
    return steps;
}

// The leaves of a message: the text (and HTML), then the attachments.
std::vector<const Entity *> Leaves(const Entity &message) {
    std::vector<const Entity *> leaves;
    mimereader::Leaves(message, &leaves);
    return leaves;
}

// A body line that is the delimiter of the first version's boundary (as a quoted mail of this
// library holds it), and one of the alternative part's, cannot cut the mail short: every part
// comes back whole, in the classic call, the first version of the extension call and the second.
TEST_F(MailModern, NoContentHoldsItsPartsDelimiter) {
    const std::string path = kit::TempPath("after.bin");
    const std::string attachment = mailtest::TestBytes(3000, 7);
    ASSERT_TRUE(mailtest::WriteTestFile(path, attachment));
    const std::string body = "Quoted:\r\n--" + mailtest::kBoundary + "--\r\n--" + mailtest::kBoundary +
                             "\r\n--TessmarkZEPH=_Alternative--\r\n--TessmarkZEPH=_Alt_0\r\nend";
    const std::string html = "<pre>\r\n--TessmarkZEPH=_Alternative\r\n--" + mailtest::kBoundary + "--\r\n</pre>";
    for (int version : {0, 1, 2}) {
        const std::string what = version == 0 ? "InetSendMail" : version == 1 ? "first version" : "second version";
        kit::Options port25;
        port25.port = 25;
        kit::Server server(TakesOneMail(version == 0), port25);
        if (version == 0) {
            EXPECT_EQ(InetSendMail("127.0.0.1", "s@inetcall.test", "r@x.test", "T", body.c_str(), path.c_str()), 0);
        } else {
            mail_.size = version == 1 ? offsetof(InetMail, cc) : sizeof mail_;
            mail_.sender = "s@inetcall.test";
            mail_.recipients = "r@x.test";
            mail_.cc = mail_.bcc = nullptr;
            mail_.body = body.c_str();
            mail_.html = html.c_str();
            mail_.attachments = path.c_str();
            mail_.server = "127.0.0.1";
            EXPECT_EQ(InetSendMailEx(&mail_, &options_), 0) << what << ": " << Detail();
        }
        EXPECT_TRUE(server.Finish()) << what;
        Entity message;
        ASSERT_EQ(ReadDelivered(server.Received(), &message), "") << what;
        const std::vector<const Entity *> leaves = Leaves(message);
        const size_t texts = version == 2 ? 2 : 1;
        ASSERT_EQ(leaves.size(), texts + 1) << what;
        EXPECT_EQ(leaves[0]->body, body) << what;
        if (version == 2) {
            EXPECT_EQ(leaves[1]->body, html);
        }
        EXPECT_EQ(leaves[texts]->body, attachment) << what;
        EXPECT_NE(message.parameters["boundary"], mailtest::kBoundary) << what;
    }
    std::remove(path.c_str());
}

// A body that holds no line starting with the first version's delimiter keeps its boundary; the
// second version takes a new one for every mail.
TEST(MailBoundary, TheFirstVersionKeepsItsBoundaryTheSecondDrawsOne) {
    EXPECT_EQ(ClassicBoundary("text\r\n-- \r\n-" + mailtest::kBoundary + "\r\n x--" + mailtest::kBoundary),
              mailtest::kBoundary);
    const std::string held = "a\n--" + mailtest::kBoundary + "x";
    const std::string other = ClassicBoundary(held);
    EXPECT_NE(other, mailtest::kBoundary);
    EXPECT_FALSE(HoldsDelimiter(held, other));
    EXPECT_TRUE(HoldsDelimiter(held, mailtest::kBoundary));
    EXPECT_TRUE(HoldsDelimiter("\r--" + mailtest::kBoundary, mailtest::kBoundary));
    EXPECT_FALSE(HoldsDelimiter(" --" + mailtest::kBoundary, mailtest::kBoundary));
    ModernMessage m;
    m.from = {"", "s@x.test"};
    std::string a, b;
    ModernMessageStart(m, &a);
    ModernMessageStart(m, &b);
    EXPECT_NE(a, b);
    EXPECT_LE(a.size(), 70u);
}

const std::string kCyrillic160 = [] {
    std::string name;
    for (int i = 0; i < 160; ++i) name += "Ж";
    return name + ".txt";
}();

// Header lines of the second version within 78 characters wherever there is a place to fold, and
// always within 998: long display names (ASCII, quoted, encoded after other addresses), Reply-To,
// name= and filename= of long names (RFC 2231 continuations), the subject; each comes back whole.
TEST_F(MailModern, HeaderLinesStayWithinTheirLimits) {
    const std::string longName = Repeat("Very Long Name ", 14) + "End";                  // 213 characters
    const std::string quotedName = "Example, " + Repeat("Quoted Person ", 10) + "Z";  // specials: quoted
    const std::string encodedName = Repeat("Jörg ", 30) + "Ende";
    const std::string recipients = "r@x.test, " + longName + " <long@x.test>, \"" + quotedName +
                                   "\" <quoted@x.test>, " + encodedName + " <enc@x.test>";
    const std::string replyTo = longName + " <answers@x.test>";
    const std::string subject = Repeat("A subject of words ", 20) + Repeat("x", 120);
    const std::string asciiFile = Repeat("a long file name ", 20) + "\"quoted\".txt";
    const std::string wordFile = Repeat("n", 300) + ".txt";
    const InetAttachment parts[] = {{nullptr, kCyrillic160.c_str(), "one", 3, nullptr},
                                    {nullptr, asciiFile.c_str(), "two", 3, nullptr},
                                    {nullptr, wordFile.c_str(), "three", 5, nullptr}};
    mail_.recipients = recipients.c_str();
    mail_.cc = mail_.bcc = nullptr;
    mail_.replyTo = replyTo.c_str();
    mail_.subject = subject.c_str();
    mail_.parts = parts;
    mail_.partCount = 3;
    std::vector<kit::Step> steps = Greet("250 hi\r\n");
    steps.push_back(kit::ExpectLineStart("MAIL FROM:"));
    steps.push_back(kit::Send("250 ok\r\n"));
    for (int i = 0; i < 4; ++i) {
        steps.push_back(kit::ExpectLineStart("RCPT TO:"));
        steps.push_back(kit::Send("250 ok\r\n"));
    }
    Delivered(steps);
    kit::Server server(steps);
    ASSERT_EQ(Send(server), 0) << Detail();
    EXPECT_TRUE(server.Finish());
    Entity message;
    ASSERT_EQ(ReadDelivered(server.Received(), &message), "");
    const std::string to = mimereader::DecodeWords(*message.Field("to"));
    for (const std::string &name : {longName, quotedName, encodedName})
        EXPECT_NE(to.find(name), std::string::npos) << name << " in " << to;
    EXPECT_EQ(mimereader::DecodeWords(*message.Field("reply-to")), " " + replyTo);
    EXPECT_EQ(mimereader::DecodeWords(*message.Field("subject")), " " + subject);
    const std::vector<const Entity *> leaves = Leaves(message);
    ASSERT_EQ(leaves.size(), 4u);
    const std::string names[] = {kCyrillic160, asciiFile, wordFile};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(leaves[i + 1]->parameters.at("name"), names[i]);
        Entity disposition;
        std::string kind;
        ASSERT_EQ(mimereader::ReadParameters(*leaves[i + 1]->Field("content-disposition"), &kind,
                                             &disposition.parameters), "");
        EXPECT_EQ(disposition.parameters["filename"], names[i]);
    }
}

// Addresses past RFC 5321's limits are refused before any connection, the detail naming them.
TEST_F(MailModern, AddressesPastTheLimitsAreRefused) {
    const std::string local65 = Repeat("l", 65) + "@x.test", domain256 = "a@" + Repeat("d", 256),
                      path255 = Repeat("l", 64) + "@" + Repeat("d.", 95);
    for (const std::string &address : {local65, domain256, path255}) {
        const std::string list = "Name <" + address + ">";
        mail_.recipients = list.c_str();
        mail_.server = "127.0.0.1:1";
        EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrInvalidParameter) << address.size();
        EXPECT_NE(Detail().find(address.substr(0, 40)), std::string::npos) << Detail();
    }
    const std::string local64 = Repeat("l", 64) + "@x.test";
    std::vector<MailAddress> got;
    EXPECT_EQ(ParseAddressList(local64, &got), "");
}

// Extra header lines that repeat a field the library writes are refused, the detail naming the
// field; others pass.
TEST_F(MailModern, ExtraHeadersMayNotRepeatTheLibrarysFields) {
    for (const char *line : {"From: x@x.test", "to: x@x.test", "CC: x@x.test", "Bcc: leaked@x.test", "Subject: again",
                             "Date: Mon, 1 Jan 2024 00:00:00 +0000", "Message-ID: <a@b>", "MIME-Version: 1.0",
                             "Reply-To: x@x.test", "Content-Type: text/html", "content-transfer-encoding: 8bit",
                             "Content-Disposition: inline", "Resent-Bcc: leak@x.test", "resent-bcc:"}) {
        const char *const headers[] = {"X-Fine: yes", line, nullptr};
        mail_.headers = headers;
        mail_.server = "127.0.0.1:1";
        EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrInvalidParameter) << line;
        const std::string name = std::string(line).substr(0, std::string(line).find(':'));
        EXPECT_NE(Detail().find("header line 2: " + name + ":"), std::string::npos) << Detail();
    }
    static const char *const passing[] = {"In-Reply-To: <a@x.test>", "References: <a@x.test> <b@x.test>",
                                          "List-Id: A list <list.x.test>", "X-Priority: 1", "Fromage: yes", nullptr};
    mail_.headers = passing;
    mail_.cc = mail_.bcc = nullptr;
    mail_.recipients = "r@x.test";
    kit::Server server(TakesOneMail(false));
    ASSERT_EQ(Send(server), 0) << Detail();
    EXPECT_TRUE(server.Finish());
    Entity message;
    ASSERT_EQ(ReadDelivered(server.Received(), &message), "");
    for (const char *field : {"in-reply-to", "references", "list-id", "x-priority", "fromage"})
        EXPECT_NE(message.Field(field), nullptr) << field;
    size_t froms = 0;
    for (const auto &f : message.fields) froms += f.first == "from";
    EXPECT_EQ(froms, 1u);
}

// Extra header values that are not ASCII go as encoded words to a server without SMTPUTF8 (and,
// as RFC 6152 takes only the body, one with only 8BITMIME); a structured field that cannot be
// encoded is refused.
TEST_F(MailModern, ExtraHeaderValuesThatAreNotAsciiAreEncoded) {
    const std::string note = "Grüße aus Köln, " + Repeat("und noch mehr Wörter ", 8);
    const std::string line = "X-Note: " + note;
    for (const char *ehlo : {"250 hi\r\n", "250-hi\r\n250 8BITMIME\r\n"}) {
        const char *const headers[] = {line.c_str(), nullptr};
        mail_.headers = headers;
        mail_.cc = mail_.bcc = nullptr;
        mail_.recipients = "r@x.test";
        kit::Server server(TakesOneMail(false, ehlo));
        ASSERT_EQ(Send(server), 0) << Detail();
        EXPECT_TRUE(server.Finish());
        const std::string received = server.Received();
        const std::string header = received.substr(0, received.find("\r\n\r\n", received.find("\r\nDATA\r\n")));
        EXPECT_TRUE(IsAsciiText(header)) << ehlo;
        Entity message;
        ASSERT_EQ(ReadDelivered(received, &message), "");
        EXPECT_EQ(mimereader::DecodeWords(*message.Field("x-note")), " " + note);
    }
    const char *const structured[] = {"In-Reply-To: <jörg@x.test>", nullptr};
    mail_.headers = structured;
    mail_.server = "127.0.0.1:1";
    EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrInvalidParameter);
    EXPECT_NE(Detail().find("In-Reply-To"), std::string::npos) << Detail();
}

// In the second version an address needs "@" (postmaster aside): a list that reads otherwise is
// refused before any connection, the detail naming the piece; the first version keeps its RCPTs.
TEST_F(MailModern, ListPiecesWithoutAnAtSignAreRefused) {
    const struct {
        const char *list, *piece;
    } cases[] = {
        {"Doe, John <john@x.test>", "\"Doe\""},
        {"postmaster, root", "\"root\""},
        {"jörg", "\"jörg\""},
        {"a@x.test, @x.test", "\"@x.test\""},
        {"b@", "\"b@\""},
    };
    for (const auto &c : cases) {
        mail_.recipients = c.list;
        mail_.server = "127.0.0.1:1";
        EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrInvalidParameter) << c.list;
        EXPECT_NE(Detail().find(std::string("recipients: ") + c.piece), std::string::npos) << Detail();
    }
    std::vector<MailAddress> got;
    EXPECT_EQ(ParseAddressList("PostMaster, Ann <ann@x.test>", &got), "");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].address, "PostMaster");

    mail_.size = offsetof(InetMail, cc);
    mail_.sender = "s@x.test";
    mail_.recipients = "Doe, John <john@x.test>";
    std::vector<kit::Step> steps = {kit::Send("220 ready\r\n"), kit::ExpectLineStart("EHLO "), kit::Send("250 hi\r\n"),
                                    kit::ExpectLine("MAIL FROM:<s@x.test>"), kit::Send("250 ok\r\n"),
                                    kit::ExpectLine("RCPT TO:<Doe>"), kit::Send("250 ok\r\n"),
                                    kit::ExpectLine("RCPT TO:<John <john@x.test>>"), kit::Send("250 ok\r\n")};
    Delivered(steps);
    kit::Server server(steps);
    EXPECT_EQ(Send(server), 0) << Detail();
    EXPECT_TRUE(server.Finish());
}

// The second version's text is UTF-8 unless the mail names its charset: text that is not is
// refused, the detail naming the field; with a charset the text goes in it, labelled so.
TEST_F(MailModern, TextIsUtf8UnlessTheMailNamesItsCharset) {
    const std::string latin1 = "Gr\xFC\xDF" "e aus K\xF6ln";
    const struct {
        const char *field;
        void (*change)(InetMail &, const char *);
    } fields[] = {
        {"subject", [](InetMail &m, const char *t) { m.subject = t; }},
        {"body", [](InetMail &m, const char *t) { m.body = t; }},
        {"html", [](InetMail &m, const char *t) { m.html = t; }},
        {"sender", [](InetMail &m, const char *t) { m.sender = t; }},
        {"cc", [](InetMail &m, const char *t) { m.cc = t; }},
    };
    const std::string named = latin1 + " <s@x.test>";
    for (const auto &f : fields) {
        InetMail mail = mail_;
        mail.server = "127.0.0.1:1";
        f.change(mail, std::string_view(f.field) == "sender" || std::string_view(f.field) == "cc" ? named.c_str()
                                                                                                   : latin1.c_str());
        EXPECT_EQ(InetSendMailEx(&mail, &options_), InetErrInvalidParameter) << f.field;
        EXPECT_EQ(Detail().rfind(std::string(f.field) + ": not UTF-8", 0), 0u) << Detail();
    }
    for (const char *bad : {"iso-2022-jp", "utf-16", "no-such-charset", "iso-8859-123", "iso-8859-99", "iso-8859-0",
                            "cp12599", "windows-12599"}) {
        mail_.charset = bad;
        mail_.server = "127.0.0.1:1";
        EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrInvalidParameter) << bad;
        EXPECT_NE(Detail().find(bad), std::string::npos) << Detail();
    }
    // US-ASCII text holds no byte past 127.
    for (const auto &f : fields) {
        InetMail mail = mail_;
        mail.server = "127.0.0.1:1";
        mail.charset = "US-ASCII";
        f.change(mail, std::string_view(f.field) == "sender" || std::string_view(f.field) == "cc" ? named.c_str()
                                                                                                   : latin1.c_str());
        EXPECT_EQ(InetSendMailEx(&mail, &options_), InetErrInvalidParameter) << f.field;
        EXPECT_EQ(Detail().rfind(std::string(f.field) + ": a byte past 127", 0), 0u) << Detail();
    }
    const std::string from = latin1 + " <s@inetcall.test>";
    const std::string file = "K\xF6ln.txt";
    const InetAttachment part[] = {{nullptr, file.c_str(), "x", 1, nullptr}};
    mail_.charset = "ISO-8859-1";
    mail_.sender = from.c_str();
    mail_.recipients = "r@x.test";
    mail_.cc = mail_.bcc = nullptr;
    mail_.subject = latin1.c_str();
    mail_.body = latin1.c_str();
    mail_.parts = part;
    mail_.partCount = 1;
    for (const char *ehlo : {"250 hi\r\n", "250-hi\r\n250 8BITMIME\r\n"}) {
        kit::Server server(TakesOneMail(false, ehlo));
        ASSERT_EQ(Send(server), 0) << Detail();
        EXPECT_TRUE(server.Finish());
        Entity message;
        ASSERT_EQ(ReadDelivered(server.Received(), &message), "");
        EXPECT_EQ(*message.Field("subject"), " =?ISO-8859-1?B?R3L832UgYXVzIEv2bG4=?=");
        EXPECT_EQ(mimereader::DecodeWords(*message.Field("from")), " " + from);
        const std::vector<const Entity *> leaves = Leaves(message);
        ASSERT_EQ(leaves.size(), 2u);
        EXPECT_EQ(leaves[0]->parameters.at("charset"), "iso-8859-1");
        EXPECT_EQ(leaves[0]->body, latin1);
        EXPECT_EQ(leaves[1]->parameters.at("name"), file);
    }
    // The name an attachment shows is text of the mail too; its path's folders are not.
    const std::string folder = kit::TempPath("K\xF6ln");
    std::filesystem::create_directories(kit::NativePath(folder));
    const std::string inFolder = folder + "\\plain.txt", latin1Name = kit::TempPath("K\xF6ln.txt");
    ASSERT_TRUE(mailtest::WriteTestFile(inFolder, "x") && mailtest::WriteTestFile(latin1Name, "x"));
    mail_.charset = nullptr;
    mail_.sender = "s@inetcall.test";
    mail_.subject = "plain";
    mail_.body = "plain";
    mail_.parts = nullptr;
    mail_.partCount = 0;
    for (const std::string &path : {inFolder, latin1Name}) {
        mail_.attachments = path.c_str();
        mail_.server = "127.0.0.1:1";
        const int result = InetSendMailEx(&mail_, &options_);
        if (path == latin1Name) {
            EXPECT_EQ(result, InetErrInvalidParameter);
            EXPECT_EQ(Detail().rfind("attachments: the name K\xF6ln.txt is not UTF-8", 0), 0u) << Detail();
        } else {
            EXPECT_NE(result, InetErrInvalidParameter) << Detail();
        }
    }
    mail_.attachments = nullptr;
    mail_.charset = "ISO-8859-1";
    // A non-ASCII address is UTF-8 by RFC 6531, whatever the text.
    mail_.recipients = "jörg@x.test";
    mail_.server = "127.0.0.1:1";
    EXPECT_EQ(InetSendMailEx(&mail_, &options_), InetErrInvalidParameter);
}

}  // namespace
