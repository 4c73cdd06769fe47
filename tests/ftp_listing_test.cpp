// FTP directory listing against the scripted server: the two attempts and their replies, the lines
// cut out of the listing, the returned blocks and their registration, and failures that leave
// nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/system.h"
#include "ftp/listing.h"
#include "ftp_support.h"
#include "platform/platform.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;
using ftptest::AfterLogin;
using Names = std::vector<std::string>;

// The passive data connection of one listing command: PASV, the command and its first reply.
std::vector<kit::Step> Started(const std::string &command, const std::string &reply) {
    // The data connection is accepted before the first reply goes out, even when that reply
    // refuses the command. A script that goes on after a refusal therefore still has an open data
    // connection to deal with.
    return {kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::ExpectLine(command),
            kit::AcceptData(), kit::Send(reply + "\r\n")};
}
// The data, the end of the data connection, the final reply.
std::vector<kit::Step> Data(const std::string &listing, const std::string &reply) {
    // The final reply follows the end of the data here. Cases that need the two the other way
    // round, such as a 226 that overtakes the data, spell out their steps instead of calling this.
    return {kit::DataSend(listing), kit::DataClose(), kit::Send(reply + "\r\n")};
}
// Joins the parts end to end in the order given, so a script reads as a sequence of exchanges. The
// steps are copied, because the elements of an initializer list are const and cannot be moved
// from.
std::vector<kit::Step> Join(std::initializer_list<std::vector<kit::Step>> parts) {
    std::vector<kit::Step> all;
    for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}


// Stands once at the head of each listing call's script. The plain NLST attempt follows without a
// second TYPE A, so a client that repeated it would run off the script.
const std::vector<kit::Step> kTypeA{kit::ExpectLine("TYPE A"), kit::Send("200 ascii\r\n")};
// Two lines, which each successful case of the table below must return as the names a and b.
const std::string kListing = "a\r\nb\r\n";

