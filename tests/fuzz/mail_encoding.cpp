// The mail encoders. The attachment lines against a plain base64 (bit by bit, 76 characters to a
// line, CR LF after each) and the one-line encoder against the same; the body normalisation: CR
// and LF only as CR LF, no line a lone period, and the text given back when the doubled periods
// are undone, every line break spelled CR LF.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "inetcall.h"
#include "mail/base64.h"
#include "mail/smtp.h"
#include "socket_module.h"

namespace {

std::string PlainBase64(const unsigned char *in, size_t n) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    unsigned bits = 0, value = 0;
    for (size_t i = 0; i < n; ++i) {
        value = value << 8 | in[i];
        for (bits += 8; bits >= 6; bits -= 6) out += kDigits[value >> (bits - 6) & 63];
    }
    if (bits > 0) out += kDigits[value << (6 - bits) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

void CheckLines(const unsigned char *in, size_t n, bool last) {
    size_t size = Base64LinesSize(n, last);
    std::unique_ptr<char[]> out(new char[size ? size : 1]);
    size_t written = EncodeBase64Lines(in, n, last, out.get());
    fuzz::Check(written == size, "the lines are as long as their size says");
    std::string want;
    want.reserve(size);
    size_t whole = n / kBase64LineBytes * kBase64LineBytes;
    for (size_t at = 0; at < whole; at += kBase64LineBytes) want += PlainBase64(in + at, kBase64LineBytes) + "\r\n";
    if (last) want += PlainBase64(in + whole, n - whole) + "\r\n";
    fuzz::Check(std::string_view(out.get(), written) == want, "the lines are the plain base64 in 76-character lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckLines(data, size, true);
    CheckLines(data, size / kBase64LineBytes * kBase64LineBytes, false);

    char line[201];
    size_t length = 0;
    int result = EncodeBase64(data, size, line, &length);
    if (size > 144) {
        fuzz::Check(result == InetErrInvalidParameter, "more than one line's input is refused");
    } else {
        fuzz::Check(result == InetSuccess && std::string_view(line, length) == PlainBase64(data, size) &&
                        line[length] == '\0',
                    "one line is the plain base64, ended");
    }

    std::string_view body(reinterpret_cast<const char *>(data), size);
    std::string mail = MailBodyData(body);
    std::string undone, normal;
    undone.reserve(mail.size());
    normal.reserve(2 * body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        if (body[i] == '\r' || body[i] == '\n') normal += "\r\n";
        else normal += body[i];
    }
    for (size_t i = 0; i < mail.size(); ++i) {
        char c = mail[i];
        if (c == '\r') fuzz::Check(i + 1 < mail.size() && mail[i + 1] == '\n', "a CR comes only before an LF");
        if (c == '\n') fuzz::Check(i > 0 && mail[i - 1] == '\r', "an LF comes only after a CR");
        bool lineStart = i == 0 || mail[i - 1] == '\n';
        if (lineStart && c == '.') {
            fuzz::Check(i + 1 < mail.size() && mail[i + 1] == '.', "a line's first period is doubled");
            fuzz::Check(mail.compare(i, 3, ".\r\n") != 0 && i + 1 != mail.size(), "no line is a lone period");
            ++i;
        }
        undone += mail[i];
    }
    fuzz::Check(undone == normal, "undoing the doubled periods gives the body with CR LF line breaks");
    return 0;
}
