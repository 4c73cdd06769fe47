// The header and text parts of InetSendMailEx's message.
#include "mail/smtp_message.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>

#include "platform/platform.h"

namespace {

// Builds the text side of a mail as strings in memory: the header, the text and HTML parts, the
// boundaries, and the checks on a caller's extra header lines. ModernMessageStart joins these
// steps: it writes the header fields, has Part encode the texts, and picks the boundaries last
// because they are tested against the finished parts. ChooseTextEncoding serves both Part and
// NeedsEightBit, so what the server is told agrees with what the parts declare. Extra lines are
// expected to have passed IsHeaderLine before ExtraHeaderLine splits them at the colon.
constexpr size_t kSmtpLineMax = 998;
// The boundaries of the mixed and the alternative part; "=_" never occurs in quoted-printable
// text, and neither prefix starts the other's boundary.
constexpr std::string_view kMixedPrefix = "TessmarkZEPH=_";
// After the shared "=_" a mixed boundary goes on with a lower-case hex digit, so the capital A
// here keeps a line with the inner delimiter from matching the outer one.
constexpr std::string_view kAlternativePrefix = "TessmarkZEPH=_Alt_";

std::string Part(std::string_view type, std::string_view text, const ModernMessage &m) {
    const TextEncoding encoding = ChooseTextEncoding(text, m.eightBitMime, m.charset);
    std::string out;
    out.append("Content-Type: ").append(type).append("; charset=").append(LowerAscii(m.charset.name));
    out.append("\r\nContent-Transfer-Encoding: ");
    out.append(encoding == TextEncoding::SevenBit   ? "7bit"
               : encoding == TextEncoding::EightBit ? "8bit"
                                                    : "quoted-printable");
    out.append("\r\n\r\n");
    // Periods are doubled after the quoted-printable step, since that step decides where the final
    // lines start.
    out.append(MailBodyData(encoding == TextEncoding::QuotedPrintable ? QuotedPrintable(text) : std::string(text)));
    return out;
}

void AddressField(std::string &out, std::string_view name, const std::vector<MailAddress> &list, const ModernMessage &m) {
    if (list.empty()) return;
    // The name's length plus 2 is the room that the name, colon and blank already take on the
    // first line: 6 for "From: ".
    out.append(name).append(": ").append(HeaderAddressList(list, name.size() + 2, m.utf8Header, m.charset));
    out.append("\r\n");
}

// A multipart part's own header line, folded before its boundary.
std::string MultipartType(std::string_view subtype, std::string_view boundary) {
    return "Content-Type: multipart/" + std::string(subtype) + ";\r\n boundary=\"" + std::string(boundary) + "\"\r\n\r\n";
}

uint64_t RandomBits() {
    static std::atomic<uint32_t> counter{0};
    std::random_device device;
    uint64_t random = (uint64_t(device()) << 32) ^ device();
    // Should the device repeat its values, the counter in the top 20 bits still sets neighbouring
    // calls of one process apart, and the process number helps between processes. The counter is
    // atomic, so threads need no lock here.
    return random ^ (uint64_t(platform::ProcessId()) << 20) ^ platform::TickCount() ^ (uint64_t(++counter) << 44);
}

// The name must be given in lower case, as only the line is lowered. The colon must follow it
// directly, so "to" does not match "Topic: x".
bool IsFieldName(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' && LowerAscii(line.substr(0, name.size())) == name;
}

bool HasPrefix(std::string_view line, std::string_view prefix) { return LowerAscii(line.substr(0, prefix.size())) == prefix; }

}  // namespace

TextEncoding ChooseTextEncoding(std::string_view text, bool eightBitMime, const Charset &charset) {
    // Length comes first because an overlong line rules out 7bit and 8bit alike, even for plain
    // ASCII.
    if (LongestLine(text) > kSmtpLineMax) return TextEncoding::QuotedPrintable;
    if (IsAsciiText(text)) return TextEncoding::SevenBit;
    // Only UTF-8 is checked for validity; text in another charset counts as whole whatever its
    // bytes.
    const bool whole = charset.kind != CharsetKind::Utf8 || IsValidUtf8(text);
    return eightBitMime && whole ? TextEncoding::EightBit : TextEncoding::QuotedPrintable;
}

// Takes the same inputs as Part and skips an empty HTML text, which gets no part.
bool NeedsEightBit(const ModernMessage &m) {
    return ChooseTextEncoding(m.text, m.eightBitMime, m.charset) == TextEncoding::EightBit ||
           (!m.html.empty() && ChooseTextEncoding(m.html, m.eightBitMime, m.charset) == TextEncoding::EightBit);
}

bool IsHeaderLine(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || line.size() > kSmtpLineMax) return false;
    // Where char is signed, bytes from 128 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    for (size_t i = 0; i < colon; ++i)
        if (line[i] <= ' ' || line[i] >= 127) return false;
    // No control characters in the value but the tab (a line break above all).
    for (size_t i = colon + 1; i < line.size(); ++i)
        if ((line[i] >= 0 && line[i] < ' ' && line[i] != '\t') || line[i] == 127) return false;
    return true;
}