// The first attempt's reply only decides whether a second one is made; the second attempt's reply
// decides the result. So 421 to NLST -aF leads on to plain NLST, 421 to NLST gives
// InetErrFtpConnectionLost and frees the slot, and 421 as the final reply after data gives
// InetErrFtpServer and keeps the slot.
TEST(FtpGetDirList, RepliesOfBothAttempts) {
    const auto dataDone = [](const std::string &reply) { return Data(kListing, reply); };
    // Ends the data connection that Started accepted before a refusal, so that the next PASV
    // begins with none open on the server's side.
    const auto closed = std::vector<kit::Step>{kit::DataClose()};
    const struct {
        const char *what;
        std::vector<kit::Step> script;
        int result;          // 0: the listing a, b
        bool released;       // the session left the table
        bool plainSent;      // the second attempt ran
    } cases[] = {
        {"-aF 150, 226", Join({kTypeA, Started("NLST -aF", "150 here"), dataDone("226 done")}), 0, false, false},
        {"-aF 125, 250", Join({kTypeA, Started("NLST -aF", "125 here"), dataDone("250 done")}), 0, false, false},
        {"-aF 501: plain NLST",
         Join({kTypeA, Started("NLST -aF", "501 no options"), closed, Started("NLST", "150 here"), dataDone("226 ok")}),
         0, false, true},
        {"-aF 421 only abandons",
         Join({kTypeA, Started("NLST -aF", "421 hm"), closed, Started("NLST", "150 here"), dataDone("226 ok")}), 0,
         false, true},
        {"-aF data then 451: plain NLST",
         Join({kTypeA, Started("NLST -aF", "150 here"), Data("junk\r\n", "451 broke"), Started("NLST", "150 here"),
               dataDone("226 ok")}),
         0, false, true},
        // The server's word comes on the other connection than its data, and may overtake the data's
        // end: here it comes while the data connection stays open, until the plain attempt begins.
        {"-aF 451 before the data's end: plain NLST",
         Join({kTypeA, Started("NLST -aF", "150 here"), {kit::DataSend("junk\r\n"), kit::Send("451 broke\r\n")},
               Started("NLST", "150 here"), dataDone("226 ok")}),
         0, false, true},
        {"-aF 425 before any data: plain NLST",
         Join({kTypeA, Started("NLST -aF", "150 here"), {kit::Send("425 no data\r\n")}, Started("NLST", "150 here"),
               dataDone("226 ok")}),
         0, false, true},
        {"TYPE A 421", {kit::ExpectLine("TYPE A"), kit::Send("421 bye\r\n")}, InetErrFtpConnectionLost, true, false},
        {"TYPE A 504", {kit::ExpectLine("TYPE A"), kit::Send("504 no\r\n")}, InetErrFtpCommandFailed, false, false},
        {"PASV refused", Join({kTypeA, {kit::ExpectLine("PASV"), kit::Send("500 no\r\n")}}), InetErrFtpCommandFailed,
         false, false},
        {"NLST 450",
         Join({kTypeA, Started("NLST -aF", "500 ?"), closed, Started("NLST", "450 busy")}), InetErrFtpFile, false, true},
        {"NLST 421",
         Join({kTypeA, Started("NLST -aF", "500 ?"), closed, Started("NLST", "421 bye")}), InetErrFtpConnectionLost,
         true, true},
        {"NLST 550",
         Join({kTypeA, Started("NLST -aF", "500 ?"), closed, Started("NLST", "550 no")}), InetErrFtpCommandFailed,
         false, true},
        {"NLST end 425",
         Join({kTypeA, Started("NLST -aF", "500 ?"), closed, Started("NLST", "150 here"), dataDone("425 no data")}),
         InetErrSocket, false, true},
        {"NLST end 451",
         Join({kTypeA, Started("NLST -aF", "500 ?"), closed, Started("NLST", "150 here"), dataDone("451 broke")}),
         InetErrFtpServer, false, true},
        {"NLST 150, then 425 with the data connection open",
         Join({kTypeA, Started("NLST -aF", "500 ?"), closed, Started("NLST", "150 here"),
               {kit::Send("425 no data\r\n"), kit::Pause(300ms)}}),
         InetErrSocket, false, true},
        {"NLST 226 before the data",
         Join({kTypeA, Started("NLST -aF", "500 ?"), closed, Started("NLST", "150 here"),
               {kit::Send("226 done\r\n"), kit::Pause(100ms), kit::DataSend(kListing), kit::DataClose()}}),
         0, false, true},
        {"NLST end 421 keeps the session",
         Join({kTypeA, Started("NLST -aF", "500 ?"), closed, Started("NLST", "150 here"), dataDone("421 bye")}),
         InetErrFtpServer, false, true},
    };
    // Made before the first server and session exist. Both are locals of the loop body and gone
    // after each round, so the check after the loop compares two moments without any of them.
    ftptest::DescriptorCheck descriptors;
    for (const auto &c : cases) {
        // A fresh server and session for each case, since some cases end with the slot freed or
        // the data connection left open. The server is declared first and so outlives the session
        // that talks to it.
        kit::Server server(AfterLogin(c.script));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        // The pointer starts out holding its own address, a value that is not null and that no
        // allocated block can have. A failing call that wrote either null or a block would show up
        // in the comparison below.
        char **list = reinterpret_cast<char **>(&list);
        char **const before = list;
        int count = -1;
        const int result = InetFTPGetDirList(session.handle, &list, &count);
        EXPECT_EQ(result, c.result) << c.what << ": " << Detail();
        // Only a listing the call gave is taken; after a failure the pointer is still the placeholder.
        if (result == 0) {
            // The names are compared as a whole, so a line of the abandoned attempt, such as junk,
            // would fail the case if it were kept.
            EXPECT_EQ(ftptest::TakeNames(list, count), (Names{"a", "b"})) << c.what;
        } else {
            EXPECT_EQ(list, before) << c.what;
            EXPECT_EQ(count, -1) << c.what;
        }
        // Most failures leave the session usable. In this table the slot is given up for a 421 to
        // TYPE A and for a 421 as the first reply to plain NLST.
        EXPECT_EQ(FtpConnectionTable[session.handle].inUse, c.released ? 0 : 1) << c.what;
        // The line ends on both sides make this match the plain command alone: NLST -aF has a
        // space where the second one is wanted, and the first one is the end of the PASV line
        // before it.
        EXPECT_EQ(server.Received().find("\r\nNLST\r\n") != std::string::npos, c.plainSent) << c.what;
        ftptest::ExpectNoDataConnection(session.handle, c.what);
        // Wanted after failures too: each script stops where the client has to stop, so a missing
        // command would leave steps unplayed.
        EXPECT_TRUE(server.Finish()) << c.what;
    }
    descriptors.Expect("listings");
}

