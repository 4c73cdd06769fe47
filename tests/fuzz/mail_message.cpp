// Messages of the second version built from random texts, names (past a line's 998 octets too)
// and parts, read back by the tests' own MIME reader as the oracle: every line within its limits,
// no line of a part starting with its delimiter, and every text, name, header value and
// attachment coming back whole; display names also as Python's email package reads them. Random
// address lists: what the reader accepts is written as the same addresses. The first version's
// boundary: kept unless the body holds it, never one the body holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "mail/base64.h"
#include "mail/mime_text.h"
#include "mail/smtp.h"
#include "mail/smtp_message.h"
#include "mime_reader.h"
#include "socket_module.h"

namespace {

constexpr const char *kCharsets[] = {"UTF-8", "iso-8859-1", "Shift_JIS", "GB18030", "euc-jp"};
constexpr const char *kTypes[] = {"", "image/png", "text/x-notes", "application/octet-stream"};

// Text as the library takes it for a field: no NUL, on one line without controls when oneLine,
// whole characters of UTF-8 (a byte of none becomes "?").
FUZZ_REFERENCE std::string Fit(std::string text, const Charset &charset, bool oneLine) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || (oneLine && c < 0x20) || c == 0x7F) {
            out += 'x';
            ++i;
            continue;
        }
        size_t n = CharLength(charset, text, i);
        if (charset.kind == CharsetKind::Utf8 && !IsValidUtf8(text.substr(i, n))) {
            out += '?';
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

FUZZ_REFERENCE std::string Trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

FUZZ_REFERENCE void Require(const std::string &why, const char *what) {
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    fuzz::Check(why.empty(), what);
}

// Runs of blanks as one blank, or (none) without blanks.
FUZZ_REFERENCE std::string Squeezed(const std::string &text, bool none = false) {
    std::string out;
    for (char c : text)
        if (c != ' ' || (!none && !out.empty() && out.back() != ' ')) out += c;
    return out;
}

// The longest run of characters of the charset without a blank (a byte 0x20 may be the second
// byte of a double-byte character).
FUZZ_REFERENCE size_t LongestWord(const std::string &text, const Charset &charset) {
    size_t longest = 0, length = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t n = CharLength(charset, text, at);
        length = n == 1 && text[at] == ' ' ? 0 : length + n;
        longest = std::max(longest, length);
        at += n;
    }
    return longest;
}

// Python keeps a blank between two encoded words of a name: a name that fits one encoded word
// comes back exactly, a longer one (split only after its blanks) with no blank where it had none,
// unless a word of it alone passes an encoded word.
FUZZ_REFERENCE void CheckNamesAsPython(const std::string &value, const std::vector<MailAddress> &list,
                                       const Charset &charset) {
    const size_t oneWord = (75 - (charset.name.size() + 7)) / 4 * 3;
    const auto got = mimereader::ReadAddressList(value, true);
    fuzz::Check(got.size() == list.size(), "every address of a list arrives as Python reads it");
    for (size_t i = 0; i < list.size(); ++i) {
        const bool cut = LongestWord(list[i].name, charset) > oneWord;
        const bool same = got[i].first == list[i].name ||
                          (list[i].name.size() > oneWord && Squeezed(got[i].first, cut) == Squeezed(list[i].name, cut));
        if (!same)
            std::fprintf(stderr, "name [%s] read by Python as [%s] (%s, longest word %zu)\n", list[i].name.c_str(),
                         got[i].first.c_str(), charset.name.c_str(), LongestWord(list[i].name, charset));
        fuzz::Check(same, "every display name comes back as Python reads it");
    }
}

