// Folder entries: MLSD facts and LIST lines (Unix and DOS) as tables, then InetFTPListEntries
// against the scripted server: which command the features choose, the fall-back to NLST, the one
// block and its registration, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/system.h"
#include "ftp/entry_parse.h"
#include "ftp_support.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using ftptest::AfterLogin;
using ftptest::operator+;
using ftptest::Steps;

// One-letter names keep each table row on one or two lines; O is also the kind expected when a
// line or an NLST name tells no type.
constexpr int F = InetFtpEntryFile, D = InetFtpEntryFolder, L = InetFtpEntryLink, O = InetFtpEntryOther;

// The expected form of one entry, filled by position in the tables, so the order of the members
// matters. It owns its name, so it outlives both the parsed line and the block a listing returns.
// In mode, size and modified, -1 means the server did not tell the value, which is not the same as
// a told 0.
struct Want {
    std::string name;
    int kind;
    int mode;
    long long size;
    long long modified;
    bool operator==(const Want &) const = default;
};

// Lets gtest print a mismatch readably. The switch back to std::dec is needed because std::oct
// sticks to the stream and would turn size and time octal. An untold mode of -1 prints as
// 037777777777 with a 32-bit int.
std::ostream &operator<<(std::ostream &out, const Want &w) {
    return out << "{\"" << w.name << "\", kind " << w.kind << ", mode 0" << std::oct << w.mode << std::dec << ", size "
               << w.size << ", time " << w.modified << "}";
}

// Copies parsed facts into a Want, so the parser tests and the listing tests compare the same
// type.
Want Of(const FtpEntryFacts &f) { return {std::string(f.name), f.kind, f.mode, f.size, f.modified}; }

