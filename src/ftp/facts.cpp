// The facts of remote files: the server's features (FEAT, asked once per session), the size
// (SIZE) and the modification time (MDTM) of one file.
#include "ftp/facts.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/detail.h"
#include "ftp/session.h"

namespace {

// A server without FEAT answers 500 or 502: nothing is known, and nothing is refused because of it.
const FtpReplyMap kFeatReply{{{211, kFtpGoOn}, kLost}, InetSuccess};
const FtpReplyMap kTypeReply{{{200, kFtpGoOn}, kLost}, InetErrFtpCommandFailed};
const FtpReplyMap kFactReply{{{213, kFtpGoOn}, kLost, {450, InetErrFtpFile}, {550, InetErrFtpFile}},
                             InetErrFtpCommandFailed};

// Whether the server may know the command; a server that listed its features without it does not.
int RequireFeature(int handle, const char *name) {
    if (int read = FtpReadFeatures(handle); read < 0) return read;
    if (FtpMayHaveFeature(handle, name)) return 0;
    SetErrorDetail("%s: the server does not list it among its features (FEAT)", name);
    return InetErrNotSupported;
}

// The text of a 213 reply after its code and the blanks that follow it (some servers send two).
const char *FactOf(const std::string &reply) {
    size_t at = reply.size() < 3 ? reply.size() : 3;
    while (at < reply.size() && reply[at] == ' ') ++at;
    return reply.c_str() + at;
}

// The rest of a fact after its value: blanks, then the end of the line.
bool OnlyLineEnd(const char *rest) {
    while (*rest == ' ') ++rest;
    return !*rest || *rest == '\r' || *rest == '\n';
}

// The digits of text[at, at + count) as a number; false when one is no digit.
bool Digits(const char *text, int count, int *value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t FtpDaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int FtpDaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int FtpReadFeatures(int handle) {
    FtpConnection &session = FtpSession(handle);
    if (session.featuresRead) return 0;
    std::string reply;
    int result = FtpAsk(handle, "FEAT", nullptr, kFeatReply, &reply);
    if (result < 0) return result;
    session.featuresRead = true;
    session.featuresListed = result == kFtpGoOn;
    session.features.clear();
    if (!session.featuresListed) return 0;
    // The lines between "211-" and "211 " that begin with a space each name one feature.
    for (size_t at = 0; at < reply.size();) {
        size_t end = reply.find('\n', at);
        if (end == std::string::npos) end = reply.size();
        std::string line = reply.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] != ' ') continue;
        size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        session.features += '\n';
        for (size_t i = first; i < line.size(); ++i)
            session.features += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    }
    return 0;
}

bool FtpMayHaveFeature(int handle, const char *name) {
    const FtpConnection &session = FtpSession(handle);
    if (!session.featuresListed) return true;
    std::string wanted = "\n" + std::string(name);
    for (size_t at = session.features.find(wanted); at != std::string::npos;
         at = session.features.find(wanted, at + 1)) {
        size_t after = at + wanted.size();
        if (after == session.features.size() || session.features[after] == ' ' || session.features[after] == '\n')
            return true;
    }
    return false;
}

int FtpRemoteSize(int handle, const char *name, int64_t *size) {
    if (int required = RequireFeature(handle, "SIZE")) return required;
    // The size in ASCII type would count line ends as the transfer converts them.
    int result = FtpAsk(handle, "TYPE I", nullptr, kTypeReply, nullptr);
    if (result != kFtpGoOn) return result;
    std::string reply;
    if ((result = FtpAsk(handle, "SIZE ", name, kFactReply, &reply)) != kFtpGoOn) return result;
    const char *fact = FactOf(reply);
    int64_t value = 0;
    const char *p = fact;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (value > (INT64_MAX - 9) / 10) break;
        value = value * 10 + (*p - '0');
    }
    if (p == fact || !OnlyLineEnd(p)) {
        SetErrorDetail("SIZE %s: the reply names no size: %.200s", name, FtpOneLine(reply.c_str()).c_str());
        return InetErrFtpServer;
    }
    *size = value;
    return 0;
}

bool FtpParseAnnouncedSize(const char *reply, int64_t *size) {
    bool found = false;
    for (const char *open = std::strchr(reply, '('); open; open = std::strchr(open + 1, '(')) {
        const char *p = open + 1;
        int64_t value = 0;
        for (; *p >= '0' && *p <= '9' && value <= (INT64_MAX - 9) / 10; ++p) value = value * 10 + (*p - '0');
        if (p == open + 1 || *p != ' ') continue;
        static const char kBytes[] = "bytes)";
        size_t i = 0;
        for (++p; kBytes[i] && std::tolower(static_cast<unsigned char>(p[i])) == kBytes[i]; ++i) {
        }
        if (kBytes[i]) continue;
        *size = value;
        found = true;
    }
    return found;
}

bool FtpParseMdtmTime(const char *text, int64_t *seconds) {
    int year, month, day, hour, minute, second;
    if (!Digits(text, 4, &year) || !Digits(text + 4, 2, &month) || !Digits(text + 6, 2, &day) ||
        !Digits(text + 8, 2, &hour) || !Digits(text + 10, 2, &minute) || !Digits(text + 12, 2, &second))
        return false;
    const char *rest = text + 14;
    if (*rest == '.') {
        const char *fraction = ++rest;
        while (*rest >= '0' && *rest <= '9') ++rest;
        if (rest == fraction) return false;
    }
    if (*rest && *rest != '\r' && *rest != '\n') return false;
    if (month < 1 || month > 12 || day < 1 || day > FtpDaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    *seconds = FtpDaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

namespace {

// The checks of a fact's call, the session held, then the question.
template <class Ask>
int RunFactExport(const char *call, int handle, const char *name, long long *out, Ask ask) {
    return RunFtpExport(call, [&]() -> int {
        if (!FtpHandleInRange(handle) || !FtpValidName(name) || !out) {
            SetErrorDetail("%s: a handle out of range, a null or empty name, a line break in it, or a null result",
                           call);
            return InetErrInvalidParameter;
        }
        SessionHold hold;
        if (int check = FtpEnterSession(hold, handle)) return check;
        int64_t value = 0;
        if (int result = ask(&value)) return result;
        *out = value;
        return InetSuccess;
    });
}

}  // namespace

extern "C" INET_API int InetFTPGetFileSize(int handle, const char *name, long long *size) {
    return RunFactExport("InetFTPGetFileSize", handle, name, size,
                         [&](int64_t *value) { return FtpRemoteSize(handle, name, value); });
}

extern "C" INET_API int InetFTPGetFileTime(int handle, const char *name, long long *utcSeconds) {
    return RunFactExport("InetFTPGetFileTime", handle, name, utcSeconds, [&](int64_t *value) -> int {
        if (int required = RequireFeature(handle, "MDTM")) return required;
        std::string reply;
        int result = FtpAsk(handle, "MDTM ", name, kFactReply, &reply);
        if (result != kFtpGoOn) return result;
        if (!FtpParseMdtmTime(FactOf(reply), value)) {
            SetErrorDetail("MDTM %s: the reply names no time: %.200s", name, FtpOneLine(reply.c_str()).c_str());
            return InetErrFtpServer;
        }
        return 0;
    });
}