// An address as RFC 5322 reads it without comments, quotes, groups or routes: dot-atoms (UTF-8
// allowed) joined by "@", or a domain literal.
FUZZ_REFERENCE bool PlainAddress(const std::string &address) {
    auto dotAtom = [](std::string_view t) {
        if (t.empty() || t.front() == '.' || t.back() == '.' || t.find("..") != std::string_view::npos) return false;
        for (char ch : t)
            if (!(static_cast<unsigned char>(ch) >= 0x80 || std::isalnum(static_cast<unsigned char>(ch)) ||
                  std::string_view("!#$%&'*+-/=?^_`{|}~.").find(ch) != std::string_view::npos))
                return false;
        return true;
    };
    const size_t at = address.find('@');
    if (at == std::string::npos) return address.size() == 10 && LowerAscii(address) == "postmaster";
    const std::string_view domain = std::string_view(address).substr(at + 1);
    const bool literal = domain.size() > 2 && domain.front() == '[' && domain.back() == ']' &&
                         domain.find_first_of("[]\\ ", 1) == domain.size() - 1;
    return dotAtom(std::string_view(address).substr(0, at)) && (dotAtom(domain) || literal);
}

FUZZ_REFERENCE void CheckAddresses(const mimereader::Entity &message, const char *field,
                                   const std::vector<MailAddress> &list, const Charset &charset) {
    const std::string *value = message.Field(field);
    fuzz::Check(value != nullptr, "every address field arrives");
    CheckNamesAsPython(*value, list, charset);
    const auto got = mimereader::ReadAddressList(*value);
    fuzz::Check(got.size() == list.size(), "every address of a list arrives");
    for (size_t i = 0; i < list.size(); ++i) {
        if (got[i].first != list[i].name || got[i].second != list[i].address)
            std::fprintf(stderr, "name [%s] <%s> came back as [%s] <%s>\n", list[i].name.c_str(),
                         list[i].address.c_str(), got[i].first.c_str(), got[i].second.c_str());
        fuzz::Check(got[i].first == list[i].name && got[i].second == list[i].address,
                    "every display name and address comes back whole");
    }
}

}  // namespace

