// Base64: one encoder of groups behind the attachment lines and the login texts.
#include "mail/base64.h"

#include "inetcall.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of n bytes, padded, without terminator; returns the characters written.
size_t EncodeGroups(const unsigned char *in, size_t n, char *out) {
    char *o = out;
    for (; n >= 3; n -= 3, in += 3, o += 4) {
        // Three bytes become one 24-bit number, cut into four 6-bit indexes from the top: "Man" is
        // 0x4D616E, indexes 19, 22, 5, 46, text "TWFu".
        unsigned v = unsigned(in[0]) << 16 | unsigned(in[1]) << 8 | in[2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[v >> 12 & 63];
        o[2] = kAlphabet[v >> 6 & 63];
        o[3] = kAlphabet[v & 63];
    }
    // One or two bytes are left. The absent ones count as zero bits and their characters become
    // "=": "M" gives "TQ==".
    if (n > 0) {
        unsigned v = unsigned(in[0]) << 16 | (n == 2 ? unsigned(in[1]) << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[v >> 12 & 63];
        o[2] = n == 2 ? kAlphabet[v >> 6 & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    return static_cast<size_t>(o - out);
}

// Rounds up to whole groups: 57 bytes give 76 characters, 58 give 80, none gives 0.
constexpr size_t EncodedSize(size_t n) { return (n + 2) / 3 * 4; }

}  // namespace

int EncodeBase64(const unsigned char *in, size_t n, char *out, size_t *length) {
    // At the limit, 144 bytes give 192 characters, so out needs 193 with the terminator.
    if (!out || !length || n > 144) return InetErrInvalidParameter;
    size_t written = EncodeGroups(in, n, out);
    out[written] = '\0';
    *length = written;
    return InetSuccess;
}

size_t Base64LinesSize(size_t n, bool last) {
    // For 120 bytes with last: two full lines of 78, then 8 characters for the other 6 bytes and a
    // line break, 166 in all.
    size_t lines = n / kBase64LineBytes * (EncodedSize(kBase64LineBytes) + 2);
    return last ? lines + EncodedSize(n % kBase64LineBytes) + 2 : lines;
}

size_t EncodeBase64Lines(const unsigned char *in, size_t n, bool last, char *out) {
    char *o = out;
    for (; n >= kBase64LineBytes; n -= kBase64LineBytes, in += kBase64LineBytes) {
        o += EncodeGroups(in, kBase64LineBytes, o);
        *o++ = '\r';
        *o++ = '\n';
    }
    // Fewer than 57 bytes remain here. With none, only the line break is written, which
    // Base64LinesSize counts too.
    if (last) {
        o += EncodeGroups(in, n, o);
        *o++ = '\r';
        *o++ = '\n';
    }
    return static_cast<size_t>(o - out);
}

std::string Base64Text(std::string_view bytes) {
    // EncodeGroups fills exactly this size and adds no terminator, so the string needs no
    // trimming.
    std::string text(EncodedSize(bytes.size()), '\0');
    EncodeGroups(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), text.data());
    return text;
}

bool Base64Secret(std::string_view bytes, SecretText *out) {
    if (!out->Allocate(EncodedSize(bytes.size()))) return false;
    EncodeGroups(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), out->data());
    return true;
}