// Facts end at the first space and the rest of the line is the name, kept exactly, inner
// semicolons and trailing blanks included. A fact that is misspelt, malformed or out of range
// costs only itself: "sizd=4096" leaves size at -1, "0899" is not octal and leaves mode at -1, yet
// the entry still counts. What costs the entry is type cdir or pdir, or having no name.
TEST(FtpEntryParse, MlsdLines) {
    const struct {
        const char *line;
        // The parser's expected return value; when false, want stays empty and is not compared.
        bool entry;
        Want want;
    } cases[] = {
        {"type=file;size=3;modify=20200304050607;UNIX.mode=0644;UNIX.uid=0; a.txt", true,
         {"a.txt", F, 0644, 3, 1583298367}},
        {"type=dir;sizd=4096;modify=20200304050607;UNIX.mode=0755; sub", true, {"sub", D, 0755, -1, 1583298367}},
        {"type=OS.unix=slink:;size=5;UNIX.mode=0777; link", true, {"link", L, 0777, 5, -1}},
        {"type=OS.unix=slink:/etc/passwd; pw", true, {"pw", L, -1, -1, -1}},
        {"type=OS.unix=symlink; s", true, {"s", L, -1, -1, -1}},
        {"type=OS.unix=blk; disk", true, {"disk", O, -1, -1, -1}},
        {"TYPE=FILE;SIZE=5368709120;MODIFY=20200304050607.123;unix.MODE=755; with  two spaces ", true,
         {"with  two spaces ", F, 0755, 5368709120LL, 1583298367}},
        {"type=file;size=1; name;with=facts; like", true, {"name;with=facts; like", F, -1, 1, -1}},
        {"size=9; no type", true, {"no type", O, -1, 9, -1}},
        {" only a name", true, {"only a name", O, -1, -1, -1}},
        {"type=file;size=99999999999999999999;modify=2020;UNIX.mode=0899; bad facts", true,
         {"bad facts", F, -1, -1, -1}},
        {"type=file;modify=20200230000000; no such day", true, {"no such day", F, -1, -1, -1}},
        {"type=file;junk;=x;size=; odd facts", true, {"odd facts", F, -1, -1, -1}},
        {"type=cdir;modify=20200304050607; /home/user", false, {}},
        {"Type=PDir; ..", false, {}},
        {"type=file;size=1;", false, {}},
        {"type=file;size=1; ", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        // Declared inside the loop so that facts parsed from one row cannot make the next row
        // pass.
        FtpEntryFacts facts;
        ASSERT_EQ(FtpParseMlsdLine(c.line, &facts), c.entry) << c.line;
        if (c.entry) {
            EXPECT_EQ(Of(facts), c.want) << c.line;
        }
    }
}

// 2024-06-15 12:00:00 UTC.
constexpr int64_t kNow = 1718452800;

// Each row brings its own clock, so the result does not depend on the day the test runs. With now
// at 2024-06-15 12:00, "Jun 16 11:00" is 23 hours ahead and stays in 2024, while "Jun 17 12:00" is
// 48 hours ahead and becomes 2023. "Feb 29" read in January 2025 falls in 2024; read in June 2025
// it would fall in 2025, which has no such day, so the line is Unknown.
TEST(FtpEntryParse, ListLines) {
    // Entry fills the facts, Skip passes over a line that belongs to the format but names no entry
    // to return, and Unknown says the line fits neither format. The last one matters to the
    // caller: a single Unknown line makes InetFTPListEntries ask for NLST instead.
    const FtpListLine E = FtpListLine::Entry, S = FtpListLine::Skip, U = FtpListLine::Unknown;
    const struct {
        const char *line;
        // Seconds since 1970 in UTC; it decides the year of a row that shows a time instead of
        // one.
        int64_t now;
        FtpListLine result;
        // Special bits add to the permission bits: "rwsr-sr-t" gives 07755, while capitals mean
        // the bit without execute, so "rwSr-Sr-T" gives 07644. A device has "4,   1" where the
        // size would be, hence size -1. DOS rows carry no permissions, so their mode is -1, and
        // 12:05AM is five minutes past midnight.
        Want want;
    } cases[] = {
        // Unix, with a year.
        {"-rw-r--r--    1 0        0               3 Mar 04  2020 a.txt", kNow, E, {"a.txt", F, 0644, 3, 1583280000}},
        {"drwxr-xr-x    2 1000     1000         4096 Nov 30  2019 sub", kNow, E, {"sub", D, 0755, 4096, 1575072000}},
        {"-rw-r--r--    1 0        0      5368709120 Nov 30  2019 big.bin", kNow, E,
         {"big.bin", F, 0644, 5368709120LL, 1575072000}},
        {"lrwxrwxrwx    1 0        0               5 Nov 30  2019 link -> a.txt", kNow, E,
         {"link", L, 0777, 5, 1575072000}},
        {"-rw-r--r--    1 0        0               2 Nov 30  2019 with  spaces -> not a link", kNow, E,
         {"with  spaces -> not a link", F, 0644, 2, 1575072000}},
        {"-rw-r--r--    1 0        0               2 Nov 30  2019  leading blank", kNow, E,
         {" leading blank", F, 0644, 2, 1575072000}},
        // No group column; an access-list mark; special bits; devices and pipes.
        {"-rw-------   1 owner   12 Nov 30  2019 nogroup", kNow, E, {"nogroup", F, 0600, 12, 1575072000}},
        {"-rwxr-x---+  1 ann staff 7 Nov 30  2019 acl", kNow, E, {"acl", F, 0750, 7, 1575072000}},
        {"-rwsr-sr-t   1 a b 1 Nov 30  2019 all", kNow, E, {"all", F, 07755, 1, 1575072000}},
        {"-rwSr-Sr-T   1 a b 1 Nov 30  2019 upper", kNow, E, {"upper", F, 07644, 1, 1575072000}},
        {"drwxrwxrwt   9 root root 4096 Nov 30  2019 tmp", kNow, E, {"tmp", D, 01777, 4096, 1575072000}},
        {"crw-rw----   1 root tty  4,   1 Nov 30  2019 tty1", kNow, E, {"tty1", O, 0660, -1, 1575072000}},
        {"prw-r--r--   1 a b 0 Nov 30  2019 fifo", kNow, E, {"fifo", O, 0644, 0, 1575072000}},
        // Times without a year: within the twelve months before now, a day of grace ahead.
        {"-rw-r--r--   1 a b 1 Mar  4 05:06 march", kNow, E, {"march", F, 0644, 1, 1709528760}},
        {"-rw-r--r--   1 a b 1 Dec 25 10:00 december", kNow, E, {"december", F, 0644, 1, 1703498400}},
        {"-rw-r--r--   1 a b 1 Jun 16 11:00 tomorrow", kNow, E, {"tomorrow", F, 0644, 1, 1718535600}},
        {"-rw-r--r--   1 a b 1 Jun 17 12:00 later", kNow, E, {"later", F, 0644, 1, 1687003200}},
        {"-rw-r--r--   1 a b 1 Feb 29 10:00 leap", 1736899200, E, {"leap", F, 0644, 1, 1709200800}},
        {"-rw-r--r--   1 a b 1 feb 29 10:00 no leap day", kNow + 366 * 86400, U, {}},
        // DOS.
        {"01-16-02  11:14AM       <DIR>          epsgroup", kNow, E, {"epsgroup", D, -1, -1, 1011179640}},
        {"12-31-99  11:59PM              1234567 old file.txt", kNow, E,
         {"old file.txt", F, -1, 1234567, 946684740}},
        {"07-04-2021  12:05AM         5368709120 midnight", kNow, E, {"midnight", F, -1, 5368709120LL, 1625357100}},
        {"07-04-21  12:05PM                 0 noon", kNow, E, {"noon", F, -1, 0, 1625400300}},
        {"07-04-21  00:05                   0 24h", kNow, E, {"24h", F, -1, 0, 1625357100}},
        {"07-04-21  13:05PM                 0 bad hour", kNow, U, {}},
        {"02-30-21  10:00AM                 0 bad day", kNow, U, {}},
        {"07-04-21  10:00AM              12ab x", kNow, U, {}},
        // Skipped lines.
        {"total 42", kNow, S, {}},
        {"", kNow, S, {}},
        {"   ", kNow, S, {}},
        {"drwxr-xr-x   2 a b 4096 Nov 30  2019 .", kNow, S, {}},
        {"drwxr-xr-x   2 a b 4096 Nov 30  2019 ..", kNow, S, {}},
        {"01-16-02  11:14AM       <DIR>          ..", kNow, S, {}},
        // Neither format.
        {"total", kNow, U, {}},
        {"a.txt", kNow, U, {}},
        {"-rw-r--r--   1 a b 1 Nov 30  2019", kNow, U, {}},
        {"-rw-r--r--   1 a b 1 Nov 30 2019x name", kNow, U, {}},
        {"-rw-r--r--   1 a b x Nov 30  2019 name", kNow, U, {}},
        {"-rwxrwxrwz   1 a b 1 Nov 30  2019 name", kNow, U, {}},
        {"?rw-r--r--   1 a b 1 Nov 30  2019 name", kNow, U, {}},
        {"-rw-r--r--   1 a b 1 Nov 32  2019 name", kNow, U, {}},
        {"250 ok", kNow, U, {}},
    };
    for (const auto &c : cases) {
        FtpEntryFacts facts;
        ASSERT_EQ(FtpParseListLine(c.line, c.now, &facts), c.result) << c.line;
        // Skip and Unknown rows promise nothing about the facts, so only the result is checked for
        // them.
        if (c.result == E) {
            EXPECT_EQ(Of(facts), c.want) << c.line;
        }
    }
}

// CR LF, LF and a lone CR each end one line, and CR LF counts once. So "a\r\r\nb" is "a", an empty
// line, then "b": the first CR ends "a" and the pair ends the empty line. Text after the last line
// end is still a line, but a line end at the very end adds no empty one, and empty text gives no
// lines at all.
TEST(FtpEntryParse, LinesOfAListing) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb\n", {"a", "", "b"}},
        {"a\rb\r\n", {"a", "b"}},  // a CR alone ends a line too
        {"a\rb\r", {"a", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"\r", {""}},
        {"", {}},
        {"\n", {""}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> lines;
        // The callback receives a view, so each line is copied into a string before it is kept.
        FtpForEachListingLine(c.text, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

// The scripted dialogues.
const char kWithMlsd[] = "211-Features:\r\n EPSV\r\n MLST type*;size*;modify*;UNIX.mode*;\r\n SIZE\r\n211 End\r\n";
// Names neither MLST nor MLSD, which is what sends the client to LIST.
const char kWithoutMlsd[] = "211-Features:\r\n EPSV\r\n MDTM\r\n SIZE\r\n211 End\r\n";
// Comes before each call's first listing command, even when the features are already known; the
// fall-back from LIST to NLST does not repeat it.
const Steps kTypeA{kit::ExpectLine("TYPE A"), kit::Send("200 ascii\r\n")};
// Quotes inside the quoted path are doubled, so the client must read this as /home/a "b" c. The
// rows that return to this folder expect exactly that text after CWD, which proves the undoubling.
const Steps kPwd{kit::ExpectLine("PWD"), kit::Send("257 \"/home/a \"\"b\"\" c\" is the current directory\r\n")};
// The reply may also be a refusal: 500 leads to LIST, 421 ends the session.
Steps Feat(const char *reply) { return {kit::ExpectLine("FEAT"), kit::Send(reply)}; }
// One listing command in passive mode: its data and its final reply.
Steps Listing(const std::string &command, const std::string &data, const std::string &done = "226 done") {
    // The order is that of a passive transfer: the data connection is accepted before the 150, and
    // the final reply goes out only after the data connection is closed. The line end is added to
    // done here, so callers pass the bare reply, such as "451 broke".
    return {kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::ExpectLine(command),
            kit::AcceptData(), kit::Send("150 here\r\n"), kit::DataSend(data), kit::DataClose(),
            kit::Send(done + "\r\n")};
}

// The cdir and pdir lines are there to be dropped: four lines give the two entries below.
const std::string kMlsd =
    "type=cdir;modify=20200304050607; .\r\n"
    "type=pdir;modify=20200304050607; ..\r\n"
    "type=file;size=3;modify=20200304050607;UNIX.mode=0644; a.txt\r\n"
    "type=dir;modify=20191130000000;UNIX.mode=0755; sub\r\n";
// The folder line names no size, hence -1 for "sub".
const std::vector<Want> kMlsdEntries{{"a.txt", F, 0644, 3, 1583298367}, {"sub", D, 0755, -1, 1575072000}};
const std::string kUnix =
    "total 8\r\n"
    "-rw-r--r--    1 0        0               3 Mar 04  2020 a.txt\r\n"
    "drwxr-xr-x    2 0        0            4096 Nov 30  2019 sub\r\n";
const std::vector<Want> kUnixEntries{{"a.txt", F, 0644, 3, 1583280000}, {"sub", D, 0755, 4096, 1575072000}};
const std::string kDos =
    "01-16-02  11:14AM       <DIR>          epsgroup\r\n"
    "12-31-99  11:59PM              1234567 old file.txt\r\n";
const std::vector<Want> kDosEntries{{"epsgroup", D, -1, -1, 1011179640}, {"old file.txt", F, -1, 1234567, 946684740}};
// NLST tells names and nothing else, so the kind is Other and the remaining values are -1.
const std::vector<Want> kNames{{"a.txt", O, -1, -1, -1}, {"sub", O, -1, -1, -1}};

// Turns a returned listing into comparable values and releases it. The caller's pointer is
// dangling afterwards and must not be followed.
std::vector<Want> Take(InetFTPEntry *entries, int count) {
    std::vector<Want> out;
    for (int i = 0; i < count; ++i)
        out.push_back({entries[i].name, entries[i].kind, entries[i].mode, entries[i].size, entries[i].modified});
    // Has to come after the copying, because the names lie in the same block as the array. For an
    // empty listing the loop does nothing and the pointer passed here is null.
    InetFreeMemory(entries);
    return out;
}

// Each row plays a whole dialogue after login. The usual path is FEAT, TYPE A, PASV, then MLSD or
// LIST. One line of neither format discards everything LIST gave, even its good rows, and NLST
// supplies the names, cut down to the part after the folder: "d/a.txt" becomes "a.txt". Only a
// listing of a named folder that is empty, or holds just a folder of that same name, is followed
// by PWD and CWD to see whether the folder can be entered.
TEST(FtpListEntries, TheFeaturesChooseTheCommandAndTheFormat) {
    const struct {
        const char *what;
        // Null means the current folder and sends the command without an argument.
        const char *path;
        Steps script;
        // 0 is InetSuccess; otherwise the error the call must return.
        int result;
        std::vector<Want> entries;
        // True where the call must also give up the session's slot, as after a 421. A 550 or 451
        // fails the call but keeps the session.
        bool released;
    } cases[] = {
        {"MLST listed: MLSD", nullptr, Feat(kWithMlsd) + kTypeA + Listing("MLSD", kMlsd), 0, kMlsdEntries, false},
        {"MLSD listed alone", nullptr, Feat("211-x\r\n MLSD\r\n211 End\r\n") + kTypeA + Listing("MLSD", kMlsd), 0,
         kMlsdEntries, false},
        {"MLSD of a path", "my folder", Feat(kWithMlsd) + kTypeA + Listing("MLSD my folder", kMlsd), 0, kMlsdEntries,
         false},
        {"no MLST: LIST, Unix", nullptr, Feat(kWithoutMlsd) + kTypeA + Listing("LIST", kUnix), 0, kUnixEntries, false},
        {"FEAT refused: LIST, DOS", "x", Feat("500 what?\r\n") + kTypeA + Listing("LIST x", kDos), 0, kDosEntries,
         false},
        {"LIST with CR line ends", nullptr,
         Feat(kWithoutMlsd) + kTypeA +
             Listing("LIST", "total 8\r-rw-r--r--    1 0        0               3 Mar 04  2020 a.txt\r"
                             "drwxr-xr-x    2 0        0            4096 Nov 30  2019 sub\r"),
         0, kUnixEntries, false},
        {"MLSD with CR line ends", nullptr,
         Feat(kWithMlsd) + kTypeA +
             Listing("MLSD", "type=file;size=3;modify=20200304050607;UNIX.mode=0644; a.txt\r"
                             "type=dir;modify=20191130000000;UNIX.mode=0755; sub"),
         0, kMlsdEntries, false},
        {"an empty LIST", nullptr, Feat(kWithoutMlsd) + kTypeA + Listing("LIST", "total 0\r\n"), 0, {}, false},
        {"LIST of neither format: NLST", "d",
         Feat(kWithoutMlsd) + kTypeA + Listing("LIST d", kUnix + "something else\r\n") + Listing("NLST d", "a.txt\r\nsub\r\n"),
         0, kNames, false},
        {"NLST names joined to the folder", "d",
         Feat(kWithoutMlsd) + kTypeA + Listing("LIST d", "something else\r\n") +
             Listing("NLST d", "d/a.txt\r\nd/sub\r\n"),
         0, kNames, false},
        // An empty listing of a named folder is confirmed by changing into it and back.
        {"LIST of a missing folder, empty", "gone",
         Feat(kWithoutMlsd) + kTypeA + Listing("LIST gone", "") + kPwd +
             Steps{kit::ExpectLine("CWD gone"), kit::Send("550 Failed to change directory.\r\n")},
         InetErrFtpFile, {}, false},
        {"LIST of an empty folder", "empty",
         Feat(kWithoutMlsd) + kTypeA + Listing("LIST empty", "total 0\r\n") + kPwd +
             Steps{kit::ExpectLine("CWD empty"), kit::Send("250 ok\r\n"), kit::ExpectLine("CWD /home/a \"b\" c"),
                   kit::Send("250 ok\r\n")},
         0, {}, false},
        {"MLSD of an empty folder", "empty",
         Feat(kWithMlsd) + kTypeA + Listing("MLSD empty", "type=cdir; .\r\n") + kPwd +
             Steps{kit::ExpectLine("CWD empty"), kit::Send("250 ok\r\n"), kit::ExpectLine("CWD /home/a \"b\" c"),
                   kit::Send("250 ok\r\n")},
         0, {}, false},
        // A folder the server cannot open, listed as itself alone (vsftpd): confirmed the same way.
        {"LIST of an unreadable folder: itself alone", "d/locked",
         Feat(kWithoutMlsd) + kTypeA +
             Listing("LIST d/locked", "d---------    2 0        0            4096 Nov 30  2019 d/locked\r\n") + kPwd +
             Steps{kit::ExpectLine("CWD d/locked"), kit::Send("550 Failed to change directory.\r\n")},
         InetErrFtpFile, {}, false},
        {"a folder holding one folder of its own name", "sub",
         Feat(kWithoutMlsd) + kTypeA +
             Listing("LIST sub", "drwxr-xr-x    2 0        0            4096 Nov 30  2019 sub\r\n") + kPwd +
             Steps{kit::ExpectLine("CWD sub"), kit::Send("250 ok\r\n"), kit::ExpectLine("CWD /home/a \"b\" c"),
                   kit::Send("250 ok\r\n")},
         0, {{"sub", D, 0755, 4096, 1575072000}}, false},
        // Without a folder to return to, the empty listing stands unconfirmed.
        {"the folder to return to unreadable", "empty",
         Feat(kWithoutMlsd) + kTypeA + Listing("LIST empty", "") +
             Steps{kit::ExpectLine("PWD"), kit::Send("257 somewhere\r\n")},
         0, {}, false},
        {"PWD refused", "empty",
         Feat(kWithoutMlsd) + kTypeA + Listing("LIST empty", "") +
             Steps{kit::ExpectLine("PWD"), kit::Send("500 unknown command\r\n")},
         0, {}, false},
        // The folder exists, but the session could not go back: said as the server's failure.
        {"the return refused", "empty",
         Feat(kWithoutMlsd) + kTypeA + Listing("LIST empty", "") + kPwd +
             Steps{kit::ExpectLine("CWD empty"), kit::Send("250 ok\r\n"), kit::ExpectLine("CWD /home/a \"b\" c"),
                   kit::Send("550 no such folder\r\n")},
         InetErrFtpServer, {}, false},
        {"MLSD 550", nullptr,
         Feat(kWithMlsd) + kTypeA +
             Steps{kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"),
                   kit::ExpectLine("MLSD"), kit::AcceptData(), kit::Send("550 no such folder\r\n"), kit::DataClose()},
         InetErrFtpFile, {}, false},
        {"LIST ends 451", nullptr, Feat(kWithoutMlsd) + kTypeA + Listing("LIST", kUnix, "451 broke"), InetErrFtpServer,
         {}, false},
        {"TYPE A 421", nullptr, Feat(kWithMlsd) + Steps{kit::ExpectLine("TYPE A"), kit::Send("421 bye\r\n")},
         InetErrFtpConnectionLost, {}, true},
        {"FEAT 421", nullptr, Feat("421 bye\r\n"), InetErrFtpConnectionLost, {}, true},
    };
    // Created before the first server and asked after the loop, when the server and session of
    // each row have already been destroyed; checking inside the loop would still see them open.
    ftptest::DescriptorCheck descriptors;
    for (const auto &c : cases) {
        // Declared before the session, so the session is destroyed first, while its server still
        // exists.
        kit::Server server(AfterLogin(c.script));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        // The pointer starts as its own address, a value that is neither null nor a real listing.
        // So a failed call that writes anything at all, even null, differs from before, and an
        // empty success must visibly replace it with null.
        InetFTPEntry *entries = reinterpret_cast<InetFTPEntry *>(&entries), *const before = entries;
        int count = -1;
        EXPECT_EQ(InetFTPListEntries(session.handle, c.path, &entries, &count), c.result) << c.what;
        if (c.result == 0) {
            // Runs before the null check below, which looks only at the pointer's value and
            // follows nothing.
            EXPECT_EQ(Take(entries, count), c.entries) << c.what;
            if (c.entries.empty()) {
                EXPECT_EQ(entries, nullptr) << c.what;
            }
        } else {
            // A failure leaves both outputs as the caller set them, even when it comes late: in
            // the 451 row the complete listing has already arrived.
            EXPECT_EQ(entries, before) << c.what;
            EXPECT_EQ(count, -1) << c.what;
        }
        // The handle indexes the connection table directly, so the slot can still be examined
        // after the call has released it.
        EXPECT_EQ(FtpConnectionTable[session.handle].inUse, c.released ? 0 : 1) << c.what;
        ftptest::ExpectNoDataConnection(session.handle, c.what);
        // Catches a call that returned the right result but skipped part of the dialogue, such as
        // the way back after a CWD.
        EXPECT_TRUE(server.Finish()) << c.what;
    }
    descriptors.Expect("entries");
}

// The script holds one FEAT for two listings: a second FEAT would arrive where "TYPE A" is
// expected and fail the test. The second listing also changes to active mode, where the client
// sends PORT and the server opens the data connection.
TEST(FtpListEntries, FeaturesAreAskedOnceAndActiveModeWorks) {
    kit::Server server(AfterLogin(
        Feat(kWithMlsd) + kTypeA + Listing("MLSD", kMlsd) + kTypeA +
        Steps{kit::ExpectLineStart("PORT "), kit::Send("200 ok\r\n"), kit::ExpectLine("MLSD sub"),
              kit::Send("150 here\r\n"), kit::ConnectData(), kit::DataSend("type=file;size=0; empty\r\n"),
              kit::DataClose(), kit::Send("226 done\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    InetFTPEntry *entries = nullptr;
    int count = 0;
    ASSERT_EQ(InetFTPListEntries(session.handle, nullptr, &entries, &count), InetSuccess);
    EXPECT_EQ(Take(entries, count), kMlsdEntries);
    ASSERT_EQ(InetFTPSetPassiveMode(session.handle, 0), InetSuccess);
    ASSERT_EQ(InetFTPListEntries(session.handle, "sub", &entries, &count), InetSuccess);
    // "size=0" is a told value and stays 0, while the mode and time that the line omits are -1.
    EXPECT_EQ(Take(entries, count), (std::vector<Want>{{"empty", F, -1, 0, -1}}));
    // Nothing is owed any more, so the closing 226 was read within the call and cannot be mistaken
    // for the answer to the next command.
    EXPECT_EQ(FtpConnectionTable[session.handle].pendingReplies, 0);
    ftptest::ExpectNoDataConnection(session.handle, "active");
    EXPECT_TRUE(server.Finish());
}

// A reply still owed by an earlier command is read before FEAT goes out.
TEST(FtpListEntries, AnOwedReplyIsReadFirst) {
    // The script sends "226 late" without waiting for a command, as the tail of an earlier
    // transfer would arrive.
    kit::Server server(AfterLogin(Steps{kit::Send("226 late\r\n")} + Feat(kWithoutMlsd) + kTypeA +
                                  Listing("LIST", kUnix)));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    // Set by hand to match the unasked reply. If the call did not read that reply first, it would
    // take 226 as the answer to FEAT, and each later reply would be matched to the wrong command.
    FtpConnectionTable[session.handle].pendingReplies = 1;
    InetFTPEntry *entries = nullptr;
    int count = 0;
    ASSERT_EQ(InetFTPListEntries(session.handle, nullptr, &entries, &count), InetSuccess);
    EXPECT_EQ(Take(entries, count), kUnixEntries);
    EXPECT_EQ(FtpConnectionTable[session.handle].pendingReplies, 0);
    EXPECT_TRUE(server.Finish());
}

// Callers free a listing with one InetFreeMemory call, which works only if the names live in the
// same block as the array. The test checks the layout through the pointers and the size through
// the registration.
TEST(FtpListEntries, OneBlockHoldsTheArrayAndTheNamesAndIsRegisteredOnce) {
    kit::Server server(AfterLogin(Feat(kWithMlsd) + kTypeA + Listing("MLSD", kMlsd) + kTypeA +
                                  Listing("MLSD", "type=cdir; .\r\n")));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    // Cleared after the login, so the counts below cover only the two listing calls and the
    // release.
    recorder.Clear();
    recorder.Enable(true);
    // Starts non-null, with emptyCount at -1, so the null and the 0 checked below must have been
    // written by the call.
    InetFTPEntry *entries = nullptr, *empty = reinterpret_cast<InetFTPEntry *>(&entries);
    int count = 0, emptyCount = -1;
    ASSERT_EQ(InetFTPListEntries(session.handle, nullptr, &entries, &count), InetSuccess);
    ASSERT_EQ(InetFTPListEntries(session.handle, nullptr, &empty, &emptyCount), InetSuccess);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(emptyCount, 0);
    // Must hold before entries[1] is read below.
    ASSERT_EQ(count, 2);
    // The names follow the array inside the block: "a.txt" and "sub" with their NULs.
    const char *names = reinterpret_cast<const char *>(entries + 2);
    EXPECT_EQ(entries[0].name, names);
    // "a.txt" takes 5 characters and its NUL, so "sub" starts at offset 6.
    EXPECT_EQ(entries[1].name, names + 6);
    // Two array elements, 6 bytes for "a.txt" and 4 for "sub". With elements of 40 bytes, for
    // example, the text would be " of 90 bytes".
    const std::string size = " of " + std::to_string(2 * sizeof(InetFTPEntry) + 6 + 4) + " bytes";
    auto recorded = recorder.Entries();
    // Both listings have run by now, so a single record also shows that the empty one registered
    // nothing.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].resource, entries);
    EXPECT_STREQ(recorded[0].category, "Memory");
    const std::string description = recorded[0].description;
    EXPECT_NE(description.find(size), std::string::npos) << description;
    EXPECT_EQ(InetFreeMemory(entries), InetSuccess);
    // A fresh copy of the records: the release adds a second record and leaves the first in place.
    recorded = recorder.Entries();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].released, 1);
    EXPECT_EQ(recorded[1].resource, recorded[0].resource);
    // The recorder is shared by the whole test program, so it is switched off and emptied, and the
    // hooks are bound again, before other tests run.
    recorder.Enable(false);
    recorder.Clear();
    BindResourceHooks();
    EXPECT_TRUE(server.Finish());
}

TEST(FtpListEntries, RunningOutOfMemoryAnywhereLeavesNothingBehind) {
    // Plays the whole dialogue once with allocation number failAt failing. Each run needs a new
    // server and session, because a failure can stop the exchange at any step. The failure is
    // armed only around the listing call, so allocations made by the login are not counted.
    const auto list = [](int failAt, InetFTPEntry **entries, int *count) {
        kit::Server server(AfterLogin(Feat(kWithoutMlsd) + kTypeA + Listing("LIST", kUnix)));
        ftptest::Session session(server);
        // A failed login returns its negative handle as the result, so it cannot pass for a
        // success.
        if (session.handle < 0) return session.handle;
        int result = ftptest::WithAllocationFailing(
            failAt, [&] { return InetFTPListEntries(session.handle, nullptr, entries, count); });
        ftptest::ExpectNoDataConnection(session.handle, "allocation failing");
        server.Finish(200ms);  // a failed call leaves the script unfinished
        return result;
    };
    InetFTPEntry *entries = nullptr;
    int count = -1;
    const int allocations = ftptest::ExpectEachAllocationFailureFails([&](int failAt) {
        // Reset for each run: Take frees the block but cannot clear this pointer, and the checks
        // for a failed run rely on null and -1.
        entries = nullptr;
        count = -1;
        int result = list(failAt, &entries, &count);
        if (result == InetSuccess) {
            // A run that succeeds must deliver the complete listing, so a failed allocation cannot
            // be hidden behind a shortened one.
            EXPECT_EQ(Take(entries, count), kUnixEntries);
        } else {
            EXPECT_EQ(entries, nullptr) << failAt;
            EXPECT_EQ(count, -1) << failAt;
        }
        return result;
    });
    // The last allocation is the block: its failure is the call's own.
    EXPECT_EQ(list(allocations, &entries, &count), InetErrOutOfMemory);
    test::Recorder::Get().Clear();
    BindResourceHooks();
}

// No session is open here, so handle 0 is in range but unused. The calls that pass it with a bad
// argument still get InetErrInvalidParameter, which shows that arguments are checked before the
// handle is looked up.
TEST(FtpListEntries, ArgumentsAndHandles) {
    InetFTPEntry *entries = nullptr;
    int count = 0;
    EXPECT_EQ(InetFTPListEntries(-1, nullptr, &entries, &count), InetErrInvalidParameter);
    // The first value past the table; valid handles run from 0 to kFtpSlotCount - 1.
    EXPECT_EQ(InetFTPListEntries(kFtpSlotCount, nullptr, &entries, &count), InetErrInvalidParameter);
    // An empty path is an error, unlike null, which stands for the current folder.
    EXPECT_EQ(InetFTPListEntries(0, "", &entries, &count), InetErrInvalidParameter);
    // A line end inside the path would finish the command early and send the rest, "DELE b", as a
    // command of its own.
    EXPECT_EQ(InetFTPListEntries(0, "a\r\nDELE b", &entries, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPListEntries(0, nullptr, nullptr, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPListEntries(0, nullptr, &entries, nullptr), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPListEntries(0, nullptr, &entries, &count), InetErrInvalidFtpHandle);
    // The same call as the one above now gives a different error, so the callback check comes
    // before the handle check.
    FtpInCallback = 1;
    EXPECT_EQ(InetFTPListEntries(0, nullptr, &entries, &count), InetErrInFtpCallback);
    // The flag is global; left at 1, it would make later listing calls in this program fail.
    FtpInCallback = 0;
}

}  // namespace