extern "C" FUZZ_REFERENCE int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    ModernMessage m;
    FindCharset(kCharsets[in.ConsumeIntegralInRange<size_t>(0, std::size(kCharsets) - 1)], &m.charset);
    m.eightBitMime = in.ConsumeBool();
    m.utf8Header = m.charset.kind == CharsetKind::Utf8 && in.ConsumeBool();
    auto line = [&](size_t max) { return Fit(in.ConsumeRandomLengthString(max), m.charset, true); };
    auto address = [&](int i) {
        return MailAddress{Trimmed(line(1200)), "u" + std::to_string(i) + "@x.test"};
    };
    m.from = address(0);
    const size_t recipients = in.ConsumeIntegralInRange<size_t>(1, 4);
    for (size_t i = 0; i < recipients; ++i) m.to.push_back(address(int(i) + 1));
    if (in.ConsumeBool()) m.replyTo.push_back(address(9));
    m.subject = line(400);
    const std::string extra = line(600);
    m.headers.push_back("X-Fuzz:" + extra);
    m.date = "Mon, 1 Jan 2024 00:00:00 +0000";
    m.messageId = "<1.2@x.test>";
    m.text = Fit(in.ConsumeRandomLengthString(4000), m.charset, false);
    if (in.ConsumeBool()) m.html = Fit(in.ConsumeRandomLengthString(2000), m.charset, false);
    std::vector<MailPart> parts;
    std::vector<std::string> bytes;
    const size_t partCount = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t i = 0; i < partCount; ++i) {
        std::string name = line(300);
        if (name.empty()) name = "n";
        bytes.push_back(in.ConsumeRandomLengthString(300));
        parts.push_back(MailPart{"", name, kTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)], nullptr, 0});
    }
    for (size_t i = 0; i < partCount; ++i) {
        parts[i].data = reinterpret_cast<const unsigned char *>(bytes[i].data());
        parts[i].size = bytes[i].size();
    }

    std::string boundary;
    std::string mail = ModernMessageStart(m, &boundary);
    for (const MailPart &part : parts) {
        mail += MailPartHeader(part, boundary, m.charset);
        std::vector<char> lines(Base64LinesSize(part.size, true));
        mail.append(lines.data(), EncodeBase64Lines(part.data, part.size, true, lines.data()));
    }
    mail += "\r\n--" + boundary + "--\r\n\r\n.\r\n";
    std::string message;
    fuzz::Check(mimereader::UnstuffData(mail, &message), "the mail data ends with the lone period");
    mimereader::Entity e;
    Require(mimereader::Read(message, &e), "the message reads within the limits");

    CheckAddresses(e, "from", {m.from}, m.charset);
    CheckAddresses(e, "to", m.to, m.charset);
    if (!m.replyTo.empty()) CheckAddresses(e, "reply-to", m.replyTo, m.charset);
    fuzz::Check(e.Field("subject") && mimereader::DecodeWords(*e.Field("subject")) == " " + m.subject,
                "the subject comes back whole");
    const bool encoded = !m.utf8Header && !IsAsciiText(extra);
    const std::string *x = e.Field("x-fuzz");
    const std::string leading = extra.substr(std::min(extra.find_first_not_of(' '), extra.size()));
    fuzz::Check(x && (encoded ? mimereader::DecodeWords(*x) == " " + leading : *x == extra),
                "an extra header value comes back whole");

    std::vector<const mimereader::Entity *> leaves;
    mimereader::Leaves(e, &leaves);
    const size_t texts = m.html.empty() ? 1 : 2;
    fuzz::Check(leaves.size() == texts + parts.size(), "every part arrives");
    fuzz::Check(leaves[0]->body == mimereader::WithCrLf(m.text), "the text comes back whole");
    if (texts == 2) fuzz::Check(leaves[1]->body == mimereader::WithCrLf(m.html), "the HTML comes back whole");
    for (size_t i = 0; i < parts.size(); ++i) {
        const mimereader::Entity &part = *leaves[texts + i];
        fuzz::Check(part.body == bytes[i], "every attachment comes back whole");
        const auto name = part.parameters.find("name");
        fuzz::Check(name != part.parameters.end() && name->second == parts[i].name, "the type's name= comes back whole");
        std::string disposition;
        std::map<std::string, std::string> parameters;
        const std::string *field = part.Field("content-disposition");
        fuzz::Check(field != nullptr, "every attachment has its disposition");
        Require(mimereader::ReadParameters(*field, &disposition, &parameters), "the disposition reads");
        fuzz::Check(parameters["filename"] == parts[i].name, "the file name comes back whole");
    }

    // A random list: every address the reader accepts is a plain one, and the header names the
    // same addresses (and names) as the envelope would.
    std::vector<MailAddress> listed;
    const std::string list = line(400);
    if (ParseAddressList(list, &listed).empty() && !listed.empty()) {
        for (const MailAddress &a : listed) {
            if (!PlainAddress(a.address)) std::fprintf(stderr, "address <%s> accepted\n", a.address.c_str());
            fuzz::Check(PlainAddress(a.address), "every address accepted is a plain one");
        }
        const std::string value = HeaderAddressList(listed, 4, m.utf8Header, m.charset);
        const auto got = mimereader::ReadAddressList(mimereader::Unfolded(value));
        fuzz::Check(got.size() == listed.size(), "a list accepted names as many addresses in the header");
        for (size_t i = 0; i < listed.size(); ++i)
            fuzz::Check(got[i].second == listed[i].address && got[i].first == listed[i].name,
                        "a list accepted names the same addresses in the header");
    }

    const std::string classic = ClassicBoundary(m.text);
    fuzz::Check(!HoldsDelimiter(m.text, classic), "no line of the first version's body starts with its delimiter");
    fuzz::Check(classic == kMailBoundary || HoldsDelimiter(m.text, kMailBoundary),
                "the first version keeps its boundary unless the body holds it");
    return 0;
}