// The lines of one listing, sent by the server as it is; each case once in passive mode.
TEST(FtpGetDirList, LinesOfTheListing) {
    // As long as a CR LF is still to come, only CR LF ends a line; after the last one a bare LF
    // does. In a LF b CR LF c LF d LF the first name is therefore "a LF b", and then c and d
    // follow. An end at the very end of the listing adds no empty name, while a last line without
    // an end still counts.
    const struct {
        const char *what;
        // A std::string and not a plain pointer, so that a case can hold a NUL. That case passes
        // its length of 8, because the constructor without a length would stop after the x.
        std::string listing;
        Names names;
    } cases[] = {
        {"CR LF", "a\r\nb\r\nc\r\n", {"a", "b", "c"}},
        {"bare LF", "a\nb\nc\n", {"a", "b", "c"}},
        {"LF before a CR LF stays in its line", "a\nb\r\n", {"a\nb"}},
        {"bare LF after the last CR LF ends lines", "a\nb\r\nc\nd\n", {"a\nb", "c", "d"}},
        {"empty lines", "a\r\n\r\nb\r\n\n", {"a", "", "b", ""}},
        {"one empty line", "\r\n", {""}},
        {"empty listing", "", {}},
        {"last line without an end", "a\r\nlast", {"a", "last"}},
        {"only a name", "only", {"only"}},
        {"lone CR stays", "a\rb\r\n", {"a\rb"}},
        {"a NUL ends the string", std::string("x\0y\r\nz\r\n", 8), {"x", "z"}},
    };
    for (const auto &c : cases) {
        kit::Server server(AfterLogin(Join({kTypeA, Started("NLST -aF", "150 here"), Data(c.listing, "226 done")})));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        char **list = nullptr;
        int count = -1;
        // An assertion, because the list may be read and taken only after a success.
        ASSERT_EQ(InetFTPGetDirList(session.handle, &list, &count), InetSuccess) << c.what;
        // An empty listing is a success with no array at all, so callers must go by the count and
        // not expect a block.
        if (c.names.empty()) {
            EXPECT_EQ(list, nullptr) << c.what;
        }
        // The names are compared as C strings. The line of x, NUL and y is one entry that reads
        // back as x, and the NUL does not start a new entry.
        EXPECT_EQ(ftptest::TakeNames(list, count), c.names) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
    }
}

// Lines of a listing in the double-byte code page 932 (the "dbcs" test run sets it up): a byte
// pair is one character, but neither CR nor LF is ever a trail byte, so a lead byte before one is a
// character alone and the line still ends there.
TEST(FtpGetDirListDbcs, ALeadByteBeforeALineEndIsACharacterAlone) {
    // The code page has to be in place for the whole process, so the test cannot set it up for
    // itself and depends on how the run was started.
    if (!std::getenv("INETCALL_EXPECT_ACP")) GTEST_SKIP() << "runs with a double-byte code page (the dbcs test)";
    // With a single-byte code page the cases below would give the same names without any lead byte
    // being handled, and so prove nothing.
    ASSERT_TRUE(platform::IsLeadByte(0x81));
    const struct {
        const char *what;
        std::string listing;
        Names names;
    } cases[] = {
        {"a lead byte before LF", "a\x81\nb\n", {"a\x81", "b"}},
        {"a lead byte before CR LF", "\x82\r\nd\r\n", {"\x82", "d"}},
        {"a lead byte before a bare LF that stays inside its line", "a\x81\nb\r\nc\r\n", {"a\x81\nb", "c"}},
        {"a lead byte before LF, the listing's last byte", "e\r\nf\x81\n", {"e", "f\x81"}},
        {"a pair whose trail byte is 0x40, the lowest there is", "\x82\x40\r\n", {"\x82\x40"}},
        {"a lead byte last", "x\r\ny\x81", {"x", "y\x81"}},
        {"pairs of plain names", "\x82\xa0\r\n\x82\xa2\n", {"\x82\xa0", "\x82\xa2"}},
    };
    for (const auto &c : cases) {
        kit::Server server(AfterLogin(Join({kTypeA, Started("NLST -aF", "150 here"), Data(c.listing, "226 done")})));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.what;
        char **list = nullptr;
        int count = -1;
        ASSERT_EQ(InetFTPGetDirList(session.handle, &list, &count), InetSuccess) << c.what;
        // Taking 0x81 and the LF after it as a pair would step over the line end: "a 0x81 LF b LF"
        // would come out as one name and not as "a 0x81" and b.
        EXPECT_EQ(ftptest::TakeNames(list, count), c.names) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
    }
}

// Builds the listing and the expected names in the same loop, so the two cannot differ. A count of
// 2 with LF gives file-0.txt LF file-1.txt LF. The names are appended, so the caller passes an
// empty vector.
std::string ManyNames(int count, const char *end, Names *names) {
    std::string listing;
    for (int i = 0; i < count; ++i) {
        std::string name = "file-" + std::to_string(i) + ".txt";
        listing += name + end;
        names->push_back(name);
    }
    return listing;
}

