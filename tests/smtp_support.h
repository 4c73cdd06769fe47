// Mail test helpers: a plain base64 encoder of the tests' own, the expected attachment part, the
// form of a date text, test files, the local host as the dialogue tests fix it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "socket/wsock.h"

namespace mailtest {

inline const std::string kBoundary = "TessmarkZEPH=_InternetLibrary";

inline std::string Base64(std::string_view data) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t group = 0;
        size_t n = data.size() - i < 3 ? data.size() - i : 3;
        for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[group >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

// The lines of an attachment as a reader of 57-byte pieces makes them: one line per read, the
// reads ending with the first short one.
inline std::string AttachmentLines(std::string_view data) {
    std::string lines;
    size_t at = 0;
    for (;;) {
        size_t n = data.size() - at < 57 ? data.size() - at : 57;
        lines += Base64(data.substr(at, n)) + "\r\n";
        at += n;
        if (n < 57) return lines;
    }
}

inline std::string PartHeader(const std::string &name) {
    return "\r\n--" + kBoundary + "\r\nContent-Type: application/octet-stream;name=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;filename=\"" + name +
           "\"\r\n\r\n";
}

// Bytes of every value, from a small generator, so that every base64 character occurs.
inline std::string TestBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (char &b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// The form of a date text: "Www, dd Mmm yyyy hh:mm:ss +hhmm" with English names, the day padded
// with a blank, the offset as a sign and four digits.
inline bool IsDateText(std::string_view t) {
    const std::string_view days = "Mon Tue Wed Thu Fri Sat Sun ", months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
    auto named = [](std::string_view names, std::string_view name) {
        for (size_t i = 0; i < names.size(); i += 4)
            if (names.substr(i, 3) == name) return true;
        return false;
    };
    auto digits = [&](size_t at, size_t n) {
        for (size_t i = at; i < at + n; ++i)
            if (t[i] < '0' || t[i] > '9') return false;
        return true;
    };
    return t.size() == 31 && named(days, t.substr(0, 3)) && t.substr(3, 2) == ", " &&
           (t[5] == ' ' || (t[5] >= '1' && t[5] <= '3')) && digits(6, 1) && t[7] == ' ' && named(months, t.substr(8, 3)) &&
           t[11] == ' ' && digits(12, 4) && t[16] == ' ' && digits(17, 2) && t[19] == ':' && digits(20, 2) &&
           t[22] == ':' && digits(23, 2) && t[25] == ' ' && (t[26] == '+' || t[26] == '-') && digits(27, 4);
}

inline bool WriteTestFile(const std::string &path, const std::string &content) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && written;
}

// The local host's name and its lookup, fixed so that the HELO and EHLO lines are known: the name
// is "client", and every lookup gives the entry whose official name is "client.inetcall.test".
inline ws::HostEnt *FixedHostEntry() {
    static char name[] = "client.inetcall.test";
    static ws::HostEnt entry{name, nullptr, 2, 4, nullptr};
    return &entry;
}

inline void FixLocalHost() {
    WSockWrapper.gethostname = [](char *name, int size) {
        std::snprintf(name, static_cast<size_t>(size), "%s", "client");
        return 0;
    };
    WSockWrapper.gethostbyname = [](const char *) { return FixedHostEntry(); };
}

}  // namespace mailtest
