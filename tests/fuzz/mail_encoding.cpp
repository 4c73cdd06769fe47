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

// The plain base64 of in[0, n) into out, bit by bit: its length.
FUZZ_REFERENCE size_t PlainBase64(const unsigned char *in, size_t n, char *out) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t k = 0;
    unsigned bits = 0, value = 0;
    for (size_t i = 0; i < n; ++i) {
        value = value << 8 | in[i];
        for (bits += 8; bits >= 6; bits -= 6) out[k++] = kDigits[value >> (bits - 6) & 63];
    }
    if (bits > 0) out[k++] = kDigits[value << (6 - bits) & 63];
    while (k % 4) out[k++] = '=';
    return k;
}

FUZZ_REFERENCE void CheckLines(const unsigned char *in, size_t n, bool last) {
    size_t size = Base64LinesSize(n, last);
    std::unique_ptr<char[]> out(new char[size ? size : 1]);
    size_t written = EncodeBase64Lines(in, n, last, out.get());
    fuzz::Check(written == size, "the lines are as long as their size says");
    std::unique_ptr<char[]> want(new char[(n + 2) / 3 * 4 + (n / kBase64LineBytes + 1) * 2 + 1]);
    size_t k = 0;
    auto line = [&](const unsigned char *from, size_t bytes) {
        k += PlainBase64(from, bytes, want.get() + k);
        want[k++] = '\r';
        want[k++] = '\n';
    };
    size_t whole = n / kBase64LineBytes * kBase64LineBytes;
    for (size_t at = 0; at < whole; at += kBase64LineBytes) line(in + at, kBase64LineBytes);
    if (last) line(in + whole, n - whole);
    fuzz::Check(written == k && std::memcmp(out.get(), want.get(), k) == 0,
                "the lines are the plain base64 in 76-character lines");
}

// The mail text of body: CR and LF only as CR LF, every line's first period doubled (so no line
// is a lone period), and the body with CR LF line breaks once the doubled periods are undone.
FUZZ_REFERENCE void CheckBody(std::string_view body, const std::string &mail) {
    std::unique_ptr<char[]> normal(new char[2 * body.size() + 1]), undone(new char[mail.size() + 1]);
    size_t normalLength = 0, undoneLength = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        if (body[i] == '\r' || body[i] == '\n') {
            normal[normalLength++] = '\r';
            normal[normalLength++] = '\n';
        } else {
            normal[normalLength++] = body[i];
        }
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
        undone[undoneLength++] = mail[i];
    }
    fuzz::Check(undoneLength == normalLength && std::memcmp(undone.get(), normal.get(), normalLength) == 0,
                "undoing the doubled periods gives the body with CR LF line breaks");
}

}  // namespace

extern "C" FUZZ_REFERENCE int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckLines(data, size, true);
    CheckLines(data, size / kBase64LineBytes * kBase64LineBytes, false);

    char line[201], plain[200];
    size_t length = 0;
    int result = EncodeBase64(data, size, line, &length);
    if (size > 144) {
        fuzz::Check(result == InetErrInvalidParameter, "more than one line's input is refused");
    } else {
        size_t plainLength = PlainBase64(data, size, plain);
        fuzz::Check(result == InetSuccess && length == plainLength && std::memcmp(line, plain, length) == 0 &&
                        line[length] == '\0',
                    "one line is the plain base64, ended");
    }

    std::string_view body(reinterpret_cast<const char *>(data), size);
    CheckBody(body, MailBodyData(body));
    return 0;
}