TEST(FtpGetDirList, AListingFarLargerThanAnyBufferComesWholeInOrder) {
    // Both line ends are tried, because a listing without a single CR LF is cut by the bare LF
    // rule from its first byte.
    for (const char *end : {"\r\n", "\n"}) {
        Names names;
        // The names take 828,890 bytes: 9 fixed characters each and 288,890 digits. Line ends add
        // 120,000 bytes as CR LF or 60,000 as LF.
        const std::string listing = ManyNames(60000, end, &names);  // about a megabyte
        kit::Server server(AfterLogin(Join({kTypeA, Started("NLST -aF", "150 here"), Data(listing, "226 done")})));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0);
        char **list = nullptr;
        int count = 0;
        ASSERT_EQ(InetFTPGetDirList(session.handle, &list, &count), InetSuccess);
        // Compared inside EXPECT_TRUE, so a failure prints one line and not the contents of the
        // two vectors.
        EXPECT_TRUE(ftptest::TakeNames(list, count) == names) << "line end " << (end[0] == '\r' ? "CR LF" : "LF");
        EXPECT_TRUE(server.Finish());
    }
}

TEST(FtpGetDirList, ActiveModeAcceptsTheServersConnection) {
    // The server connects only after its 150, so the client has to send the command and read the
    // first reply before it waits for the connection.
    kit::Server server(AfterLogin(Join({kTypeA,
                                        {kit::ExpectLineStart("PORT "), kit::Send("200 ok\r\n"),
                                         kit::ExpectLine("NLST -aF"), kit::Send("150 here\r\n"), kit::ConnectData()},
                                        Data("x\r\ny\r\n", "226 done")})));
    ftptest::Session session(server, 0);
    ASSERT_GE(session.handle, 0);
    char **list = nullptr;
    int count = 0;
    ASSERT_EQ(InetFTPGetDirList(session.handle, &list, &count), InetSuccess);
    EXPECT_EQ(ftptest::TakeNames(list, count), (Names{"x", "y"}));
    ftptest::ExpectNoDataConnection(session.handle, "active");
    EXPECT_TRUE(server.Finish());
}

// A refusal by reply leads to plain NLST, but a time-out is returned at once. A second attempt
// would only double the wait.
TEST(FtpGetDirList, ActiveServerThatNeverConnectsTimesOutWithoutASecondAttempt) {
    kit::Server server(AfterLogin(Join({kTypeA,
                                        {kit::ExpectLineStart("PORT "), kit::Send("200 ok\r\n"),
                                         kit::ExpectLine("NLST -aF"), kit::Send("150 here\r\n"), kit::WaitForClose()}})));
    // The 0 selects active mode and the 300 is the session's time-out, kept short because the test
    // waits it out.
    ftptest::Session session(server, 0, 300);
    ASSERT_GE(session.handle, 0);
    char **list = nullptr;
    int count = 0;
    EXPECT_EQ(InetFTPGetDirList(session.handle, &list, &count), InetErrTimeout);
    ftptest::ExpectNoDataConnection(session.handle, "time-out");
    InetFTPClose(session.handle);  // ends the script's wait; the server saw no further command
    EXPECT_TRUE(server.Finish());
    // NLST directly followed by a line end is the plain command only; the first attempt has its
    // option in between.
    EXPECT_EQ(server.Received().find("NLST\r\n"), std::string::npos);
}

