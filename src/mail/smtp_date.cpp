/*
 * Writes a mail date from fixed English day and month names, whatever the locale; for the current
 * time, the offset is the difference between the local and UTC forms of one instant.
 */
#include "mail/smtp_date.h"

#include <cstdio>

#include "platform/platform.h"

namespace {

constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <size_t N>
const char *Name(const char *const (&names)[N], int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "???";
}

// Local time minus UTC, from the two broken-down forms of one instant (they are never a day apart
// by more than one).
int OffsetMinutes(const std::tm &local, const std::tm &utc) {
    // tm_yday restarts at New Year, so across a year's end only the direction counts: local 1 Jan
    // 00:30 against UTC 31 Dec 23:30 gives (24 + 0 - 23) * 60 + 30 - 30 = 60.
    int days = local.tm_year != utc.tm_year ? (local.tm_year > utc.tm_year ? 1 : -1) : local.tm_yday - utc.tm_yday;
    return (days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
}

}  // namespace

std::string MailDateText(const std::tm &local, int offsetMinutes) {
    // The sign is printed on its own, so hours and minutes are split from the magnitude: -210
    // becomes -0330.
    int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    int n = std::snprintf(text, sizeof text, "%s, %2d %s %d %02d:%02d:%02d %c%02d%02d", Name(kDays, local.tm_wday),
                          local.tm_mday, Name(kMonths, local.tm_mon), local.tm_year + 1900, local.tm_hour,
                          local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+', offset / 60 % 100, offset % 60);
    return n > 0 ? std::string(text) : std::string();
}

std::string MailDateNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{}, universal{};
    if (!platform::BrokenDownTimes(now, &local, &universal)) return MailDateText(std::tm{}, 0);
    return MailDateText(local, OffsetMinutes(local, universal));
}