std::string ExtraHeaderFault(std::string_view line, bool utf8Header) {
    static constexpr std::string_view kOwn[] = {"from", "to", "cc", "bcc", "subject", "date", "message-id",
                                                "mime-version", "reply-to"};
    const std::string_view name = line.substr(0, line.find(':'));
    for (std::string_view own : kOwn)
        if (IsFieldName(line, own)) return std::string(name) + ": a field that the library writes itself";
    if (HasPrefix(line, "content-")) return std::string(name) + ": a field that the library writes itself";
    // Like Bcc, it would show the blind copies' addresses to every recipient.
    if (IsFieldName(line, "resent-bcc")) return std::string(name) + ": a blind copy's field, which the header never shows";
    // From here on the field itself is allowed, and an ASCII value or SMTPUTF8 settles the matter.
    // What remains is a non-ASCII value that would need encoded words, which structured fields are
    // refused.
    if (utf8Header || IsAsciiText(line)) return {};
    static constexpr std::string_view kStructured[] = {"in-reply-to", "references", "sender", "return-path",
                                                       "received", "keywords"};
    bool structured = HasPrefix(line, "list-") || HasPrefix(line, "resent-");
    for (std::string_view s : kStructured) structured = structured || IsFieldName(line, s);
    if (structured) return std::string(name) + ": a structured field whose value is not ASCII (it needs SMTPUTF8)";
    return {};
}

std::string ExtraHeaderLine(std::string_view line, bool utf8Header, const Charset &charset) {
    const size_t colon = line.find(':');
    std::string_view value = line.substr(colon + 1);
    HeaderFolder folded(line.substr(0, colon + 1));
    if (!utf8Header && !IsAsciiText(value)) {
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        AddEncodedWords(folded, value, charset, HeaderFolder::Blank);
        return folded.Text();
    }
    // An ASCII value, or any value under SMTPUTF8, is passed on with its leading blanks and
    // without encoding.
    AddUnstructured(folded, value);
    return folded.Text();
}

std::string NewMessageId(std::string_view domain) {
    char id[80];
    std::snprintf(id, sizeof id, "%lld.%016llx", static_cast<long long>(std::time(nullptr)),
                  static_cast<unsigned long long>(RandomBits()));
    return "<" + std::string(id) + "@" + std::string(domain.empty() ? "localhost" : domain) + ">";
}

bool HoldsDelimiter(std::string_view text, std::string_view boundary) {
    for (size_t at = 0; at < text.size();) {
        // The second compare runs only once two bytes have matched, so its start stays within the
        // text. A longer line that merely begins with the delimiter counts too.
        if (text.compare(at, 2, "--") == 0 && text.compare(at + 2, boundary.size(), boundary) == 0) return true;
        at = text.find_first_of("\r\n", at);
        if (at == std::string_view::npos) return false;
        // One step is enough for CR LF: in "a\r\n--b" the scan goes from the CR at 1 to the LF at
        // 2, which matches nothing, then to the "--" at 3.
        ++at;
    }
    return false;
}

std::string NewBoundary(std::string_view prefix, std::initializer_list<std::string_view> texts) {
    const uint64_t high = RandomBits(), low = RandomBits();
    // The candidates differ from each other and are as long as each other, so each line of the
    // texts can rule out one of them at most: the search ends.
    for (uint64_t k = 0;; ++k) {
        char random[40];
        // k = 0 gives the random bits unchanged, and each later k alters the low half.
        std::snprintf(random, sizeof random, "%016llx%016llx", static_cast<unsigned long long>(high),
                      static_cast<unsigned long long>(low ^ k));
        const std::string boundary = std::string(prefix) + random;
        bool held = false;
        for (std::string_view text : texts) held = held || HoldsDelimiter(text, boundary);
        if (!held) return boundary;
    }
}

std::string ClassicBoundary(std::string_view body) {
    if (!HoldsDelimiter(body, kMailBoundary)) return std::string(kMailBoundary);
    return NewBoundary(std::string(kMailBoundary) + "_", {body});
}

std::string ModernMessageStart(const ModernMessage &m, std::string *boundary) {
    std::string out;
    out.append("Date: ").append(m.date).append("\r\n");
    AddressField(out, "From", {m.from}, m);
    AddressField(out, "To", m.to, m);
    AddressField(out, "Cc", m.cc, m);
    AddressField(out, "Reply-To", m.replyTo, m);
    out.append("Subject: ").append(HeaderValue(m.subject, 9, m.charset)).append("\r\n");
    out.append("Message-ID: ").append(m.messageId).append("\r\n");
    out.append("MIME-Version: 1.0\r\n");
    for (const std::string &line : m.headers) out.append(ExtraHeaderLine(line, m.utf8Header, m.charset)).append("\r\n");
    // A caller's header line may start with a period, which the data must double.
    out = MailBodyData(out);
    // The first part of the mixed one: the text, or the text and the HTML as alternatives.
    std::string first = Part("text/plain", m.text, m);
    if (!m.html.empty()) {
        const std::string html = Part("text/html", m.html, m);
        // Both parts are already encoded here, so the test sees the lines as they will be sent.
        const std::string inner = NewBoundary(kAlternativePrefix, {first, html});
        first = MultipartType("alternative", inner) + "--" + inner + "\r\n" + first + "\r\n--" + inner + "\r\n" + html +
                "\r\n--" + inner + "--";
    }
    *boundary = NewBoundary(kMixedPrefix, {first});
    // The parts had their periods doubled in Part and must not pass through MailBodyData again. No
    // line break ends the result: the one before the next delimiter comes with it, as
    // ModernPartHeader's leading CR LF does.
    return out.append(MultipartType("mixed", *boundary)).append("--").append(*boundary).append("\r\n").append(first);
}

std::string MailBodyData(std::string_view body) {
    std::string data;
    data.reserve(body.size() + body.size() / 32 + 2);
    // The first character counts as a line start: ".a\n.b" becomes "..a", CR LF, "..b". No line
    // break is added at the end.
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r' || c == '\n') {
            // Skips the LF of a CR LF pair, which would otherwise give a second, empty line.
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
            data.append("\r\n");
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') data += '.';
        data += c;
        lineStart = false;
    }
    return data;
}
