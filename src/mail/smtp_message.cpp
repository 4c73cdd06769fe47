// The header and text parts of InetSendMailEx's message.
#include "mail/smtp_message.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>

#include "mail/smtp.h"
#include "platform/platform.h"

namespace {

constexpr size_t kSmtpLineMax = 998;
constexpr std::string_view kAlternativeBoundary = "TessmarkZEPH=_Alternative";

// Builds one text part, header and body. The encoding comes from the same call that NeedsEightBit
// makes, so the part's label and the BODY=8BITMIME decision agree.
std::string Part(std::string_view type, std::string_view text, bool eightBitMime) {
    const TextEncoding encoding = ChooseTextEncoding(text, eightBitMime);
    std::string out;
    out.append("Content-Type: ").append(type).append("; charset=utf-8\r\nContent-Transfer-Encoding: ");
    out.append(encoding == TextEncoding::SevenBit   ? "7bit"
               : encoding == TextEncoding::EightBit ? "8bit"
                                                    : "quoted-printable");
    out.append("\r\n\r\n");
    // Periods are doubled last, on the encoded text, because those are the lines the server reads.
    out.append(MailBodyData(encoding == TextEncoding::QuotedPrintable ? QuotedPrintable(text) : std::string(text)));
    return out;
}

void AddressField(std::string &out, std::string_view name, const std::vector<MailAddress> &list, bool utf8) {
    if (list.empty()) return;
    // The list starts after the name, a colon and a space: at column 4 for "To".
    out.append(name).append(": ").append(HeaderAddressList(list, name.size() + 2, utf8)).append("\r\n");
}

}  // namespace

TextEncoding ChooseTextEncoding(std::string_view text, bool eightBitMime) {
    // The length test comes first: even pure ASCII text goes as quoted-printable when one line is
    // over 998 bytes.
    if (LongestLine(text) > kSmtpLineMax) return TextEncoding::QuotedPrintable;
    if (IsAsciiText(text)) return TextEncoding::SevenBit;
    return eightBitMime && IsValidUtf8(text) ? TextEncoding::EightBit : TextEncoding::QuotedPrintable;
}

bool NeedsEightBit(const ModernMessage &m) {
    return ChooseTextEncoding(m.text, m.eightBitMime) == TextEncoding::EightBit ||
           (!m.html.empty() && ChooseTextEncoding(m.html, m.eightBitMime) == TextEncoding::EightBit);
}

bool IsHeaderLine(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos || line.size() > kSmtpLineMax) return false;
    // Bytes from 128 up are refused whether char is signed or not: they are either negative, so
    // below the space, or at least 127.
    for (size_t i = 0; i < colon; ++i)
        if (line[i] <= ' ' || line[i] >= 127) return false;
    // A line break in the value would start another header line or end the header early.
    return line.find_first_of("\r\n") == std::string_view::npos;
}

std::string NewMessageId(std::string_view domain) {
    static std::atomic<uint32_t> counter{0};
    std::random_device device;
    uint64_t random = (uint64_t(device()) << 32) ^ device();
    // The process, the clock and a counter are mixed in, so that the id does not rest on
    // random_device alone; the counter, shifted to bit 44, changes with every call.
    random ^= (uint64_t(platform::ProcessId()) << 20) ^ platform::TickCount() ^ (uint64_t(++counter) << 44);
    char id[80];
    std::snprintf(id, sizeof id, "%lld.%016llx", static_cast<long long>(std::time(nullptr)),
                  static_cast<unsigned long long>(random));
    return "<" + std::string(id) + "@" + std::string(domain.empty() ? "localhost" : domain) + ">";
}

std::string ModernMessageStart(const ModernMessage &m) {
    std::string out;
    out.append("Date: ").append(m.date).append("\r\n");
    AddressField(out, "From", {m.from}, m.utf8Header);
    AddressField(out, "To", m.to, m.utf8Header);
    AddressField(out, "Cc", m.cc, m.utf8Header);
    AddressField(out, "Reply-To", m.replyTo, m.utf8Header);
    // 9 is the length of "Subject: ", where the value starts.
    out.append("Subject: ").append(HeaderValue(m.subject, 9)).append("\r\n");
    out.append("Message-ID: ").append(m.messageId).append("\r\n");
    out.append("MIME-Version: 1.0\r\n");
    for (const std::string &line : m.headers) out.append(line).append("\r\n");
    // A caller's header line may start with a period, which the data must double.
    out = MailBodyData(out);
    // Appended only after the doubling above: Part doubles the periods of its own text, and a
    // second pass would add more.
    out.append("Content-Type: multipart/mixed; boundary=\"").append(kMailBoundary).append("\"\r\n\r\n");
    out.append("--").append(kMailBoundary).append("\r\n");
    if (m.html.empty()) return out.append(Part("text/plain", m.text, m.eightBitMime));
    out.append("Content-Type: multipart/alternative; boundary=\"").append(kAlternativeBoundary).append("\"\r\n\r\n");
    out.append("--").append(kAlternativeBoundary).append("\r\n").append(Part("text/plain", m.text, m.eightBitMime));
    out.append("\r\n--").append(kAlternativeBoundary).append("\r\n").append(Part("text/html", m.html, m.eightBitMime));
    // Closes the inner multipart only; kMailBoundary stays open for the attachments. No line break
    // is needed here, as a part header starts with its own.
    return out.append("\r\n--").append(kAlternativeBoundary).append("--");
}
