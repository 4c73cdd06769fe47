// The lines of folder listings read as entries: the facts of MLSD (RFC 3659), and the two formats
// of LIST that servers write, the Unix "ls -l" and the DOS one.
#include "ftp/entry_parse.h"

#include <string>

#include "ftp/facts.h"
#include "inetcall.h"

namespace {

using std::string_view;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(string_view a, string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsWithText(string_view text, string_view start) {
    return text.size() >= start.size() && SameText(text.substr(0, start.size()), start);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

// A decimal count; false when it is no number or does not fit in 63 bits.
bool Count(string_view text, int64_t *value) {
    if (!AllDigits(text)) return false;
    int64_t n = 0;
    for (char c : text) {
        if (n > (INT64_MAX - 9) / 10) return false;
        n = n * 10 + (c - '0');
    }
    *value = n;
    return true;
}

// A small number of one or two digits (day, hour, minute, month).
bool Small(string_view text, int *value) {
    if (text.empty() || text.size() > 2 || !AllDigits(text)) return false;
    *value = text.size() == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
    return true;
}

int64_t UtcSeconds(int year, int month, int day, int hour, int minute) {
    return FtpDaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60;
}

bool ValidDate(int year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= FtpDaysInMonth(year, month);
}

// The type fact: cdir and pdir are no entries of the folder (false); a link of the Unix names
// ("OS.unix=symlink", "OS.unix=slink" with or without ":target") is a link.
bool KindOfType(string_view type, int *kind) {
    if (SameText(type, "cdir") || SameText(type, "pdir")) return false;
    if (SameText(type, "file")) {
        *kind = InetFtpEntryFile;
    } else if (SameText(type, "dir")) {
        *kind = InetFtpEntryFolder;
    } else if (SameText(type, "OS.unix=symlink") || SameText(type, "OS.unix=slink") ||
               StartsWithText(type, "OS.unix=slink:") || StartsWithText(type, "OS.unix=symlink:")) {
        *kind = InetFtpEntryLink;
    } else {
        *kind = InetFtpEntryOther;
    }
    return true;
}

// UNIX.mode: the permission bits in octal ("0644", "755").
int OctalMode(string_view text) {
    if (text.empty() || text.size() > 7) return -1;
    int mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return -1;
        mode = mode * 8 + (c - '0');
    }
    return mode & 07777;
}

// modify: "YYYYMMDDHHMMSS" with an optional fraction, UTC, as MDTM writes it.
int64_t ModifyTime(string_view text) {
    if (text.size() > 40) return -1;
    std::string copy(text);
    int64_t seconds = 0;
    return FtpParseMdtmTime(copy.c_str(), &seconds) ? seconds : -1;
}

// The words of a line with where each begins, for the formats that are columns.
struct Words {
    static constexpr size_t kMost = 12;
    string_view word[kMost];
    size_t count = 0;
    // The rest of the line after the words taken, past the one blank that ends the last one.
    string_view rest;
};

// Takes up to most words separated by runs of blanks; rest is what follows the last word taken
// and the single blank after it.
Words SplitWords(string_view line, size_t most) {
    Words words;
    size_t at = 0;
    while (words.count < most) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at == line.size()) break;
        size_t end = line.find(' ', at);
        if (end == string_view::npos) end = line.size();
        words.word[words.count++] = line.substr(at, end - at);
        at = end;
    }
    words.rest = at < line.size() ? line.substr(at + 1) : string_view();
    return words;
}

int MonthOf(string_view word) {
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (SameText(word, kMonths[i])) return i + 1;
    return 0;
}

// "HH:MM" (hour 0 to 23).
bool ClockTime(string_view text, int *hour, int *minute) {
    size_t colon = text.find(':');
    return colon != string_view::npos && Small(text.substr(0, colon), hour) && text.size() - colon == 3 &&
           Small(text.substr(colon + 1), minute) && *hour < 24 && *minute < 60;
}