// No session is open, so slot 0 is free. The null pointer cases still give
// InetErrInvalidParameter, which shows that the arguments are checked before the slot.
TEST(FtpGetDirList, ArgumentsAndHandles) {
    char **list = nullptr;
    int count = 0;
    EXPECT_EQ(InetFTPGetDirList(-1, &list, &count), InetErrInvalidParameter);
    // Handles run from 0 to kFtpSlotCount - 1, so this is the first value past the end.
    EXPECT_EQ(InetFTPGetDirList(kFtpSlotCount, &list, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPGetDirList(0, nullptr, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPGetDirList(0, &list, nullptr), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPGetDirList(0, &list, &count), InetErrInvalidFtpHandle);
    // Set by hand to stand for a running callback. The slot is still free, so the answer also
    // shows that this check comes before the one for the slot. It must go back to 0, or later
    // calls on this thread would be refused.
    FtpInCallback = 1;
    EXPECT_EQ(InetFTPGetDirList(0, &list, &count), InetErrInFtpCallback);
    FtpInCallback = 0;
}

TEST(FtpGetDirList, RegistersTheStringsThenTheArray) {
    // Two listings in one session, the second empty, so the script holds TYPE A twice.
    kit::Server server(
        AfterLogin(Join({kTypeA, Started("NLST -aF", "150 here"), Data("one\r\n\r\nthree\r\n", "226 done"), kTypeA,
                         Started("NLST -aF", "150 here"), Data("", "226 done")})));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    recorder.Clear();
    // Recording covers just the two listing calls: it starts after the login and stops before the
    // blocks are taken back, so neither adds entries.
    recorder.Enable(true);
    // Starts as a pointer that is not null, so that the null expected later must have been written
    // by the call.
    char **list = nullptr, **empty = reinterpret_cast<char **>(&list);
    int count = 0, emptyCount = -1;
    ASSERT_EQ(InetFTPGetDirList(session.handle, &list, &count), InetSuccess);
    ASSERT_EQ(InetFTPGetDirList(session.handle, &empty, &emptyCount), InetSuccess);
    recorder.Enable(false);
    const auto entries = recorder.Entries();
    ASSERT_EQ(count, 3);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(emptyCount, 0);
    // Each string counts its closing NUL: one takes 4 bytes, the empty name 1 and three 6. The
    // array is three pointers of 8 bytes, 24 in all. The empty listing still registers one entry,
    // a null block of 0 bytes.
    const struct {
        const void *block;
        const char *size;
    } expected[] = {{list[0], " of 4 bytes"}, {list[1], " of 1 byte"}, {list[2], " of 6 bytes"},
                    {list, " of 24 bytes"},   {nullptr, " of 0 bytes"}};
    // An assertion, because the loop uses the index of an entry to read the expected table as
    // well.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].released, 0) << i;
        EXPECT_EQ(entries[i].resource, expected[i].block) << i;
        EXPECT_STREQ(entries[i].category, "Memory") << i;
        const std::string description = entries[i].description;
        // Only the end of the description is compared. The length is checked first, because with a
        // shorter text the subtraction would wrap round and compare would throw.
        EXPECT_TRUE(description.size() >= std::strlen(expected[i].size) &&
                    description.compare(description.size() - std::strlen(expected[i].size), std::string::npos,
                                        expected[i].size) == 0)
            << i << ": " << description;
    }
    ftptest::TakeNames(list, count);
    recorder.Clear();
    BindResourceHooks();
    EXPECT_TRUE(server.Finish());
}

// Runs one listing of three names with the allocator failing at allocation failAt (0: none).
int ListWithAllocationFailing(int failAt, char ***list, int *count) {
    kit::Server server(AfterLogin(Join({kTypeA, Started("NLST -aF", "150 here"), Data("a\r\nb\r\nc\r\n", "226 done")})));
    // The login happens before the allocator is told to fail, so failAt counts only allocations
    // made during the listing call. Each run needs a new session, as a failed one stops in the
    // middle of its script.
    ftptest::Session session(server);
    if (session.handle < 0) return session.handle;
    int result =
        ftptest::WithAllocationFailing(failAt, [&] { return InetFTPGetDirList(session.handle, list, count); });
    ftptest::ExpectNoDataConnection(session.handle, "allocation failing");
    server.Finish(200ms);  // a failed call leaves the script unfinished
    return result;
}

TEST(FtpGetDirList, RunningOutOfMemoryAnywhereLeavesNothingRegistered) {
    char **list = nullptr;
    int count = 0;
    const int allocations = ftptest::ExpectEachAllocationFailureFails([&](int failAt) {
        // Set anew for each run, so that the values found after a failure show that the call left
        // both outputs alone.
        list = nullptr;
        count = -1;
        int result = ListWithAllocationFailing(failAt, &list, &count);
        if (result == InetSuccess) {
            ftptest::TakeNames(list, count);
        } else {
            EXPECT_EQ(list, nullptr) << failAt;
            EXPECT_EQ(count, -1) << failAt;
        }
        return result;
    });
    // The replies, the listing buffer, the array, three strings; the last three allocations are
    // the strings: their failure is the call's own.
    EXPECT_GE(allocations, 5);
    list = nullptr;
    // The number of the last allocation, which is the copy of a name. The listing has already
    // arrived by then, so the result must be the call's own out-of-memory error and not one from
    // the connection.
    EXPECT_EQ(ListWithAllocationFailing(allocations, &list, &count), InetErrOutOfMemory);
    test::Recorder::Get().Clear();
    BindResourceHooks();
}

}  // namespace
