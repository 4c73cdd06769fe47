// Remote file facts and continued, followed and cancelled transfers against the scripted server:
// FEAT asked once, SIZE and MDTM replies, the REST line and the local file it continues, the
// progress calls, ABOR with both of the server's replies read, a server that refuses REST, and a
// local file position past 4 GiB.
#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <string>
#include <system_error>
#include <vector>

#include "ftp/facts.h"
#include "ftp_support.h"
#include "support.h"

namespace {

using ftptest::AfterLogin;
using Steps = std::vector<kit::Step>;

// Takes the left side by value, so joining scripts never alters the shared constants such as
// kFeat. An operator cannot have a bare braced list as its operand, which is why the scripts below
// spell out Steps{...}.
Steps operator+(Steps a, const Steps &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A multi-line reply: "211-" opens it, the feature lines start with a blank, and "211 " with a
// blank after the code ends it. SIZE, MDTM and REST STREAM must stay in the list, since a command
// missing from a list the server gave is refused on the client's side.
const char kFeatures[] = "211-Features:\r\n EPRT\r\n EPSV\r\n MDTM\r\n PASV\r\n REST STREAM\r\n SIZE\r\n211 End\r\n";
const Steps kFeat{kit::ExpectLine("FEAT"), kit::Send(kFeatures)};
// In a 227 reply the parentheses hold the address and port of the data connection, and the {pasv}
// mark stands in their place. The connection is accepted before the next command line is expected,
// so steps added after this one already have an open data connection.
const Steps kPasv{kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::AcceptData()};
const Steps kTypeI{kit::ExpectLine("TYPE I"), kit::Send("200 Switching to Binary mode.\r\n")};
Steps SizeIs(const std::string &name, size_t size) {
    return kTypeI + Steps{kit::ExpectLine("SIZE " + name), kit::Send("213 " + std::to_string(size) + "\r\n")};
}

// The calls a progress callback saw, and where it asks to stop (-1: never).
struct Calls {
    std::vector<std::pair<long long, long long>> seen;
    // Compared with the bytes done, so 0 stops at the very first call, even one that reports
    // nothing moved yet.
    long long stopAt = -1;
};
// Notes the call before deciding, so the call that asks to stop is in the list as well. A return
// value other than 0 cancels the transfer.
int Record(void *context, long long done, long long total) {
    Calls &calls = *static_cast<Calls *>(context);
    calls.seen.emplace_back(done, total);
    return calls.stopAt >= 0 && done >= calls.stopAt ? 1 : 0;
}

// The size field has to be set, as a wrong one is refused with InetErrInvalidParameter. The
// transfer keeps only a pointer to calls, so the Calls object must live until the transfer call
// has returned. With no calls the callback stays null, which also changes the script: a new binary
// download then asks for no SIZE.
InetTransfer TransferAt(long long offset, Calls *calls = nullptr) {
    InetTransfer transfer{};
    transfer.size = sizeof transfer;
    transfer.offset = offset;
    if (calls) {
        transfer.progress = Record;
        transfer.progressContext = calls;
    }
    return transfer;
}

// Accepted is a run of 14 digits forming a real date and time, with an optional fraction that is
// dropped and an optional line end.
TEST(FtpParseMdtmTime, ReadsTheTimeAsUtc) {
    // The valid rows sit on edges: the epoch itself, the last second of a leap day, a time past
    // 2147483647 where signed 32-bit seconds end, and 4294967296, which is 2 to the power of 32
    // and would come out as 0 in 32 bits. The short row has 13 digits, and a point with no digit
    // after it is refused too.
    const struct {
        const char *text;
        bool valid;
        long long seconds;
    } cases[] = {
        {"19700101000000", true, 0},
        {"20240229235959", true, 1709251199},
        {"20381231120000.123\r\n", true, 2177409600},
        {"21060207062816", true, 4294967296LL},
        {"20240230000000", false, 0},  // no 30 February
        {"20231301000000", false, 0},
        {"20230101240000", false, 0},
        {"2023010100000", false, 0},
        {"20230101000000.", false, 0},
        {"20230101000000 x", false, 0},
        {"2023-01-01 00:00", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        // No row expects -7, so a parser that returns true without writing the result is caught.
        int64_t seconds = -7;
        EXPECT_EQ(FtpParseMdtmTime(c.text, &seconds), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
}

TEST(FtpFacts, SizeAndTimeRepliesMapAsTheOtherCommandsDo) {
    // 5368709121 is 5 GiB and one byte, which cut to 32 bits would come out as 1073741825. The
    // rows with two blanks check that padding around the value is skipped.
    const struct {
        const char *what;
        bool size;
        Steps script;
        int result;
        long long value;
        const char *detail;
    } cases[] = {
        {"size", true, SizeIs("big.iso", 0), InetSuccess, 0, ""},
        {"size over 4 GiB", true,
         kTypeI + Steps{kit::ExpectLine("SIZE big.iso"), kit::Send("213 5368709121\r\n")}, InetSuccess, 5368709121LL,
         ""},
        {"size 550", true,
         kTypeI + Steps{kit::ExpectLine("SIZE big.iso"), kit::Send("550 Could not get file size.\r\n")},
         InetErrFtpFile, 0, "SIZE big.iso: 550 Could not get file size."},
        {"size malformed", true, kTypeI + Steps{kit::ExpectLine("SIZE big.iso"), kit::Send("213 lots\r\n")},
         InetErrFtpServer, 0, "SIZE big.iso: the reply names no size: 213 lots"},
        {"size 500", true, kTypeI + Steps{kit::ExpectLine("SIZE big.iso"), kit::Send("500 Unknown command.\r\n")},
         InetErrFtpCommandFailed, 0, "SIZE big.iso: 500 Unknown command."},
        {"size after two blanks", true,
         kTypeI + Steps{kit::ExpectLine("SIZE big.iso"), kit::Send("213  300000 \r\n")}, InetSuccess, 300000, ""},
        {"time", false, {kit::ExpectLine("MDTM big.iso"), kit::Send("213 20240229235959\r\n")}, InetSuccess,
         1709251199, ""},
        {"time after two blanks", false, {kit::ExpectLine("MDTM big.iso"), kit::Send("213  20200304050607\r\n")},
         InetSuccess, 1583298367, ""},
        {"time with fraction", false, {kit::ExpectLine("MDTM big.iso"), kit::Send("213 20240229235959.250\r\n")},
         InetSuccess, 1709251199, ""},
        {"time 550", false, {kit::ExpectLine("MDTM big.iso"), kit::Send("550 Could not get file modification time.\r\n")},
         InetErrFtpFile, 0, "MDTM big.iso: 550 Could not get file modification time."},
        {"time malformed", false, {kit::ExpectLine("MDTM big.iso"), kit::Send("213 yesterday\r\n")}, InetErrFtpServer,
         0, "MDTM big.iso: the reply names no time: 213 yesterday"},
    };
    for (const auto &c : cases) {
        // A new server and session for each row, because the features are kept per session and
        // every script here starts with FEAT. The closing NOOP shows whether a reply was left
        // unread: its 200 would then be answered by an older line.
        kit::Server server(AfterLogin(kFeat + c.script + Steps{kit::ExpectLine("NOOP"), kit::Send("200 ok\r\n")}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        long long value = -7;
        int result = c.size ? InetFTPGetFileSize(session.handle, "big.iso", &value)
                            : InetFTPGetFileTime(session.handle, "big.iso", &value);
        EXPECT_EQ(result, c.result) << c.what;
        if (c.result == InetSuccess) {
            EXPECT_EQ(value, c.value) << c.what;
        } else {
            // A failed call leaves the caller's variable as it was, so the -7 set before must
            // still be there.
            EXPECT_EQ(value, -7) << c.what;
            // The whole detail, on one line: no line end of the reply in it.
            EXPECT_EQ(Detail(), c.detail) << c.what;
        }
        // The session is in step: the next command reads its own reply.
        EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", nullptr, 0, nullptr), 200) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
    }
}

// The server lists only "size", in small letters: SIZE must still be sent, so names are matched
// without regard to case, while MDTM is refused with InetErrNotSupported before a line goes out.
// The second size request goes straight to TYPE I, using the answer already held.
TEST(FtpFacts, FeaturesAreAskedOnceAndAnUnlistedOneIsNotSent) {
    kit::Server server(AfterLogin(Steps{kit::ExpectLine("FEAT"), kit::Send("211-Features:\r\n size\r\n211 End\r\n")} +
                                  SizeIs("a", 1) + SizeIs("b", 2) + Steps{kit::ExpectLine("NOOP"), kit::Send("200 ok\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    long long size = 0, time = 0;
    EXPECT_EQ(InetFTPGetFileSize(session.handle, "a", &size), InetSuccess);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(InetFTPGetFileSize(session.handle, "b", &size), InetSuccess);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(InetFTPGetFileTime(session.handle, "a", &time), InetErrNotSupported);
    EXPECT_NE(Detail().find("MDTM"), std::string::npos) << Detail();
    EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", nullptr, 0, nullptr), 200);
    EXPECT_TRUE(server.Finish());
    // The first and the last place of FEAT in the received text are the same, so it was sent no
    // more than once. That it was sent at all follows from the script, which expects it.
    EXPECT_EQ(server.Received().find("FEAT"), server.Received().rfind("FEAT"));
    EXPECT_EQ(server.Received().find("MDTM"), std::string::npos);
}

// A refused FEAT says nothing about which commands exist, so SIZE is tried all the same. This
// differs from a list that leaves a command out, which does stop it.
TEST(FtpFacts, AServerWithoutFeatIsStillAskedForTheSize) {
    kit::Server server(AfterLogin(Steps{kit::ExpectLine("FEAT"), kit::Send("500 Unknown command.\r\n")} + SizeIs("a", 9)));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    long long size = 0;
    EXPECT_EQ(InetFTPGetFileSize(session.handle, "a", &size), InetSuccess);
    EXPECT_EQ(size, 9);
    EXPECT_TRUE(server.Finish());
}

TEST(FtpRetrieveEx, AnOffsetSendsRestAndContinuesTheLocalFile) {
    const std::string remote = ftptest::Pattern(300000);
    // The third row holds 40 bytes and continues at 10, so the 30 bytes of 'x' must be
    // overwritten. The fourth holds 400010 bytes against 300000 on the server, so after the last
    // byte arrives the other 100010 must be cut off.
    const struct {
        const char *what;
        long long offset;
        std::string local;  // what the local file holds before
        const char *rest;
    } cases[] = {
        {"continue from the local size", -1, remote.substr(0, 123457), "REST 123457"},
        {"an explicit offset", 1000, remote.substr(0, 1000), "REST 1000"},
        {"an offset inside a longer local file", 10, remote.substr(0, 10) + std::string(30, 'x'), "REST 10"},
        {"a local file longer than the remote one, cut where it ends", 10,
         remote.substr(0, 10) + std::string(400000, 'x'), "REST 10"},
    };
    for (const auto &c : cases) {
        // Offset -1 means the size of the local file, so the first row starts at 123457 and the
        // server sends the remaining 176543 bytes. Any other offset is taken as given, even when
        // the local file is longer.
        size_t from = static_cast<size_t>(c.offset == -1 ? c.local.size() : c.offset);
        // The order of the commands is part of the test: the size is known before a data
        // connection is opened, and REST stands right before RETR, since it applies to the
        // transfer command that follows it.
        kit::Server server(AfterLogin(kFeat + SizeIs("remote.bin", remote.size()) + kPasv + kTypeI +
                                      Steps{kit::ExpectLine(c.rest), kit::Send("350 Restart position accepted.\r\n"),
                                            kit::ExpectLine("RETR remote.bin"), kit::Send("150 opening\r\n"),
                                            kit::DataSend(remote.substr(from)), kit::DataClose(),
                                            kit::Send("226 done\r\n")}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        std::string path = ftptest::LocalFile("continued.bin", &c.local);
        InetTransfer transfer = TransferAt(c.offset);
        EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "remote.bin", 2, &transfer), InetSuccess)
            << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
        std::string got;
        ASSERT_TRUE(kit::ReadFile(path, &got)) << c.what;
        EXPECT_TRUE(got == remote) << c.what << ": " << got.size() << " bytes";
    }
}

// The remote size (SIZE) tells a continued download where the remote file ends: a longer local
// file is cut to it, an offset past it is refused with the local file as it was, and an equal size
// moves nothing; the last progress call has done equal to the total.
TEST(FtpRetrieveEx, TheRemoteSizeBoundsAContinuedDownload) {
    const std::string remote = ftptest::Pattern(300000);
    const Steps noop{kit::ExpectLine("NOOP"), kit::Send("200 ok\r\n")};
    // In the second row the local file has exactly 300200 bytes, so the offset passes the check
    // against the local file and only the remote size of 300000 can refuse it. In the last row
    // nothing is left to fetch, yet the 200 bytes past the end still have to go.
    const struct {
        const char *what;
        long long offset;
        std::string local;
        int result;
        std::string after;  // the local file afterwards
    } cases[] = {
        {"a longer local file, continued", -1, remote + std::string(100, 'x'), InetSuccess, remote},
        {"an explicit offset past the remote end", 300200, remote + std::string(200, 'x'), InetErrFtpFile,
         remote + std::string(200, 'x')},
        {"an equal local file, continued", -1, remote, InetSuccess, remote},
        {"an explicit offset at the remote end of a longer file", 300000, remote + std::string(200, 'x'), InetSuccess,
         remote},
    };
    for (const auto &c : cases) {
        // After SIZE the script goes straight to NOOP, with no PASV, REST or RETR: the remote size
        // alone settles all four rows, and a download that opened a data connection would break
        // the script.
        kit::Server server(AfterLogin(kFeat + SizeIs("remote.bin", remote.size()) + noop));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        std::string path = ftptest::LocalFile("bounded.bin", &c.local);
        Calls calls;
        InetTransfer transfer = TransferAt(c.offset, &calls);
        EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "remote.bin", 2, &transfer), c.result)
            << c.what;
        if (c.result == InetSuccess) {
            // Even when no byte moves, a successful call reports progress at least once, so a
            // caller who waits for done to equal the total is not left hanging.
            ASSERT_FALSE(calls.seen.empty()) << c.what;
            EXPECT_EQ(calls.seen.back(), std::make_pair(300000LL, 300000LL)) << c.what;
        } else {
            EXPECT_NE(Detail().find("beyond the end of the remote file"), std::string::npos) << c.what << ": "
                                                                                             << Detail();
        }
        EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", nullptr, 0, nullptr), 200) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
        std::string got;
        ASSERT_TRUE(kit::ReadFile(path, &got)) << c.what;
        EXPECT_TRUE(got == c.after) << c.what << ": " << got.size() << " bytes";
        kit::RemoveFile(path);
    }
}

// A continued download of a file the server does not have leaves no local file behind, and one
// into a device takes every byte with no cut at the end.
TEST(FtpRetrieveEx, NothingIsCreatedForAMissingRemoteFileAndADeviceTakesTheData) {
    {
        // With no local file, -1 means a start at 0, so neither SIZE nor REST is in the script.
        // The 550 comes in answer to RETR, and the local file may be created only after the server
        // has accepted that command.
        kit::Server server(AfterLogin(kPasv + kTypeI +
                                      Steps{kit::ExpectLine("RETR gone.bin"), kit::Send("550 Failed to open file.\r\n"),
                                            kit::ExpectLine("NOOP"), kit::Send("200 ok\r\n")}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0);
        std::string path = ftptest::LocalFile("never-made.bin");
        InetTransfer transfer = TransferAt(-1);
        EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "gone.bin", 2, &transfer), InetErrFtpFile);
        EXPECT_FALSE(ftptest::FileExists(path));
        EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", nullptr, 0, nullptr), 200);
        EXPECT_TRUE(server.Finish());
    }
    const std::string remote = ftptest::Pattern(1 << 20);
    for (long long offset : {0LL, -1LL}) {
        // Continued, the device is as long as nothing: the whole file comes, from the start.
        Steps size = offset ? SizeIs("r", remote.size()) : Steps{};
        // An offset of -1 counts as true here, so that run has FEAT and SIZE first, while offset 0
        // without a callback goes straight to PASV. Neither run has a REST, as both start at byte
        // 0.
        kit::Server server(AfterLogin((offset ? kFeat : Steps{}) + size + kPasv + kTypeI +
                                      Steps{kit::ExpectLine("RETR r"), kit::Send("150 opening\r\n"),
                                            kit::DataSend(remote), kit::DataClose(), kit::Send("226 done\r\n")}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0);
        InetTransfer transfer = TransferAt(offset);
        EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, kit::NullDevice(), "r", 2, &transfer), InetSuccess)
            << offset << ": " << Detail();
        EXPECT_TRUE(server.Finish()) << offset;
    }
}

TEST(FtpRetrieveEx, AnOffsetPastTheLocalFileIsRefusedBeforeAnyTraffic) {
    // After the login the script knows only NOOP, so any command sent by one of the refused calls
    // below would meet the wrong step.
    kit::Server server(AfterLogin({kit::ExpectLine("NOOP"), kit::Send("200 ok\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    const std::string local = "abc";
    std::string path = ftptest::LocalFile("short.bin", &local);
    // The local file has 3 bytes. Continuing at 10 would leave 7 bytes that no one has written, so
    // the call is refused.
    InetTransfer transfer = TransferAt(10);
    EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "r", 2, &transfer), InetErrFtpFile);
    EXPECT_NE(Detail().find("fewer than the offset 10"), std::string::npos) << Detail();
    // -1 is the one negative offset with a meaning.
    transfer.offset = -2;
    EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "r", 2, &transfer), InetErrInvalidParameter);
    // The offset goes back to 0 so that the size of the structure is the only thing wrong in this
    // call.
    transfer.size = 4;
    transfer.offset = 0;
    EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "r", 2, &transfer), InetErrInvalidParameter);
#ifndef _WIN32
    {
        // A pipe has no size to continue after.
        const std::string fifo = kit::TempPath("resume.fifo");
        // mkfifo fails when the path exists, so a pipe left by an earlier run has to go first.
        kit::RemoveFile(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Nothing holds the other end of the pipe, so a call that opened it for writing alone
        // would wait without end. The refusal has to come from looking at the kind of file, for -1
        // as well as for an explicit offset.
        for (long long offset : {-1LL, 5LL}) {
            // A new transfer, because the old one still carries the wrong size of 4 and would fail
            // with InetErrInvalidParameter before the pipe was looked at.
            transfer = TransferAt(offset);
            EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, fifo.c_str(), "r", 2, &transfer), InetErrFtpFile) << offset;
            EXPECT_EQ(Detail(), fifo + ": the local file's size cannot be told (not a regular file), so a download "
                                       "cannot continue it")
                << offset;
        }
        kit::RemoveFile(fifo);
    }
#endif
    EXPECT_EQ(InetFTPCommand(session.handle, "NOOP", nullptr, 0, nullptr), 200);
    EXPECT_TRUE(server.Finish());
    // None of the refused calls may have cut or extended the local file.
    std::string got;
    ASSERT_TRUE(kit::ReadFile(path, &got));
    EXPECT_EQ(got, local);
}

// For an upload -1 refers to the remote file, so SIZE comes before the data connection and its
// answer gives both the REST line and the position in the local file. A 550 means there is nothing
// to continue: the upload starts at 0 without REST and does not fail.
TEST(FtpSendEx, ContinuingAnUploadStartsAtTheRemoteSize) {
    const std::string content = ftptest::Pattern(700000);
    const struct {
        const char *what;
        Steps size;
        const char *rest;  // null: none
        size_t from;
    } cases[] = {
        {"the server has a part", {kit::ExpectLine("SIZE up.bin"), kit::Send("213 400000\r\n")}, "REST 400000", 400000},
        {"the server has nothing", {kit::ExpectLine("SIZE up.bin"), kit::Send("550 Could not get file size.\r\n")},
         nullptr, 0},
    };
    for (const auto &c : cases) {
        Steps rest = c.rest ? Steps{kit::ExpectLine(c.rest), kit::Send("350 Restart position accepted.\r\n")} : Steps{};
        kit::Server server(AfterLogin(kFeat + kTypeI + c.size + kPasv + kTypeI + rest +
                                      Steps{kit::ExpectLine("STOR up.bin"), kit::Send("150 go\r\n"),
                                            kit::DataReadToEnd(), kit::Send("226 stored\r\n")}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        std::string path = ftptest::LocalFile("up.bin", &content);
        Calls calls;
        InetTransfer transfer = TransferAt(-1, &calls);
        EXPECT_EQ(InetFTPSendFileEx(session.handle, path.c_str(), "up.bin", 2, &transfer), InetSuccess) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
        // With 400000 bytes on the server, only the last 300000 of the 700000 may cross the data
        // connection.
        EXPECT_TRUE(server.DataReceived() == content.substr(c.from)) << c.what;
        ASSERT_FALSE(calls.seen.empty()) << c.what;
        // Progress counts from the start of the file, not of this transfer: the continued upload
        // sends 300000 bytes but still ends at 700000 of 700000.
        EXPECT_EQ(calls.seen.back(), std::make_pair(static_cast<long long>(content.size()),
                                                    static_cast<long long>(content.size())))
            << c.what;
    }
}

TEST(FtpSendEx, OffsetsPast4GiBSeekTheLocalFile) {
    // A sparse local file: only its last bytes are sent, from a 64-bit position.
    const unsigned long long size = (5ULL << 30) + 3;
    std::string path = ftptest::LocalFile("sparse-up.bin");
    {
        // resize_file works on an existing file, so an empty one is created and closed first.
        std::FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    std::error_code error;
    std::filesystem::resize_file(kit::NativePath(path), size, error);
    ASSERT_FALSE(error) << error.message();
    kit::Server server(AfterLogin(kFeat + kTypeI +
                                  Steps{kit::ExpectLine("SIZE up.bin"), kit::Send("213 5368709120\r\n")} + kPasv +
                                  kTypeI +
                                  Steps{kit::ExpectLine("REST 5368709120"), kit::Send("350 Restart position accepted.\r\n"),
                                        kit::ExpectLine("STOR up.bin"), kit::Send("150 go\r\n"), kit::DataReadToEnd(),
                                        kit::Send("226 stored\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    Calls calls;
    InetTransfer transfer = TransferAt(-1, &calls);
    EXPECT_EQ(InetFTPSendFileEx(session.handle, path.c_str(), "up.bin", 2, &transfer), InetSuccess);
    EXPECT_TRUE(server.Finish());
    // The part added by the resize reads as zeros. The string is built from a count because a
    // literal of null characters would end at the first one.
    EXPECT_EQ(server.DataReceived(), std::string(3, '\0'));
    ASSERT_FALSE(calls.seen.empty());
    EXPECT_EQ(calls.seen.back(), std::make_pair(static_cast<long long>(size), static_cast<long long>(size)));
    kit::RemoveFile(path);
}

// The callback is what has SIZE asked for a download from offset 0. When the server gives no size
// the download still goes on, with -1 as the total until the end.
TEST(FtpRetrieveEx, ProgressGrowsAndEndsAtTheTotal) {
    const std::string remote = ftptest::Pattern(3 * 1024 * 1024 + 17);
    for (bool sized : {true, false}) {
        Steps size = sized ? SizeIs("r", remote.size())
                           : kTypeI + Steps{kit::ExpectLine("SIZE r"), kit::Send("550 no size\r\n")};
        kit::Server server(AfterLogin(kFeat + size + kPasv + kTypeI +
                                      Steps{kit::ExpectLine("RETR r"), kit::Send("150 opening\r\n"),
                                            kit::DataSend(remote), kit::DataClose(), kit::Send("226 done\r\n")}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0);
        std::string path = ftptest::LocalFile("progress.bin");
        Calls calls;
        InetTransfer transfer = TransferAt(0, &calls);
        EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "r", 2, &transfer), InetSuccess);
        EXPECT_TRUE(server.Finish());
        ASSERT_FALSE(calls.seen.empty());
        long long expectedTotal = sized ? static_cast<long long>(remote.size()) : -1;
        // Leaves out the last call, which is checked by itself below: without a size its total
        // changes from -1 to the number of bytes that came. Writing i + 1 < size() also avoids
        // subtracting from an unsigned size. Equal neighbours are allowed, so done may repeat but
        // not fall.
        for (size_t i = 0; i + 1 < calls.seen.size(); ++i) {
            EXPECT_EQ(calls.seen[i].second, expectedTotal) << i;
            EXPECT_LE(calls.seen[i].first, calls.seen[i + 1].first) << i;
        }
        const long long whole = static_cast<long long>(remote.size());
        EXPECT_EQ(calls.seen.back(), std::make_pair(whole, whole));
        std::string got;
        ASSERT_TRUE(kit::ReadFile(path, &got));
        EXPECT_TRUE(got == remote);
    }
}

// A binary download whose stream is not the size told before it (by SIZE, or in RETR's 150) lost
// its tail or took more: the server's confirmation does not make it whole.
TEST(FtpRetrieveEx, AStreamOfAnotherSizeThanToldFails) {
    const std::string remote = "nineteen bytes long";
    // What is compared is the rest of the file, not the whole: with a size of 30 and an offset of
    // 3 the stream should bring 27 bytes, and 19 came. In the row without a callback SIZE is not
    // asked, so the 40 can only come from the text of the 150 reply.
    const struct {
        const char *what;
        bool progress;  // a progress callback, which has SIZE asked
        Steps before;   // up to TYPE I of the transfer
        const char *started;
        long long offset;
        int result;
        const char *detail;
    } cases[] = {
        {"shorter than SIZE", true, kFeat + SizeIs("r", 100) + kPasv + kTypeI, "150 opening\r\n", 0, InetErrFtpServer,
         "RETR r: 19 bytes came, but the server had told 100"},
        {"longer than SIZE", true, kFeat + SizeIs("r", 10) + kPasv + kTypeI, "150 opening\r\n", 0, InetErrFtpServer,
         "RETR r: 19 bytes came, but the server had told 10"},
        {"shorter than the 150 tells", false, kPasv + kTypeI, "150 Opening BINARY mode data connection for r (40 bytes).\r\n",
         0, InetErrFtpServer, "RETR r: 19 bytes came, but the server had told 40"},
        {"the rest of a continued one short", true,
         kFeat + SizeIs("r", 30) + kPasv + kTypeI +
             Steps{kit::ExpectLine("REST 3"), kit::Send("350 ok\r\n")},
         "150 opening\r\n", 3, InetErrFtpServer, "RETR r: 19 bytes came, but the server had told 27"},
        {"as told", true, kFeat + SizeIs("r", 19) + kPasv + kTypeI, "150 opening\r\n", 0, InetSuccess, ""},
    };
    for (const auto &c : cases) {
        kit::Server server(AfterLogin(c.before +
                                      Steps{kit::ExpectLine("RETR r"), kit::Send(c.started), kit::DataSend(remote),
                                            kit::DataClose(), kit::Send("226 done\r\n")}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        const std::string head = "abc";
        // The three bytes of head match the offset 3 of the continued row, so the local file is
        // just long enough to be continued. The other rows start at 0 and pass no content.
        std::string path = ftptest::LocalFile("told.bin", c.offset ? &head : nullptr);
        Calls calls;
        InetTransfer transfer = TransferAt(c.offset, c.progress ? &calls : nullptr);
        EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "r", 2, &transfer), c.result) << c.what;
        // The error codes are negative, so the detail is compared for the failing rows only.
        if (c.result < 0) {
            EXPECT_EQ(Detail(), c.detail) << c.what;
        }
        EXPECT_TRUE(server.Finish()) << c.what;
        kit::RemoveFile(path);
    }
}

TEST(FtpRetrieveEx, ACancelSendsAborAndReadsBothReplies) {
    const std::string remote = ftptest::Pattern(64 * 1024);
    // Each row sends its replies in one piece, so the second is often already in the buffer when
    // the first is read. The 150 in the last row is preliminary and must not be counted as one of
    // the two final replies, or the 226 would be taken as the answer to the next command.
    const struct {
        const char *what;
        const char *replies;
    } cases[] = {
        {"426 then 226", "426 Failure writing network stream.\r\n226 ABOR successful.\r\n"},
        {"226 then 225", "226 Transfer complete.\r\n225 No transfer to ABOR.\r\n"},
        {"in one piece with a preliminary", "426 aborted\r\n150 late\r\n226 ABOR ok\r\n"},
    };
    for (const auto &c : cases) {
        // The data step has no DataClose after it: the server's side stays open, so the transfer
        // ends by the cancel and not by the end of the stream.
        kit::Server server(AfterLogin(kPasv +
                                      Steps{kit::ExpectLine("TYPE A"), kit::Send("200 ASCII\r\n"),
                                            kit::ExpectLine("RETR r"), kit::Send("150 opening\r\n"),
                                            kit::DataSend(remote), kit::ExpectLine("ABOR"), kit::Send(c.replies),
                                            kit::ExpectLine("CWD next"), kit::Send("250 here\r\n")}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        std::string path = ftptest::LocalFile("cancelled.bin");
        Calls calls;
        // Stops at the first call, whatever it reports as done.
        calls.stopAt = 0;
        InetTransfer transfer = TransferAt(0, &calls);
        transfer.offset = 0;
        // A download in ASCII type asks no size first.
        EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "r", 1, &transfer), InetErrCancelled) << c.what;
        EXPECT_NE(Detail().find("cancelled by the progress callback"), std::string::npos) << Detail();
        // Once the callback has asked to stop it is not called again, not even for a closing
        // report.
        EXPECT_EQ(calls.seen.size(), 1u) << c.what;
        ftptest::ExpectNoDataConnection(session.handle, c.what);
        // No reply is still owed by the server. A count left above 0 would mean that a later
        // command has old lines to read past first.
        EXPECT_EQ(FtpConnectionTable[session.handle].pendingReplies, 0) << c.what;
        EXPECT_EQ(InetFTPChangeDir(session.handle, "next"), InetSuccess) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
    }
}

// The data connection is already open when REST is refused, so it has to be dropped, and RETR must
// not follow: without the restart the server would send the file from byte 0, which would then
// land after the 3 bytes already held.
TEST(FtpRetrieveEx, ARefusedRestFailsAndTheSessionGoesOn) {
    kit::Server server(AfterLogin(kFeat + SizeIs("r", 9) + kPasv + kTypeI +
                                  Steps{kit::ExpectLine("REST 3"), kit::Send("502 REST not implemented.\r\n"),
                                        kit::ExpectLine("CWD next"), kit::Send("250 here\r\n")}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    const std::string local = "abc";
    std::string path = ftptest::LocalFile("norest.bin", &local);
    InetTransfer transfer = TransferAt(-1);
    EXPECT_EQ(InetFTPRetrieveFileEx(session.handle, path.c_str(), "r", 2, &transfer), InetErrNotSupported);
    EXPECT_NE(Detail().find("REST 3: 502 REST not implemented."), std::string::npos) << Detail();
    ftptest::ExpectNoDataConnection(session.handle, "refused REST");
    EXPECT_EQ(InetFTPChangeDir(session.handle, "next"), InetSuccess);
    EXPECT_TRUE(server.Finish());
    // The refusal leaves the part already downloaded as it was, so it can still be continued
    // later.
    std::string got;
    ASSERT_TRUE(kit::ReadFile(path, &got));
    EXPECT_EQ(got, local);
}

}  // namespace