// The permission letters of "ls -l" ("rwxr-sr-t") as mode bits; -1 when they are not such letters.
int ModeOfLetters(string_view letters) {
    int mode = 0;
    for (int group = 0; group < 3; ++group) {
        const char r = letters[group * 3], w = letters[group * 3 + 1], x = letters[group * 3 + 2];
        if ((r != 'r' && r != '-') || (w != 'w' && w != '-')) return -1;
        const int shift = (2 - group) * 3;
        mode |= (r == 'r' ? 4 : 0) << shift;
        mode |= (w == 'w' ? 2 : 0) << shift;
        // The third letter also carries set-user-id, set-group-id and sticky: lower case with x.
        // A mandatory lock shows as l or L in the group's place.
        const char special = group == 2 ? 't' : 's', upper = group == 2 ? 'T' : 'S';
        if (x == 'x' || x == special) mode |= 1 << shift;
        if (x == special || x == upper) mode |= group == 0 ? 04000 : group == 1 ? 02000 : 01000;
        else if (x != 'x' && x != '-' && !(group == 1 && (x == 'l' || x == 'L'))) return -1;
    }
    return mode;
}

int KindOfLetter(char c) {
    switch (c) {
        case '-': return InetFtpEntryFile;
        case 'd': return InetFtpEntryFolder;
        case 'l': return InetFtpEntryLink;
        default: return InetFtpEntryOther;
    }
}

bool IsSelfOrParent(string_view name) { return name == "." || name == ".."; }

// "drwxr-xr-x  2 owner group  4096 Mar  4 05:06 name": the type and permission letters, the link
// count, the owner and usually a group, the size (or "major, minor" of a device), the date with a
// time (in the last year) or a year, then the name; a link's name stops at " -> ".
FtpListLine UnixLine(string_view line, int64_t now, FtpEntryFacts *facts) {
    Words words = SplitWords(line, 9);
    if (words.count < 6) return FtpListLine::Unknown;
    string_view letters = words.word[0];
    // A mark of extended attributes or an access list may follow the ten letters.
    if (letters.size() < 10 || letters.size() > 11 || string_view("-dlbcpsD").find(letters[0]) == string_view::npos ||
        (letters.size() == 11 && string_view("+.@").find(letters[10]) == string_view::npos))
        return FtpListLine::Unknown;
    const int mode = ModeOfLetters(letters.substr(1, 9));
    if (mode < 0) return FtpListLine::Unknown;
    // The date is the first month name after the link count that a number precedes and a day and a
    // time or year follow.
    for (size_t i = 3; i + 2 < words.count; ++i) {
        const int month = MonthOf(words.word[i]);
        if (!month || !AllDigits(words.word[i - 1])) continue;
        int day = 0, hour = 0, minute = 0, year = 0;
        string_view when = words.word[i + 2];
        if (!Small(words.word[i + 1], &day)) continue;
        if (ClockTime(when, &hour, &minute)) {
            // Without a year the date is within the last twelve months; a day of grace for the
            // server's clock and zone.
            const int64_t days = now / 86400;
            int64_t y = 1970 + days / 366;
            while (FtpDaysFromCivil(y + 1, 1, 1) <= days) ++y;
            year = static_cast<int>(y);
            if (UtcSeconds(year, month, day, hour, minute) > now + 86400) --year;
        } else if (when.size() == 4 && AllDigits(when)) {
            year = (when[0] - '0') * 1000 + (when[1] - '0') * 100 + (when[2] - '0') * 10 + (when[3] - '0');
        } else {
            continue;
        }
        if (!ValidDate(year, month, day)) return FtpListLine::Unknown;
        // The name begins after the one blank that ends the time or year.
        const size_t after = static_cast<size_t>(when.data() - line.data()) + when.size() + 1;
        string_view name = after < line.size() ? line.substr(after) : string_view();
        if (name.empty()) return FtpListLine::Unknown;
        facts->kind = KindOfLetter(letters[0]);
        if (facts->kind == InetFtpEntryLink) {
            if (size_t arrow = name.find(" -> "); arrow != string_view::npos && arrow > 0) name = name.substr(0, arrow);
        }
        if (IsSelfOrParent(name)) return FtpListLine::Skip;
        facts->name = name;
        facts->mode = mode;
        // A device names its numbers where others have the size.
        if (letters[0] == 'b' || letters[0] == 'c' || !Count(words.word[i - 1], &facts->size)) facts->size = -1;
        facts->modified = UtcSeconds(year, month, day, hour, minute);
        return FtpListLine::Entry;
    }
    return FtpListLine::Unknown;
}

