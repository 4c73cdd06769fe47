// FTP data connections and file transfer against the scripted server: both modes, both types, the
// reply tables, the time-outs, the peer checks, the one-call transfers, and no descriptor left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/detail.h"
#include "ftp/data.h"
#include "ftp_support.h"
#include "kit/socket.h"
#include "socket/wait.h"

namespace {

using namespace std::chrono_literals;
using ftptest::AfterLogin;
using Steps = std::vector<kit::Step>;

// Takes the left script by value and appends to that copy, so chains such as OpenData(p) +
// c.steps(p) + Steps{...} leave their operands unchanged. Steps is a std::vector, so
// argument-dependent lookup does not search ftptest for an operator; one has to be visible in this
// namespace.
Steps operator+(Steps a, const Steps &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The server's side of preparing a data connection; in active mode it connects after the command.
Steps OpenData(bool passive) {
    // The {pasv} marker stands for the six numbers of the server's own data port. AcceptData comes
    // right after the 227, so the client must connect before it sends TYPE; a script joined after
    // this one can rely on the data connection being there.
    if (passive) return {kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::AcceptData()};
    // The four address numbers are fixed but the port numbers differ from run to run, so just the
    // start of the line is matched. The server does not connect yet: that step comes from
    // Connected, after the 150.
    return {kit::ExpectLineStart("PORT 127,0,0,1,"), kit::Send("200 PORT ok\r\n")};
}
// Passive mode adds nothing here because OpenData has already accepted the connection; a second
// data step would wait for a connection the client does not make.
Steps Connected(bool passive) { return passive ? Steps{} : Steps{kit::ConnectData()}; }

// TYPE, the command and its 150, the connection in active mode.
Steps Start(bool passive, const char *type, const std::string &command) {
    // The order is part of what is tested: the data connection is prepared first, then TYPE, then
    // the command. For active "RETR f" the script reads PORT, 200, TYPE I, 200, RETR f, 150,
    // ConnectData. Listings go the other way round, with TYPE A before PASV or PORT, so they
    // cannot use this helper.
    return OpenData(passive) + Steps{kit::ExpectLine(type), kit::Send("200 type set\r\n"), kit::ExpectLine(command),
                                     kit::Send("150 opening\r\n")} +
           Connected(passive);
}

struct Mode {
    bool passive;
    // The number handed to the transfer call. It must agree with the type line below, since the
    // script waits for that exact line: 2 makes the client send TYPE I, 1 makes it send TYPE A.
    int fileType;
    const char *type;
    const char *what;
};
const Mode kModes[] = {
    {true, 2, "TYPE I", "passive binary"},
    {true, 1, "TYPE A", "passive ASCII"},
    {false, 2, "TYPE I", "active binary"},
    {false, 1, "TYPE A", "active ASCII"},
};

TEST(FtpParsePasvReply, TakesSixNumbersAfterTheParenthesis) {
    const struct {
        const char *reply;
        // The refused port numbers are chosen to look plausible after wrapping: 256,21 makes
        // 65557, which is 21 in 16 bits, and 4294967297 is 1 in 32 bits, which would give port
        // 277. A parser that checked the range after the arithmetic would let them through.
        int result;
        const char *address;
        int port;
    } cases[] = {
        {"227 Entering Passive Mode (10,0,0,5,4,1)\r\n", 0, "10.0.0.5", 1025},
        {"227 ok (10, 0, 0, 5, 4, 1)\r\n", 0, "10.0.0.5", 1025},
        {"227 ok (10,0,0,5,4,1\r\n", 0, "10.0.0.5", 1025},  // no closing parenthesis
        {"227 ok (300,1,1,1,0,21)\r\n", 0, "300.1.1.1", 21},
        {"227 ok 10,0,0,5,4,1\r\n", InetErrFtpCommandFailed, "", 0},
        {"227 ok (10,0,0,5,4)\r\n", InetErrFtpCommandFailed, "", 0},
        {"227 ok (a,b,c,d,e,f)\r\n", InetErrFtpCommandFailed, "", 0},
        {"227 ok (127,0,0,1,256,21)\r\n", InetErrFtpCommandFailed, "", 0},  // a port byte that would wrap
        {"227 ok (127,0,0,1,4,256)\r\n", InetErrFtpCommandFailed, "", 0},
        {"227 ok (127,0,0,1,4294967297,21)\r\n", InetErrFtpCommandFailed, "", 0},
        {"227 ok (127,0,0,1,255,255)\r\n", 0, "127.0.0.1", 65535},
        {"227 ok (127,0,0,1,,21)\r\n", InetErrFtpCommandFailed, "", 0},
    };
    for (const auto &c : cases) {
        char address[44] = "";
        int port = 0;
        EXPECT_EQ(FtpParsePasvReply(c.reply, address, &port), c.result) << c.reply;
        // The address and port are compared after a success alone; what a refused reply leaves in
        // them is not laid down by this test.
        if (c.result == 0) {
            EXPECT_STREQ(address, c.address) << c.reply;
            EXPECT_EQ(port, c.port) << c.reply;
        }
    }
}

TEST(FtpRetrieve, BytesArriveExactlyInBothModesAndTypes) {
    // Mixes CRLF and bare LF line ends, so a translation of either kind in ASCII mode would change
    // the bytes. Each round adds 29 bytes, and the loop stops at 300005.
    std::string ascii;
    while (ascii.size() < 300000) ascii += "line of text\r\nbare feed\nend\r\n";
    const std::string binary = ftptest::Pattern(700000);  // several large pieces
    for (const Mode &mode : kModes) {
        const std::string &content = mode.fileType == 1 ? ascii : binary;
        kit::Server server(AfterLogin(Start(mode.passive, mode.type, "RETR remote.bin") +
                                      Steps{kit::DataSend(content), kit::DataClose(), kit::Send("226 done\r\n"),
                                            kit::WaitForClose()}));
        // Declared after the server and so destroyed before it: dropping the session closes the
        // control connection, which is what the script's last step, WaitForClose, waits for.
        // Swapping the two declarations would leave the server waiting for a client that is still
        // connected.
        ftptest::Session session(server, mode.passive);
        // A failed login returns a negative number, and the lines below use the handle as an index
        // into FtpConnectionTable, so the test has to stop here.
        ASSERT_GE(session.handle, 0) << mode.what;
        std::string local = ftptest::LocalFile("retrieved.bin");
        EXPECT_EQ(InetFTPRetrieveFile(session.handle, local.c_str(), "remote.bin", mode.fileType), InetSuccess) << mode.what;
        std::string got;
        ASSERT_TRUE(kit::ReadFile(local, &got)) << mode.what;
        // Compared as a bool so that a mismatch prints the mode and the size instead of several
        // hundred thousand bytes of content.
        EXPECT_TRUE(got == content) << mode.what << ": " << got.size() << " bytes";
        ftptest::ExpectNoDataConnection(session.handle, mode.what);
        // -1 is the value of dataPort when no data connection is prepared; a transfer must put it
        // back so that the next one starts from a clean state.
        EXPECT_EQ(FtpConnectionTable[session.handle].dataPort, -1) << mode.what;
        kit::RemoveFile(local);
    }
}

TEST(FtpSend, BytesLeaveExactlyInBothModesAndTypes) {
    const std::string empty;
    const std::string data = ftptest::Pattern(600000);
    for (const Mode &mode : kModes) {
        // The empty file matters in its own right: the data connection must still be opened and
        // then closed with no bytes, because DataReadToEnd returns at the client's close and the
        // 226 follows it.
        for (const std::string *content : {&data, &empty}) {
            std::string local = ftptest::LocalFile("to-send.bin", content);
            kit::Server server(AfterLogin(Start(mode.passive, mode.type, "STOR remote.bin") +
                                          Steps{kit::DataReadToEnd(), kit::Send("226 stored\r\n"), kit::WaitForClose()}));
            ftptest::Session session(server, mode.passive);
            ASSERT_GE(session.handle, 0) << mode.what;
            EXPECT_EQ(InetFTPSendFile(session.handle, local.c_str(), "remote.bin", mode.fileType), InetSuccess) << mode.what;
            // Dropped by hand because Finish waits for the script, whose last step waits for the
            // client to close. The Session destructor calls Drop once more and finds the slot no
            // longer in use.
            ftptest::Drop(session.handle);
            EXPECT_TRUE(server.Finish()) << mode.what;
            // Read after Finish, when the server has run its script to the end, so the received
            // bytes are complete.
            EXPECT_TRUE(server.DataReceived() == *content) << mode.what << ": " << server.DataReceived().size();
            kit::RemoveFile(local);
        }
    }
}

TEST(FtpDataConnection, ActiveModeAnnouncesTheControlConnectionsAddressAndTheListener) {
    // The server closes the data connection without sending a byte. An empty remote file is a
    // success, not an error.
    kit::Server server(AfterLogin(Start(false, "TYPE I", "RETR f") +
                                  Steps{kit::DataClose(), kit::Send("226 done\r\n"), kit::WaitForClose()}));
    ftptest::Session session(server, 0);
    std::string local = ftptest::LocalFile("empty.bin");
    EXPECT_EQ(InetFTPRetrieveFile(session.handle, local.c_str(), "f", 2), InetSuccess);
    ftptest::Drop(session.handle);
    ASSERT_TRUE(server.Finish());
    // The port of the PORT line is the one the server connected to.
    const std::string received = server.Received();
    size_t at = received.find("PORT ");
    ASSERT_NE(at, std::string::npos);
    unsigned h[4], p[2];
    // All six numbers have to be read before they are used; with fewer conversions some of h and p
    // would be uninitialised.
    ASSERT_EQ(std::sscanf(received.c_str() + at, "PORT %u,%u,%u,%u,%u,%u\r\n", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]), 6);
    // Packs the address into one number for a single comparison: 127,0,0,1 gives 127 * 1000000 + 0
    // + 0 + 1 = 127000001.
    EXPECT_EQ(h[0] * 1000000 + h[1] * 10000 + h[2] * 100 + h[3], 127000001u);
    EXPECT_EQ(server.DataPeer(), "127.0.0.1");
    kit::RemoveFile(local);
}

TEST(FtpDataConnection, TheActiveListenerTakesOnlyTheAnnouncedAddress) {
    // The server holds its answer to PORT back while another local address (127.0.0.2) is tried.
    kit::Server server(AfterLogin({kit::ExpectLineStart("PORT 127,0,0,1,"), kit::Pause(300ms), kit::Send("200 ok\r\n"),
                                   kit::ExpectLine("TYPE I"), kit::Send("200 ok\r\n"), kit::ExpectLine("RETR f"),
                                   kit::Send("150 go\r\n"), kit::ConnectData(), kit::DataSend("data"), kit::DataClose(),
                                   kit::Send("226 done\r\n"), kit::WaitForClose()}));
    ftptest::Session session(server, 0);
    // Both variables are written by the probe thread and read here after its join, which is what
    // makes plain, unlocked variables enough.
    int port = -1;
    bool reachedElsewhere = false;
    std::thread probe([&] {
        unsigned p[2];
        // Polls for at most 200 rounds of 5 ms, about a second, and stops as soon as a port is
        // known. The script's 300 ms pause keeps the client waiting for its PORT reply, with the
        // listener open, while the probe tries it.
        for (int i = 0; i < 200 && port < 0; ++i) {
            const std::string received = server.Received();
            size_t at = received.find("PORT ");
            // The line end must have arrived too. Parsing a line that is still coming in could
            // take a cut-off number for the whole one, such as 4,1 for 4,17, and the probe would
            // then try the wrong port.
            if (at != std::string::npos && received.find("\r\n", at) != std::string::npos &&
                std::sscanf(received.c_str() + at, "PORT %*u,%*u,%*u,%*u,%u,%u", &p[0], &p[1]) == 2)
                port = static_cast<int>(p[0] * 256 + p[1]);
            else
                std::this_thread::sleep_for(5ms);
        }
        if (port > 0) reachedElsewhere = kit::Socket::Connect("127.0.0.2", static_cast<uint16_t>(port), 200ms).Valid();
    });
    std::string local = ftptest::LocalFile("bound.bin");
    EXPECT_EQ(InetFTPRetrieveFile(session.handle, local.c_str(), "f", 2), InetSuccess);
    probe.join();
    // Guards the next check against passing for nothing: had the probe found no port, it would not
    // have tried to connect and reachedElsewhere would still be false.
    EXPECT_GT(port, 0);
    EXPECT_FALSE(reachedElsewhere) << "the listener answered on 127.0.0.2";
    ftptest::Drop(session.handle);
    EXPECT_TRUE(server.Finish());
    kit::RemoveFile(local);
}

TEST(FtpDataConnection, PassiveModeConnectsToTheControlPeerWhateverTheReplyNames) {
    // Both replies carry the server's real port, through {pasvport}, behind a wrong address: one
    // that is well formed but elsewhere, one that is no address at all. The payload can arrive
    // only if the client takes the port from the reply and the host from its control connection.
    for (const char *named : {"10,1,2,3", "300,1,1,1"}) {
        kit::Server server(AfterLogin({kit::ExpectLine("PASV"),
                                       kit::Send(std::string("227 Entering Passive Mode (") + named + ",{pasvport})\r\n"),
                                       kit::AcceptData(), kit::ExpectLine("TYPE I"), kit::Send("200 ok\r\n"),
                                       kit::ExpectLine("RETR f"), kit::Send("150 go\r\n"), kit::DataSend("payload"),
                                       kit::DataClose(), kit::Send("226 done\r\n"), kit::WaitForClose()}));
        ftptest::Session session(server, 1);
        std::string local = ftptest::LocalFile("passive.bin");
        EXPECT_EQ(InetFTPRetrieveFile(session.handle, local.c_str(), "f", 2), InetSuccess) << named;
        std::string got;
        EXPECT_TRUE(kit::ReadFile(local, &got));
        EXPECT_EQ(got, "payload") << named;
        kit::RemoveFile(local);
    }
}

TEST(FtpDataConnection, ActiveModeTurnsAwayOtherHostsAndWaitsOn) {
    // A stranger (127.0.0.2) connects first; the server itself (127.0.0.1) follows.
    kit::Options stranger;
    stranger.dataSource = "127.0.0.2";
    kit::Server server(AfterLogin(Start(false, "TYPE I", "RETR f") +
                                  Steps{kit::DataSend("forged"), kit::Pause(200ms), kit::Send("226 done\r\n"),
                                        kit::WaitForClose()}),
                       stranger);
    ftptest::Session session(server, 0, 3000);
    // Plays the real server's data connection, which the script cannot do because its own
    // connection is the stranger. It reads the announced port from the PORT line the server
    // received.
    std::thread genuine([&] {
        // DataPeer stays empty until the stranger is connected, so this wait, at most 300 rounds
        // of 10 ms, puts the stranger first in the listener's queue.
        for (int i = 0; i < 300 && server.DataPeer().empty(); ++i) std::this_thread::sleep_for(10ms);
        // Gives the client time to meet the stranger alone. It is shorter than the script's 200 ms
        // pause, so the genuine bytes are on their way before the 226 goes out; a final reply that
        // came while the connection was still awaited would end the wait.
        std::this_thread::sleep_for(100ms);
        const std::string received = server.Received();
        unsigned h[4], p[2];
        size_t at = received.find("PORT ");
        if (at == std::string::npos ||
            std::sscanf(received.c_str() + at, "PORT %u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6)
            return;
        kit::Socket data = kit::Socket::Connect("127.0.0.1", static_cast<uint16_t>(p[0] * 256 + p[1]), 2s, "127.0.0.1");
        data.SendAll("genuine");
        data.Close();
    });
    std::string local = ftptest::LocalFile("active.bin");
    EXPECT_EQ(InetFTPRetrieveFile(session.handle, local.c_str(), "f", 2), InetSuccess);
    genuine.join();
    std::string got;
    EXPECT_TRUE(kit::ReadFile(local, &got));
    EXPECT_EQ(got, "genuine");
    kit::RemoveFile(local);

    // Only strangers: the wait runs out.
    kit::Server lonely(AfterLogin(Start(false, "TYPE I", "RETR f") + Steps{kit::DataSend("forged"), kit::Pause(1s)}),
                       stranger);
    // The 400 ms time-out is well below the script's one second pause, so the wait ends by the
    // clock while the control connection is still open and silent.
    ftptest::Session alone(lonely, 0, 400);
    EXPECT_EQ(InetFTPRetrieveFile(alone.handle, local.c_str(), "f", 2), InetErrTimeout);
    // The file of the first half was removed above, so a file found here would have been made by
    // this call. The local file is created after the data connection is accepted, and an earlier
    // download under that name is not emptied by an attempt that gets no connection.
    EXPECT_FALSE(ftptest::FileExists(local)) << "no local file before the server's connection";
}

// The reply tables of both transfers, each case in both modes.
struct ReplyCase {
    const char *what;
    std::function<Steps(bool passive)> steps;  // after the data connection is prepared
    // The exact code the transfer must return, the same in passive and in active mode.
    int result;
    // Whether the call itself frees the session's slot. That holds for a 421 in answer to TYPE or
    // to the transfer command; a 421 after the data fails the transfer but leaves the slot in use
    // until the next call on the handle.
    bool released;
};

// Runs each case on a server and session of its own: first passive, then active, with one
// descriptor count around each mode. For a retrieve the local file is removed beforehand; for a
// send it is written with a few bytes.
void RunReplyCases(bool retrieve, const std::vector<ReplyCase> &cases) {
    const std::string content = "some bytes";
    for (bool passive : {true, false}) {
        // Taken before any server of this mode exists. The servers run in this process and their
        // sockets are counted too, so the comparison below has to come after the inner block has
        // destroyed both server and session.
        ftptest::DescriptorCheck descriptors;
        for (const ReplyCase &c : cases) {
            const std::string what = std::string(c.what) + (passive ? " (passive)" : " (active)");
            std::string local = ftptest::LocalFile("reply-case.bin", retrieve ? nullptr : &content);
            {
                // The pause keeps the control connection open for a moment after the last scripted
                // reply, so the result comes from that reply and not from the connection closing
                // behind it.
                kit::Server server(AfterLogin(OpenData(passive) + c.steps(passive) + Steps{kit::Pause(50ms)}));
                ftptest::Session session(server, passive, 1000);
                ASSERT_GE(session.handle, 0) << what;
                int result = retrieve ? InetFTPRetrieveFile(session.handle, local.c_str(), "f", 2)
                                      : InetFTPSendFile(session.handle, local.c_str(), "f", 2);
                EXPECT_EQ(result, c.result) << what;
                // Reading the entry is valid for a released handle as well: the table has fixed
                // slots, and a release clears the in-use mark instead of removing the entry.
                EXPECT_EQ(FtpConnectionTable[session.handle].inUse, c.released ? 0 : 1) << what;
                ftptest::ExpectNoDataConnection(session.handle, what.c_str());
                // This code comes from a 450 or 550 in answer to RETR, before a data connection is
                // used, so a refused download must not leave an empty local file behind.
                if (retrieve && result == InetErrFtpFile) {
                    EXPECT_FALSE(ftptest::FileExists(local)) << what << ": no local file made";
                }
            }
            kit::RemoveFile(local);
        }
        descriptors.Expect(retrieve ? "retrieve replies" : "send replies");
    }
}

std::string Line(const char *reply) { return std::string(reply) + "\r\n"; }

// The mode is ignored because the script ends at TYPE. In active mode the server has accepted PORT
// by then but never connects, so the client has to close its listener itself.
std::function<Steps(bool)> TypeReply(const char *reply) {
    return [=](bool) { return Steps{kit::ExpectLine("TYPE I"), kit::Send(Line(reply))}; };
}
std::function<Steps(bool)> CommandReply(const char *command, const char *reply) {
    // Copies the pointers and not the text, so command and reply must outlive the returned
    // function. The callers pass string literals, which do.
    return [=](bool passive) {
        Steps steps{kit::ExpectLine("TYPE I"), kit::Send("200 ok\r\n"), kit::ExpectLine(command), kit::Send(Line(reply))};
        // A reply that starts with 1 is preliminary and lets the data phase begin, so the server
        // connects in active mode. After a refusal such as 550 it must not: "150 go" adds
        // ConnectData, "550 no file" adds nothing.
        return reply[0] == '1' ? steps + Connected(passive) : steps;
    };
}
// The transfer command accepted, the data moved, then this final reply.
std::function<Steps(bool)> FinalReply(const char *command, const char *reply) {
    return [=](bool passive) {
        // Compares the text, not the pointers, to pick the direction: for RETR the server sends
        // four bytes and closes, for any other command it reads until the client closes.
        Steps data = std::string(command) == "RETR f" ? Steps{kit::DataSend("data"), kit::DataClose()}
                                                      : Steps{kit::DataReadToEnd()};
        return CommandReply(command, "150 go")(passive) + data + Steps{kit::Send(Line(reply))};
    };
}

// RETR accepted with 150, the server's connection in active mode only when connect is set, then these.
std::function<Steps(bool)> AcceptedThen(const Steps &then, bool connect = false) {
    // The capture copies the steps that the reference names, so a caller may pass a temporary
    // vector and the function can still run after that vector is gone.
    return [=](bool passive) {
        Steps steps{kit::ExpectLine("TYPE I"), kit::Send("200 ok\r\n"), kit::ExpectLine("RETR f"), kit::Send("150 go\r\n")};
        return (connect ? steps + Connected(passive) : steps) + then;
    };
}

// The same reply means different things by its place. A 421 before the data phase loses the
// connection and frees the slot, while after the data it is a server error and the handle stays. A
// 553 to RETR is a failed command, but to STOR, in the test below, it is a lack of permission.
TEST(FtpRetrieve, RepliesMapToResults) {
    // In the case of 425 with no data connection, the active server never connects and the passive
    // one sends nothing. The client must therefore watch the control connection while it waits;
    // otherwise the result would be a time-out after 1000 ms instead of the socket error.
    RunReplyCases(true, {
        {"226", FinalReply("RETR f", "226 done"), InetSuccess, false},
        {"250 at the end", FinalReply("RETR f", "250 done"), InetSuccess, false},
        {"TYPE 421", TypeReply("421 bye"), InetErrFtpConnectionLost, true},
        {"TYPE 500", TypeReply("500 no"), InetErrFtpCommandFailed, false},
        {"RETR 421", CommandReply("RETR f", "421 bye"), InetErrFtpConnectionLost, true},
        {"RETR 450", CommandReply("RETR f", "450 busy"), InetErrFtpFile, false},
        {"RETR 550", CommandReply("RETR f", "550 no file"), InetErrFtpFile, false},
        {"RETR 553", CommandReply("RETR f", "553 no"), InetErrFtpCommandFailed, false},
        {"421 after the data", FinalReply("RETR f", "421 bye"), InetErrFtpServer, false},
        {"425 after the data", FinalReply("RETR f", "425 no connection"), InetErrSocket, false},
        {"451 after the data", FinalReply("RETR f", "451 aborted"), InetErrFtpServer, false},
        // A final reply while the data connection or its data is still awaited ends the wait.
        {"150, then 425 with no data connection", AcceptedThen({kit::Send("425 no connection\r\n")}), InetErrSocket,
         false},
        {"150, then 451 with the data connection open",
         AcceptedThen({kit::DataSend("da"), kit::Pause(100ms), kit::Send("451 aborted\r\n")}, true), InetErrFtpServer,
         false},
        {"226 before the data", AcceptedThen({kit::Send("226 done\r\n"), kit::Pause(100ms), kit::DataSend("data"),
                                              kit::DataClose()},
                                             true),
         InetSuccess, false},
    });
}

// Replies to STOR fall into three groups: 450 and 550 are file errors, 532 and 553 mean not
// authorized, and another refusal such as 502 is a failed command. The 125 case shows that any
// preliminary reply starts the data phase, not just 150, and that 250 is as good an ending as 226.
TEST(FtpSend, RepliesMapToResults) {
    RunReplyCases(false, {
        {"226", FinalReply("STOR f", "226 done"), InetSuccess, false},
        {"125 to STOR", [](bool passive) { return CommandReply("STOR f", "125 go")(passive) + Steps{kit::DataReadToEnd(), kit::Send("250 ok\r\n")}; },
         InetSuccess, false},
        {"TYPE 421", TypeReply("421 bye"), InetErrFtpConnectionLost, true},
        {"STOR 421", CommandReply("STOR f", "421 bye"), InetErrFtpConnectionLost, true},
        {"STOR 450", CommandReply("STOR f", "450 busy"), InetErrFtpFile, false},
        {"STOR 550", CommandReply("STOR f", "550 denied"), InetErrFtpFile, false},
        {"STOR 532", CommandReply("STOR f", "532 account"), InetErrFtpNotAuthorized, false},
        {"STOR 553", CommandReply("STOR f", "553 bad name"), InetErrFtpNotAuthorized, false},
        {"STOR 502", CommandReply("STOR f", "502 no"), InetErrFtpCommandFailed, false},
        {"421 after the data", FinalReply("STOR f", "421 bye"), InetErrFtpServer, false},
        {"425 after the data", FinalReply("STOR f", "425 no connection"), InetErrSocket, false},
    });
}

// Covers what can go wrong before or while the data connection is made. A 421 frees the slot; a
// refusal, an unreadable 227, a failed connect or a time-out leaves the session in use. The closed
// port is 0 * 256 + 0 = 0, which parses but cannot be connected to.
TEST(FtpDataConnection, RefusedPreparationsInBothModes) {
    const struct {
        const char *what;
        bool passive;
        Steps steps;
        int result;
        bool released;
    } cases[] = {
        {"PORT 500", false, {kit::ExpectLineStart("PORT "), kit::Send("500 no\r\n")}, InetErrFtpCommandFailed, false},
        {"PORT 421", false, {kit::ExpectLineStart("PORT "), kit::Send("421 bye\r\n")}, InetErrFtpConnectionLost, true},
        {"PASV 500", true, {kit::ExpectLine("PASV"), kit::Send("500 no\r\n")}, InetErrFtpCommandFailed, false},
        {"PASV 421", true, {kit::ExpectLine("PASV"), kit::Send("421 bye\r\n")}, InetErrFtpConnectionLost, true},
        {"227 without numbers", true, {kit::ExpectLine("PASV"), kit::Send("227 passive\r\n")}, InetErrFtpCommandFailed,
         false},
        {"227 with five numbers", true, {kit::ExpectLine("PASV"), kit::Send("227 x (127,0,0,1,4)\r\n")},
         InetErrFtpCommandFailed, false},
        {"227 naming a closed port", true, {kit::ExpectLine("PASV"), kit::Send("227 x (127,0,0,1,0,0)\r\n")},
         InetErrFtpConnect, false},
        {"no reply to PASV", true, {kit::ExpectLine("PASV")}, InetErrTimeout, false},
        {"active: the server never connects", false,
         {kit::ExpectLineStart("PORT "), kit::Send("200 ok\r\n"), kit::ExpectLine("TYPE I"), kit::Send("200 ok\r\n"),
          kit::ExpectLine("RETR f"), kit::Send("150 go\r\n")},
         InetErrTimeout, false},
    };
    ftptest::DescriptorCheck descriptors;
    for (const auto &c : cases) {
        std::string local = ftptest::LocalFile("refused.bin");
        {
            // The pause outlasts the session's 300 ms time-out, so the cases that expect
            // InetErrTimeout see a silent open connection. With a shorter pause the server would
            // hang up first and the result could change.
            kit::Server server(AfterLogin(c.steps + Steps{kit::Pause(700ms)}));
            ftptest::Session session(server, c.passive, 300);
            EXPECT_EQ(InetFTPRetrieveFile(session.handle, local.c_str(), "f", 2), c.result) << c.what;
            EXPECT_EQ(FtpConnectionTable[session.handle].inUse, c.released ? 0 : 1) << c.what;
            ftptest::ExpectNoDataConnection(session.handle, c.what);
            EXPECT_FALSE(ftptest::FileExists(local)) << c.what;
        }
    }
    descriptors.Expect("refused data connections");
}

// A final reply while the data connection stays open ends the wait at once, and takes only that
// reply off the control connection.
TEST(FtpRetrieve, AFinalReplyDuringTheDataKeepsWhatArrivedAndTheSessionInStep) {
    // The data connection is never closed by the script, so its end cannot tell the client that
    // the transfer is over; the 426 on the control connection has to.
    kit::Server server(AfterLogin(Start(true, "TYPE I", "RETR f") +
                                  Steps{kit::DataSend("partial"), kit::Send("426 late\r\n"), kit::ExpectLine("DELE a"),
                                        kit::Send("250 deleted\r\n"), kit::WaitForClose()}));
    // The long time-out makes the check on elapsed time meaningful: an ending under 2000 ms cannot
    // be the 20000 ms time-out running out.
    ftptest::Session session(server, 1, 20000);
    std::string local = ftptest::LocalFile("timeout.bin");
    uint32_t start = TickNow();
    EXPECT_EQ(InetFTPRetrieveFile(session.handle, local.c_str(), "f", 2), InetErrFtpServer);
    EXPECT_LT(ElapsedMs(start), 2000u) << "the wait ended with the reply";
    // pendingReplies counts final replies still owed by the server. The 426 was this transfer's
    // final reply and has been read, so nothing may be left for the next command to skip.
    EXPECT_EQ(FtpConnectionTable[session.handle].pendingReplies, 0);
    std::string got;
    EXPECT_TRUE(kit::ReadFile(local, &got));
    EXPECT_EQ(got, "partial");
    // Were the 426 still unread, DELE would take it for its own answer and fail. Were one reply
    // too many marked as owed, DELE would discard its own 250 and wait in vain.
    EXPECT_EQ(InetFTPDelete(session.handle, "a"), InetSuccess) << "the late 426 was taken off the connection";
    kit::RemoveFile(local);
}

TEST(FtpSend, ATimeOutWhenTheServerStopsReading) {
    // 48 << 20 is 50331648 bytes, meant to be far more than the socket buffers on both ends take
    // in, so that sending really stalls once the server stops reading.
    const std::string big = ftptest::Pattern(48 << 20);
    std::string local = ftptest::LocalFile("big.bin", &big);
    {
        // The data connection is left open and unread for 3 seconds, ten times the session's
        // time-out, so the send ends by the clock and not by a reset.
        kit::Server server(AfterLogin(Start(true, "TYPE I", "STOR f") + Steps{kit::Pause(3s)}));
        ftptest::Session session(server, 1, 300);
        EXPECT_EQ(InetFTPSendFile(session.handle, local.c_str(), "f", 2), InetErrTimeout);
        ftptest::ExpectNoDataConnection(session.handle, "send time-out");
        // A time-out in the data phase costs the data connection but not the session; the caller
        // still owns the handle.
        EXPECT_TRUE(FtpConnectionTable[session.handle].inUse);
    }
    kit::RemoveFile(local);
}

// A failed data phase leaves the upload's final reply owed: the next commands read it first, so each
// gets its own reply.
TEST(FtpSend, AResetDataConnectionLeavesTheSessionInStep) {
    const std::string big = ftptest::Pattern(16 << 20);  // still being sent when the reset comes
    std::string local = ftptest::LocalFile("reset.bin", &big);
    for (bool passive : {true, false}) {
        const char *what = passive ? "passive" : "active";
        // Three commands with different answers follow the reset, so that a shift by one reply
        // cannot go unnoticed. The reset is sent before the 426, which leaves that reply to be
        // read by the next command.
        kit::Server server(AfterLogin(Start(passive, "TYPE I", "STOR f") +
                                      Steps{kit::DataRead(1000), kit::DataReset(), kit::Send("426 transfer aborted\r\n"),
                                            kit::ExpectLine("DELE a"), kit::Send("250 deleted\r\n"),
                                            kit::ExpectLine("CWD b"), kit::Send("550 no such folder\r\n"),
                                            kit::ExpectLine("MKD c"), kit::Send("550 not allowed\r\n"),
                                            kit::WaitForClose()}));
        ftptest::Session session(server, passive, 3000);
        ASSERT_GE(session.handle, 0) << what;
        EXPECT_EQ(InetFTPSendFile(session.handle, local.c_str(), "f", 2), InetErrSocket) << what;
        ftptest::ExpectNoDataConnection(session.handle, what);
        // Traced for a client that forgot the owed reply: DELE would get the 426 and fail, CWD
        // would get the 250 meant for DELE and succeed, and MKD would get the 550 for CWD. Read in
        // step, they give success, a file error and not authorized, since a 550 is mapped by
        // command.
        EXPECT_EQ(InetFTPDelete(session.handle, "a"), InetSuccess) << what;
        EXPECT_EQ(InetFTPChangeDir(session.handle, "b"), InetErrFtpFile) << what;
        EXPECT_EQ(InetFTPMakeDir(session.handle, "c"), InetErrFtpNotAuthorized) << what;
        EXPECT_EQ(FtpConnectionTable[session.handle].pendingReplies, 0) << what;
        ftptest::Drop(session.handle);
        EXPECT_TRUE(server.Finish()) << what;
    }
    kit::RemoveFile(local);
}

// A 421 after the data fails the transfer and leaves the handle; the server has closed the session,
// so the next command ends it without going out, and a close succeeds without QUIT.
TEST(FtpRetrieve, A421AfterTheDataEndsTheSessionAtItsNextUse) {
    // The two rounds take the two ways a caller may go on after the failed transfer, another
    // command or a close, and both must free the slot.
    for (bool closeNext : {false, true}) {
        const char *what = closeNext ? "close" : "DELE";
        kit::Server server(AfterLogin(Start(true, "TYPE I", "RETR f") +
                                      Steps{kit::DataSend("data"), kit::DataClose(), kit::Send("421 Data timeout\r\n"),
                                            kit::Close()}));
        ftptest::Session session(server, 1, 2000);
        std::string local = ftptest::LocalFile("closing.bin");
        EXPECT_EQ(InetFTPRetrieveFile(session.handle, local.c_str(), "f", 2), InetErrFtpServer) << what;
        // The slot has to stay in use here, so that the caller's handle remains valid for one more
        // call and cannot meanwhile be given to another login.
        EXPECT_TRUE(FtpConnectionTable[session.handle].inUse) << what;
        if (closeNext) {
            EXPECT_EQ(InetFTPClose(session.handle), InetSuccess) << what;
        } else {
            EXPECT_EQ(InetFTPDelete(session.handle, "a"), InetErrFtpConnectionLost) << what;
            // rfind with position 0 can match at the very start alone, so the result is 0 exactly
            // when the detail begins with this text. The same test for a prefix is used for the
            // other details below.
            EXPECT_EQ(Detail().rfind("DELE a: not sent, the server closed the session (421 after the data of RETR f)", 0),
                      0u)
                << Detail();
        }
        EXPECT_FALSE(FtpConnectionTable[session.handle].inUse) << what;
        EXPECT_TRUE(server.Finish()) << what;
        // Looked at after Finish, so that everything the client sent is in. The remembered 421 is
        // enough to end the session without writing to a connection the server has closed.
        EXPECT_EQ(server.Received().find("DELE"), std::string::npos) << what;
        EXPECT_EQ(server.Received().find("QUIT"), std::string::npos) << what;
        kit::RemoveFile(local);
    }
}

// An owed reply that cannot be read ends the session before the next command goes out.
TEST(FtpSend, AnOwedReplyThatCannotBeReadEndsTheSession) {
    const std::string big = ftptest::Pattern(16 << 20);
    std::string local = ftptest::LocalFile("unanswered.bin", &big);
    // Two ways for the final reply to stay away: silence, where the client gives up after its 400
    // ms time-out and still sends QUIT, and a closed control connection, where the script expects
    // nothing more.
    const struct {
        const char *what;
        kit::Step after;  // after the data connection was reset
    } cases[] = {{"no final reply: QUIT goes out unanswered", kit::ExpectLine("QUIT")},
                 {"the control connection closes", kit::Close()}};
    for (const auto &c : cases) {
        kit::Server server(AfterLogin(Start(true, "TYPE I", "STOR f") + Steps{kit::DataRead(1000), kit::DataReset(), c.after}));
        ftptest::Session session(server, 1, 400);
        ASSERT_GE(session.handle, 0) << c.what;
        EXPECT_EQ(InetFTPSendFile(session.handle, local.c_str(), "f", 2), InetErrSocket) << c.what;
        // The first DELE uses up the session: it looks for the owed reply, cannot get it and frees
        // the slot. That is why the second DELE gets a different code, the one for a handle not in
        // use.
        EXPECT_EQ(InetFTPDelete(session.handle, "a"), InetErrFtpConnectionLost) << c.what;
        EXPECT_FALSE(FtpConnectionTable[session.handle].inUse) << c.what;
        EXPECT_EQ(FtpConnectionTable[session.handle].control.socket, ws::kInvalidSocket) << c.what;
        EXPECT_EQ(InetFTPDelete(session.handle, "a"), InetErrInvalidFtpHandle) << c.what;
        EXPECT_TRUE(server.Finish()) << c.what;
        EXPECT_EQ(server.Received().find("DELE"), std::string::npos) << c.what << ": DELE went out";
    }
    kit::RemoveFile(local);
}

TEST(FtpTransfer, ArgumentsAndLocalFiles) {
    kit::Server server(AfterLogin({kit::WaitForClose()}));
    ftptest::Session session(server);
    const int h = session.handle;
    // The slot after the session's own, wrapping to 0 from the last one. This test holds a single
    // session, so the neighbour is in range but not in use.
    const int freeSlot = (h + 1) % kFtpSlotCount;
    const std::string content = "x";
    std::string existing = ftptest::LocalFile("exists.bin", &content);
    std::string missing = ftptest::LocalFile("missing.bin");
    // A folder opens for reading on Linux; sent, it would leave an empty remote file.
    const std::string folder = kit::TempPath("folder.bin");
    std::filesystem::create_directories(folder);
    // The calls are made while this table is being initialised, in the order written; the loop
    // below just compares the stored results. All of them therefore run on the one session while
    // it is open. A handle out of range, 100 or -1, is an invalid parameter; one in range but free
    // is an invalid handle.
    const struct {
        const char *what;
        int result;
        int expected;
    } cases[] = {
        {"retrieve: type 0", InetFTPRetrieveFile(h, existing.c_str(), "f", 0), InetErrInvalidParameter},
        {"retrieve: type 3", InetFTPRetrieveFile(h, existing.c_str(), "f", 3), InetErrInvalidParameter},
        {"retrieve: empty local path", InetFTPRetrieveFile(h, "", "f", 2), InetErrInvalidParameter},
        {"retrieve: null remote name", InetFTPRetrieveFile(h, existing.c_str(), nullptr, 2), InetErrInvalidParameter},
        {"retrieve: CR in the remote name", InetFTPRetrieveFile(h, existing.c_str(), "f\r", 2), InetErrInvalidParameter},
        {"retrieve: handle 100", InetFTPRetrieveFile(100, existing.c_str(), "f", 2), InetErrInvalidParameter},
        {"retrieve: free slot", InetFTPRetrieveFile(freeSlot, existing.c_str(), "f", 2), InetErrInvalidFtpHandle},
        {"send: missing local file", InetFTPSendFile(h, missing.c_str(), "f", 2), InetErrInvalidParameter},
        {"send: a folder as the local file", InetFTPSendFile(h, folder.c_str(), "f", 2), InetErrInvalidParameter},
        {"send: empty remote name", InetFTPSendFile(h, existing.c_str(), "", 2), InetErrInvalidParameter},
        {"send: LF in the remote name", InetFTPSendFile(h, existing.c_str(), "a\nb", 1), InetErrInvalidParameter},
        {"send: handle -1", InetFTPSendFile(-1, existing.c_str(), "f", 2), InetErrInvalidParameter},
        {"send: free slot", InetFTPSendFile(freeSlot, existing.c_str(), "f", 2), InetErrInvalidFtpHandle},
    };
    for (const auto &c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    ftptest::Drop(h);
    EXPECT_TRUE(server.Finish());
    // The login lines alone reached the server, so each bad argument was refused before TYPE, PASV
    // or PORT. A line break in a remote name must not get out, since it would end the command
    // early and start another.
    EXPECT_EQ(server.Received(), "USER anna\r\nPASS secret\r\n") << "nothing was sent";
    kit::RemoveFile(existing);
}

TEST(FtpRetrieve, ALocalFileThatCannotBeMadeIsAFileError) {
    // The folder does not exist, so the file cannot be created, and the call is not expected to
    // make the folder.
    std::string path = kit::TempPath("no-such-folder/file.bin");
    ftptest::DescriptorCheck descriptors;  // around the server too: its sockets count in this process
    {
        kit::Server server(AfterLogin(Start(true, "TYPE I", "RETR f") + Steps{kit::DataSend("data"), kit::Pause(300ms)}));
        ftptest::Session session(server, 1, 1000);
        // The failure comes late, after the 150 with the data connection open and the server
        // sending, so this also checks that the data connection is closed on that path.
        EXPECT_EQ(InetFTPRetrieveFile(session.handle, path.c_str(), "f", 2), InetErrFtpFile);
        // The same code as a remote 550: the detail says it is the local file.
        EXPECT_EQ(Detail().rfind(path + ": the local file cannot be created (", 0), 0u) << Detail();
        ftptest::ExpectNoDataConnection(session.handle, "uncreatable file");
    }
    descriptors.Expect("uncreatable file");
}

// Every failure of a transfer, a listing or a command says why in the error detail: the command
// and the server's reply, what broke after a command, or the local path and the system's reason.
TEST(FtpDetail, EveryFailureSaysWhy) {
    const std::string here = ftptest::LocalFile("detail-here.bin");
    const std::string missing = kit::TempPath("no-such-file.bin");
    kit::RemoveFile(missing);
    using Call = std::function<int(int)>;
    const Call retrieve = [&](int h) { return InetFTPRetrieveFile(h, here.c_str(), "f", 2); };
    // The listing calls are expected to fail in this test, so nothing is returned that would have
    // to be freed.
    const Call list = [](int h) {
        char **names = nullptr;
        int count = 0;
        return InetFTPGetDirList(h, &names, &count);
    };
    const Call entries = [](int h) {
        InetFTPEntry *e = nullptr;
        int count = 0;
        return InetFTPListEntries(h, nullptr, &e, &count);
    };
    const Steps typeA{kit::ExpectLine("TYPE A"), kit::Send("200 ascii\r\n")};
    // Each row is a whole conversation up to its failure and the detail it must leave. In a
    // listing TYPE A comes before PASV or PORT, and a refused "NLST -aF" is tried again as plain
    // NLST on a newly prepared data connection, so the detail is that of the second attempt.
    const struct {
        const char *what;
        int passive;
        Steps script;
        Call call;
        int result;
        // Compared as a prefix, because some details go on with text that varies, such as the port
        // numbers after "PORT 127,0,0,1," or a handle's number.
        std::string detail;  // how the detail begins
    } cases[] = {
        {"a refused PASV", 1, {kit::ExpectLine("PASV"), kit::Send("502 no passive here\r\n")}, retrieve,
         InetErrFtpCommandFailed, "PASV: 502 no passive here"},
        {"an unreadable 227", 1, {kit::ExpectLine("PASV"), kit::Send("227 Entering (127,0,0,1,256,2)\r\n")}, retrieve,
         InetErrFtpCommandFailed, "PASV: 227 Entering (127,0,0,1,256,2): no address and port to be read in it"},
        {"an unreadable 229", 1, {kit::ExpectLine("EPSV"), kit::Send("229 ok (|||0|)\r\n")},
         [&](int h) {
             // Set by hand because these sessions come from InetFTPLoginEx; with the flag on, the
             // client asks with EPSV instead of PASV.
             FtpConnectionTable[h].extendedPassive = true;
             return retrieve(h);
         },
         InetErrFtpCommandFailed, "EPSV: 229 ok (|||0|): no port to be read in it"},
        {"EPSV answered 421", 1, {kit::ExpectLine("EPSV"), kit::Send("421 closing\r\n")},
         [&](int h) {
             FtpConnectionTable[h].extendedPassive = true;  // as on a session of InetFTPOpen
             return retrieve(h);
         },
         InetErrFtpConnectionLost, "EPSV: 421 closing"},
        {"a refused PORT in a listing", 0, typeA + Steps{kit::ExpectLineStart("PORT "), kit::Send("500 no\r\n")},
         list, InetErrFtpCommandFailed, "PORT 127,0,0,1,"},
        {"a refused NLST", 1,
         typeA + Steps{kit::ExpectLine("PASV"), kit::Send("227 ok ({pasv})\r\n"), kit::AcceptData(),
                       kit::ExpectLine("NLST -aF"), kit::Send("500 no options\r\n"), kit::ExpectLine("PASV"),
                       kit::Send("227 ok ({pasv})\r\n"), kit::AcceptData(), kit::ExpectLine("NLST"),
                       kit::Send("450 busy\r\n")},
         list, InetErrFtpFile, "NLST: 450 busy"},
        {"the MLSD reply", 1,
         Steps{kit::ExpectLine("FEAT"), kit::Send("211-x\r\n MLSD\r\n211 End\r\n")} + typeA +
             Steps{kit::ExpectLine("PASV"), kit::Send("227 ok ({pasv})\r\n"), kit::AcceptData(),
                   kit::ExpectLine("MLSD"), kit::Send("550 no such folder\r\n")},
         entries, InetErrFtpFile, "MLSD: 550 no such folder"},
        {"the final reply", 1, Start(true, "TYPE I", "RETR f") + Steps{kit::DataClose(), kit::Send("451 disk\r\n")},
         retrieve, InetErrFtpServer, "RETR f: 451 disk"},
        {"the data connection reset", 1, Start(true, "TYPE I", "RETR f") + Steps{kit::DataReset(), kit::Pause(600ms)},
         retrieve, kit::UnderWine() ? InetErrTimeout : InetErrSocket,
         kit::UnderWine() ? "RETR f: no reply within 500 ms" : "RETR f: a connection broke"},
        {"a 425 after the 150 (passive)", 1,
         OpenData(true) + AcceptedThen({kit::Send("425 cannot open\r\n"), kit::Pause(600ms)})(true), retrieve,
         InetErrSocket, "RETR f: 425 cannot open"},
        {"a 425 after the 150 (active)", 0,
         OpenData(false) + AcceptedThen({kit::Send("425 cannot open\r\n"), kit::Pause(600ms)})(false), retrieve,
         InetErrSocket, "RETR f: 425 cannot open"},
        {"nobody connected in active mode", 0, Start(false, "TYPE I", "RETR f") + Steps{kit::Pause(600ms)}, retrieve,
         InetErrTimeout, "RETR f: the time-out ran out"},
        {"STOR of a missing local file", 1, {}, [&](int h) { return InetFTPSendFile(h, missing.c_str(), "f", 2); },
         InetErrInvalidParameter, missing + ": no such local file"},
        {"a free handle", 1, {}, [](int h) { return InetFTPDelete((h + 1) % kFtpSlotCount, "x"); },
         InetErrInvalidFtpHandle, "handle "},
        {"a bad argument", 1, {}, [](int h) { return InetFTPDelete(h, ""); }, InetErrInvalidParameter,
         "InetFTPDelete: an argument is not valid"},
        {"a raw command's password masked", 1, {kit::ExpectLine("PASS hunter2"), kit::Pause(600ms)},
         [](int h) { return InetFTPCommand(h, "PASS hunter2", nullptr, 0, nullptr); }, InetErrTimeout,
         "PASS ****: no reply within 500 ms"},
    };
    for (const auto &c : cases) {
        kit::Server server(AfterLogin(c.script));
        // The 500 ms appear word for word in the expected "no reply within 500 ms" details, and
        // the scripts' 600 ms pauses are longer on purpose. Changing one of these means changing
        // the others.
        ftptest::Session session(server, c.passive, 500);
        ASSERT_GE(session.handle, 0) << c.what;
        // Plants an old text, so a failing call that sets no detail of its own is caught: the
        // stale words would not match the expected start.
        SetErrorDetail("left from before");
        EXPECT_EQ(c.call(session.handle), c.result) << c.what;
        EXPECT_EQ(Detail().rfind(c.detail, 0), 0u) << c.what << ": " << Detail();
        // These scripts have no WaitForClose step, so they can run to their end while the session
        // is still open.
        EXPECT_TRUE(server.Finish()) << c.what;
    }
    kit::RemoveFile(here);
}

// A login whose connection is refused names the host and port.
TEST(FtpDetail, ARefusedConnectionNamesTheHostAndPort) {
    SetErrorDetail("left from before");
    EXPECT_EQ(InetFTPLoginEx("127.0.0.1:1", "u", "p", 2000), InetErrFtpConnect);
    EXPECT_EQ(Detail(), "127.0.0.1 (127.0.0.1) port 1: the connection failed");
}

// A session ended because an owed reply never came says whose reply it was.
TEST(FtpDetail, AnOwedReplyThatNeverCameNamesItsCommand) {
    // The pause has to outlast two waits of up to 400 ms each, the one in the transfer and the one
    // in the next command, so that the final reply is missing because of silence and not because
    // the server closed.
    kit::Server server(AfterLogin(Start(true, "TYPE I", "RETR f") + Steps{kit::DataReset(), kit::Pause(1500ms)}));
    ftptest::Session session(server, 1, 400);
    ASSERT_GE(session.handle, 0);
    std::string path = ftptest::LocalFile("owed.bin");
    // Any failure will do here: how a reset shows itself depends on the platform, as a broken
    // connection or, under Wine, as a time-out.
    EXPECT_LT(InetFTPRetrieveFile(session.handle, path.c_str(), "f", 2), 0);
    EXPECT_EQ(InetFTPDelete(session.handle, "x"), InetErrFtpConnectionLost);
    EXPECT_EQ(Detail(), "the reply to RETR f never came (none within 400 ms); the session ended");
    EXPECT_EQ(InetFTPDelete(session.handle, "x"), InetErrInvalidFtpHandle);
    EXPECT_EQ(Detail().rfind("handle ", 0), 0u) << Detail();
    kit::RemoveFile(path);
}

// The one-call transfers log in with the default time-out, in the default (active) mode.
Steps AutoLogin(Steps rest) { return AfterLogin(rest + Steps{kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n"), kit::WaitForClose()}); }

// The one-call transfer's close keeps the reason of the step that failed.
TEST(FtpAutoTransfer, AFailedStepKeepsItsDetailAcrossTheClose) {
    // The minus sign before the key deletes it in the registry file format, so settings left by an
    // earlier test cannot change the defaults that the one-call transfers use.
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Brevault]\n"));
    kit::Server server(AutoLogin({kit::ExpectLineStart("PORT "), kit::Send("200 ok\r\n"), kit::ExpectLine("TYPE I"),
                                  kit::Send("200 binary\r\n"), kit::ExpectLine("RETR f"),
                                  kit::Send("550 Failed to open file.\r\n")}));
    std::string local = ftptest::LocalFile("auto-missing.bin");
    const std::string host = ftptest::HostOf(server);
    EXPECT_EQ(InetFTPAutoRetrieve(host.c_str(), ftptest::kUser, ftptest::kPassword, local.c_str(), "f", 2),
              InetErrFtpFile);
    // The whole text is compared. The script still expects QUIT and answers 221, so the close did
    // take place after the 550 and must not have replaced the reason.
    EXPECT_EQ(Detail(), "RETR f: 550 Failed to open file.");
    EXPECT_TRUE(server.Finish());
    EXPECT_FALSE(ftptest::FileExists(local));
}

TEST(FtpAutoTransfer, SendSplitsTheRemotePathAtItsLastBackslash) {
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Brevault]\n"));
    const std::string content = "auto content";
    std::string local = ftptest::LocalFile("auto.bin", &content);
    // A directory far longer than any fixed line buffer goes out whole.
    const std::string deep(700, 'd');
    const std::string deepPath = deep + "\\deep.bin";
    // The server's side of one upload in active mode. The name is the part after the split, so a
    // path split at the wrong place fails at the STOR line.
    const auto stored = [](const char *name) {
        return Start(false, "TYPE I", std::string("STOR ") + name) + Steps{kit::DataReadToEnd(), kit::Send("226 ok\r\n")};
    };
    // "dir1\dir2\data.bin" becomes CWD dir1\dir2 and STOR data.bin, with one CWD for the whole
    // folder part. A path that ends in a backslash still sends CWD before its empty name is
    // refused, while one that begins with a backslash has an empty folder and is refused before
    // any command after the login.
    const struct {
        const char *what;
        const char *remote;
        Steps steps;
        int result;
    } cases[] = {
        {"two folders", "dir1\\dir2\\data.bin",
         Steps{kit::ExpectLine("CWD dir1\\dir2"), kit::Send("250 ok\r\n")} + stored("data.bin"), InetSuccess},
        {"no folder", "data.bin", stored("data.bin"), InetSuccess},
        {"a 700-byte folder", deepPath.c_str(),
         Steps{kit::ExpectLine("CWD " + deep), kit::Send("250 ok\r\n")} + stored("deep.bin"), InetSuccess},
        {"slashes stay in the name", "a/b.bin", stored("a/b.bin"), InetSuccess},
        {"ends in a backslash", "dir\\", {kit::ExpectLine("CWD dir"), kit::Send("250 ok\r\n")}, InetErrInvalidParameter},
        {"begins with a backslash", "\\data.bin", {}, InetErrInvalidParameter},
        {"the folder is refused", "nope\\data.bin", {kit::ExpectLine("CWD nope"), kit::Send("550 no\r\n")}, InetErrFtpFile},
    };
    for (const auto &c : cases) {
        // AutoLogin ends each script with QUIT, so the failing cases too must log out before they
        // return.
        kit::Server server(AutoLogin(c.steps));
        const std::string host = ftptest::HostOf(server);
        EXPECT_EQ(InetFTPAutoSend(host.c_str(), ftptest::kUser, ftptest::kPassword, local.c_str(), c.remote, 2), c.result)
            << c.what;
        EXPECT_EQ(host, ftptest::HostOf(server)) << c.what << ": the host is only read";
        EXPECT_TRUE(server.Finish()) << c.what;
        // The caller never sees the handle of a one-call transfer, so a slot left in use here
        // could not be freed by anyone.
        EXPECT_EQ(ftptest::SessionsInUse(), 0) << c.what;
    }
    kit::RemoveFile(local);
}

TEST(FtpAutoTransfer, RetrieveSendsTheWholeNameAndUsesTheDefaultTimeOut) {
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Brevault]\n"));
    std::string local = ftptest::LocalFile("auto-retrieved.bin");
    // Written by the watch thread and read after its join. Zero means that no session has been
    // seen yet, which is also what FirstSessionTimeout returns when none is in use.
    int timeoutSeen = 0;
    // The server holds back its answer to PORT for a moment, so that the watch sees the session.
    kit::Server server(AutoLogin(Steps{kit::Pause(300ms)} + Start(false, "TYPE A", "RETR dir\\file.txt") +
                                 Steps{kit::DataSend("a\r\nb\r\n"), kit::DataClose(), kit::Send("226 ok\r\n")}));
    std::string host = ftptest::HostOf(server);
    // The session exists only while the call below is running, so its time-out must be read from
    // another thread. It polls for about a second at most, in steps of 5 ms; the script's 300 ms
    // pause leaves room for many looks.
    std::thread watch([&] {
        for (int i = 0; i < 200 && !timeoutSeen; ++i) {
            timeoutSeen = ftptest::FirstSessionTimeout();
            std::this_thread::sleep_for(5ms);
        }
    });
    // Unlike a send, a retrieve does not split the path: the backslash goes out inside the RETR
    // line and no CWD is expected.
    EXPECT_EQ(InetFTPAutoRetrieve(host.data(), ftptest::kUser, ftptest::kPassword, local.c_str(), "dir\\file.txt", 1),
              InetSuccess);
    watch.join();
    EXPECT_TRUE(server.Finish());
    std::string got;
    EXPECT_TRUE(kit::ReadFile(local, &got));
    EXPECT_EQ(got, "a\r\nb\r\n");
    // 180000 ms are three minutes, the default when no setting overrides it; the key was removed
    // at the start of this test for that reason.
    EXPECT_EQ(timeoutSeen, 180000);
    kit::RemoveFile(local);

    char bad[] = "127.0.0.1";
    EXPECT_EQ(InetFTPAutoRetrieve(bad, "u", "p", local.c_str(), "f", 5), InetErrInvalidParameter);
    EXPECT_EQ(InetFTPAutoSend(bad, nullptr, "p", local.c_str(), "f", 2), InetErrInvalidParameter);
    // A greeting of 530 in place of 220 fails the login as a failed command, and the one-call
    // transfer hands that code on.
    kit::Server refused({kit::Send("530 go away\r\n")});
    std::string refusedHost = ftptest::HostOf(refused);
    EXPECT_EQ(InetFTPAutoRetrieve(refusedHost.data(), "u", "p", local.c_str(), "f", 2), InetErrFtpCommandFailed);
}

// Double-byte remote paths (the "dbcs" test run sets up the code page 932).
class FtpDbcs : public ::testing::Test {
protected:
    void SetUp() override {
        // Checks that the variable is set, not what it holds. GTEST_SKIP returns from SetUp, and
        // the test body is then not run, so the byte pairs below are not tried under a code page
        // where they mean something else.
        if (!std::getenv("INETCALL_EXPECT_ACP")) GTEST_SKIP() << "runs with a double-byte code page (the dbcs test)";
        ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Brevault]\n"));
    }
};

// A lead byte just before the closing mark or the line's end is no character with it: neither a
// quote nor a CR is ever a trail byte, so the name still ends there, the lead byte a character alone.
TEST_F(FtpDbcs, GetDirEndsTheNameAtTheMarkAfterALeadByte) {
    // In the first reply 0x95 0x5C is one character and stays whole in front of the closing mark.
    // In the second the lead byte stands right before the mark, and in the third before the CR
    // with no closing mark at all; both give "/d" and the lone byte.
    const struct {
        const char *reply, *directory;
    } cases[] = {
        {"257 \"/\x95\x5c\" is current\r\n", "/\x95\x5c"},
        {"257 \"/d\x95\" is current\r\n", "/d\x95"},
        {"257 \"/d\x95\r\n", "/d\x95"},
    };
    for (const auto &c : cases) {
        kit::Server server(ftptest::AfterLogin({kit::ExpectLine("PWD"), kit::Send(c.reply), kit::WaitForClose()}));
        ftptest::Session session(server);
        ASSERT_GE(session.handle, 0) << c.reply;
        // Filled beforehand, so a call that reports success without writing the name would be
        // caught; in the failing case below the same text shows that the buffer was left alone.
        char buffer[64] = "untouched";
        EXPECT_EQ(InetFTPGetDir(session.handle, buffer, sizeof buffer), InetSuccess) << c.reply;
        EXPECT_STREQ(buffer, c.directory) << c.reply;
    }
    // A name that is one lead byte alone is no name.
    kit::Server server(ftptest::AfterLogin({kit::ExpectLine("PWD"), kit::Send("257 \"\x95\"\r\n"), kit::WaitForClose()}));
    ftptest::Session session(server);
    ASSERT_GE(session.handle, 0);
    char buffer[64] = "untouched";
    // The reply code is 257, yet the call has to fail, because a caller could not use half a
    // character as a folder name.
    EXPECT_EQ(InetFTPGetDir(session.handle, buffer, sizeof buffer), InetErrSocket);
    EXPECT_STREQ(buffer, "untouched");
}

TEST_F(FtpDbcs, AutoSendNeverSplitsAtATrailByte) {
    // 0x95 0x5C is one character whose trail byte has the value of a backslash.
    const std::string content = "dbcs";
    std::string local = ftptest::LocalFile("dbcs.bin", &content);
    // A split that went byte by byte would find its last 0x5C inside the character and send CWD
    // with "dir\" and the lone 0x95, then STOR .bin. The script accepts the split before the
    // character, with both of its bytes in the STOR line.
    kit::Server server(AutoLogin(Steps{kit::ExpectLine("CWD dir"), kit::Send("250 ok\r\n")} +
                                 Start(false, "TYPE I", "STOR \x95\x5c.bin") +
                                 Steps{kit::DataReadToEnd(), kit::Send("226 ok\r\n")}));
    std::string host = ftptest::HostOf(server);
    EXPECT_EQ(InetFTPAutoSend(host.data(), ftptest::kUser, ftptest::kPassword, local.c_str(), "dir\\\x95\x5c.bin", 2),
              InetSuccess);
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(server.DataReceived(), content);
    kit::RemoveFile(local);
}

}  // namespace