// "03-04-20  05:06PM       <DIR>          name" or with a size in place of <DIR>; the year in two
// digits (from 1970 to 2069) or four, the time in 12 hours with AM or PM, or in 24.
FtpListLine DosLine(string_view line, FtpEntryFacts *facts) {
    Words words = SplitWords(line, 3);
    if (words.count < 3) return FtpListLine::Unknown;
    string_view date = words.word[0], clock = words.word[1], what = words.word[2];
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    if (date.size() != 8 && date.size() != 10) return FtpListLine::Unknown;
    if (date[2] != '-' || date[5] != '-' || !Small(date.substr(0, 2), &month) || !Small(date.substr(3, 2), &day) ||
        !AllDigits(date.substr(6)))
        return FtpListLine::Unknown;
    for (char c : date.substr(6)) year = year * 10 + (c - '0');
    if (date.size() == 8) year += year < 70 ? 2000 : 1900;
    string_view half;
    if (clock.size() > 2 && (SameText(clock.substr(clock.size() - 2), "AM") || SameText(clock.substr(clock.size() - 2), "PM"))) {
        half = clock.substr(clock.size() - 2);
        clock.remove_suffix(2);
    }
    if (!ClockTime(clock, &hour, &minute) || !ValidDate(year, month, day)) return FtpListLine::Unknown;
    if (!half.empty()) {
        if (hour < 1 || hour > 12) return FtpListLine::Unknown;
        hour = hour % 12 + (Lower(half[0]) == 'p' ? 12 : 0);
    }
    // The name follows the column of <DIR> or the size after its run of blanks.
    string_view name = words.rest;
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    if (name.empty()) return FtpListLine::Unknown;
    if (what == "<DIR>") {
        facts->kind = InetFtpEntryFolder;
        facts->size = -1;
    } else if (Count(what, &facts->size)) {
        facts->kind = InetFtpEntryFile;
    } else {
        return FtpListLine::Unknown;
    }
    if (IsSelfOrParent(name)) return FtpListLine::Skip;
    facts->name = name;
    facts->mode = -1;
    facts->modified = UtcSeconds(year, month, day, hour, minute);
    return FtpListLine::Entry;
}

}  // namespace

bool FtpParseMlsdLine(string_view line, FtpEntryFacts *facts) {
    // The facts end at the first space; the name is all that follows it, spaces and all.
    const size_t space = line.find(' ');
    if (space == string_view::npos || space + 1 == line.size()) return false;
    *facts = FtpEntryFacts{};
    facts->name = line.substr(space + 1);
    string_view list = line.substr(0, space);
    while (!list.empty()) {
        size_t end = list.find(';');
        string_view fact = list.substr(0, end);
        list = end == string_view::npos ? string_view() : list.substr(end + 1);
        size_t equals = fact.find('=');
        if (equals == string_view::npos) continue;
        string_view name = fact.substr(0, equals), value = fact.substr(equals + 1);
        if (SameText(name, "type")) {
            if (!KindOfType(value, &facts->kind)) return false;
        } else if (SameText(name, "size")) {
            if (!Count(value, &facts->size)) facts->size = -1;
        } else if (SameText(name, "modify")) {
            facts->modified = ModifyTime(value);
        } else if (SameText(name, "UNIX.mode")) {
            facts->mode = OctalMode(value);
        }
    }
    return true;
}

FtpListLine FtpParseListLine(string_view line, int64_t now, FtpEntryFacts *facts) {
    *facts = FtpEntryFacts{};
    Words words = SplitWords(line, 3);
    if (words.count == 0) return FtpListLine::Skip;
    if (words.count == 2 && SameText(words.word[0], "total") && AllDigits(words.word[1])) return FtpListLine::Skip;
    if (IsDigit(line.front())) return DosLine(line, facts);
    return UnixLine(line, now, facts);
}
