// The scripted server itself, driven by a plain TCP client on the kit's socket layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/server.h"
#include "kit/socket.h"

namespace {

using kit::Socket;
using namespace std::chrono_literals;

// Each test hands kit::Server a list of steps, plays the client by hand over loopback, and then
// asks Finish whether the script ran through. Dial connects to the server's port and Take collects
// what the server sends, either a known number of bytes or everything up to the close. Finish
// comes before the checks of Received, DataReceived and DataPeer, because they describe the
// completed run. Scripts that read to the end or wait for a close need the client to shut down or
// close first, so those calls stand ahead of Finish.
Socket Dial(const kit::Server &server, const std::string &source = "") {
    return Socket::Connect("127.0.0.1", server.Port(), 5s, source);
}

// Reads until `want` bytes arrived (0: until the end of the stream), bounded; counts the reads.
std::string Take(const Socket &socket, size_t want = 0, int *reads = nullptr, bool *ended = nullptr) {
    std::string got;
    char buffer[512];
    // 500 rounds of at most 10 ms each bound the silence at about 5 s. A round that brings data
    // counts as well.
    for (int round = 0; round < 500 && (want == 0 || got.size() < want); ++round) {
        if (socket.WaitReadable(10ms) != 1) continue;
        // Never asks for more than is still wanted, so bytes of a later reply stay in the socket
        // for the next Take.
        long n = socket.Receive(buffer, want == 0 ? sizeof buffer : std::min(sizeof buffer, want - got.size()));
        if (n <= 0) {
            // Only an orderly close (0) sets true; an error sets false. If the loop stops for
            // another reason the flag is not touched, so callers start it at false.
            if (ended) *ended = n == 0;
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
        // Counts only reads that brought data, not the waits in between.
        if (reads) ++*reads;
    }
    return got;
}

TEST(KitServer, PlaysADialogueAndRecordsWhatItReceived) {
    kit::Server server({kit::Send("220 hello\r\n"), kit::ExpectLine("USER anna"), kit::Send("331 more\r\n"),
                        kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n")});
    Socket client = Dial(server);
    ASSERT_TRUE(client.Valid());
    EXPECT_EQ(Take(client, 11), "220 hello\r\n");
    // Two commands in one segment, the second ended by a bare LF.
    ASSERT_TRUE(client.SendAll("USER anna\r\nQUIT\n"));
    bool ended = false;
    // The script has nothing after the 221, so the server closes and this read meets the end of
    // the stream.
    EXPECT_EQ(Take(client, 0, nullptr, &ended), "331 more\r\n221 bye\r\n");
    EXPECT_TRUE(ended);
    EXPECT_TRUE(server.Finish());
    // ExpectLine compares without the line ending, but the record keeps the bytes as they came,
    // bare LF included.
    EXPECT_EQ(server.Received(), "USER anna\r\nQUIT\n");
}

struct FailureCase {
    const char *name;
    std::vector<kit::Step> script;
    const char *clientSends;  // null: the client never connects
    // Shuts down the sending side only, so the client can still read the server's close
    // afterwards.
    bool clientCloses;
    std::vector<std::string> named;  // what the failure message must contain
};

TEST(KitServer, FinishNamesTheFailedStep) {
    // Steps count from 1, so the ExpectLine after a Send is "step 2 of 2". Expect("HELO") looks at
    // four bytes, which is why "EHLO x" is reported as "EHLO".
    std::vector<FailureCase> cases = {
        {"line mismatch", {kit::Send("220\r\n"), kit::ExpectLine("USER anna")}, "USER bob\r\n", false,
         {"step 2 of 2", "ExpectLine(\"USER anna\")", "got \"USER bob\""}},
        {"bytes mismatch", {kit::Expect("HELO")}, "EHLO x\r\n", false, {"Expect(\"HELO\")", "got \"EHLO\""}},
        {"closed early", {kit::ExpectLine("QUIT")}, "QU", true, {"ExpectLine(\"QUIT\")", "closed", "\"QU\""}},
        {"silent client", {kit::Read(3)}, "", false, {"Read(3)", "timed out"}},
        {"nobody connects", {kit::Send("220\r\n")}, nullptr, false, {"no connection"}},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        kit::Options options;
        // The silent client fails only by running into this limit, so it is kept short.
        options.stepLimit = 300ms;
        kit::Server server(c.script, options);
        // Lives outside the if so that the connection is still open after Finish. It stays invalid
        // when nobody connects.
        Socket client;
        // An empty string still connects and sends nothing, unlike null.
        if (c.clientSends) {
            client = Dial(server);
            ASSERT_TRUE(client.Valid());
            ASSERT_TRUE(client.SendAll(c.clientSends));
            if (c.clientCloses) client.ShutdownSend();
        }
        ::testing::AssertionResult result = server.Finish();
        ASSERT_FALSE(result);
        const std::string message = result.message();
        for (const std::string &part : c.named) EXPECT_NE(message.find(part), std::string::npos) << part << " in " << message;
        if (client.Valid()) {
            // A failed script closes the connection rather than leaving the client waiting.
            bool ended = false;
            Take(client, 0, nullptr, &ended);
            EXPECT_TRUE(ended);
        }
    }
}

TEST(KitServer, SplitSendsArriveInSeveralReads) {
    const std::string text = "250-first line\r\n250 last\r\n";
    for (kit::Step step : {kit::SendEachByte(text), kit::SendSplit(text, {3, 10, 16, 20})}) {
        SCOPED_TRACE(step.Describe());
        kit::Server server({step});
        Socket client = Dial(server);
        ASSERT_TRUE(client.Valid());
        int reads = 0;
        EXPECT_EQ(Take(client, 0, &reads), text);
        // TCP may join neighbouring pieces, so the exact number of reads is not fixed; a single
        // read would mean that nothing was split.
        EXPECT_GE(reads, 3);
        EXPECT_TRUE(server.Finish());
    }
}

TEST(KitServer, PassiveDataBothWays) {
    kit::Server server({kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::AcceptData(),
                        kit::DataSend("listing"), kit::DataReadToEnd(), kit::Send("226 {dataport}\r\n")});
    ASSERT_NE(server.DataPort(), 0);
    ASSERT_NE(server.DataPort(), server.Port());
    Socket control = Dial(server);
    ASSERT_TRUE(control.Valid());
    ASSERT_TRUE(control.SendAll("PASV\r\n"));
    // PasvReply includes the CR LF; otherwise the last read on this connection would begin with
    // it.
    std::string reply = Take(control, server.PasvReply().size());
    EXPECT_EQ(reply, server.PasvReply());
    // The port goes out as high and low byte: 50000 would be 195,80, as 195 * 256 + 80 = 50000.
    std::string expected = "127,0,0,1," + std::to_string(server.DataPort() / 256) + "," +
                           std::to_string(server.DataPort() % 256) + ")";
    EXPECT_NE(reply.find(expected), std::string::npos) << reply;

    Socket data = Socket::Connect("127.0.0.1", server.DataPort(), 5s, "127.0.0.3");
    ASSERT_TRUE(data.Valid());
    // Asks for exactly 7 bytes, because the server keeps the connection open for the upload and no
    // end would come yet.
    EXPECT_EQ(Take(data, 7), "listing");
    ASSERT_TRUE(data.SendAll("upload"));
    // DataReadToEnd finishes on this half close, while the client can still read.
    data.ShutdownSend();
    bool ended = false;
    EXPECT_EQ(Take(data, 0, nullptr, &ended), "");
    EXPECT_TRUE(ended);
    EXPECT_EQ(Take(control), "226 " + std::to_string(server.DataPort()) + "\r\n");
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(server.DataReceived(), "upload");
    EXPECT_EQ(server.DataPeer(), "127.0.0.3");
}

TEST(KitServer, ActiveDataConnectsFromTheDataSource) {
    Socket listener = Socket::Listen("127.0.0.1", 0);
    ASSERT_TRUE(listener.Valid());
    uint16_t port = listener.LocalPort();
    const std::vector<std::string> commands = {
        "PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256),
        "EPRT |1|127.0.0.1|" + std::to_string(port) + "|",
    };
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        kit::Options options;
        options.dataSource = "127.0.0.2";
        // A stale target first: the server must use the last one.
        kit::Server server({kit::ExpectLine("PORT 127,0,0,1,0,1"), kit::ExpectLine(command), kit::Send("200 ok\r\n"),
                            kit::ConnectData(), kit::DataSend("from server"), kit::DataReadToEnd(), kit::Send("226 done\r\n")},
                           options);
        Socket control = Dial(server);
        ASSERT_TRUE(control.Valid());
        // The first PORT names port 0 * 256 + 1 = 1. The 200 comes only after both commands, so
        // the target is settled by then.
        ASSERT_TRUE(control.SendAll("PORT 127,0,0,1,0,1\r\n" + command + "\r\n"));
        EXPECT_EQ(Take(control, 8), "200 ok\r\n");
        ASSERT_EQ(listener.WaitReadable(5s), 1);
        Socket data = listener.Accept();
        ASSERT_TRUE(data.Valid());
        // Seen from the client the peer is the server's dataSource; DataPeer below is the client's
        // listener seen from the server.
        EXPECT_EQ(data.PeerAddress(), "127.0.0.2");
        EXPECT_EQ(Take(data, 11), "from server");
        ASSERT_TRUE(data.SendAll("to server"));
        data.ShutdownSend();
        EXPECT_EQ(Take(control), "226 done\r\n");
        EXPECT_TRUE(server.Finish());
        EXPECT_EQ(server.DataReceived(), "to server");
        EXPECT_EQ(server.DataPeer(), "127.0.0.1");
    }
}

TEST(KitServer, CloseMidLineThenAcceptTheNextConnection) {
    kit::Server server({kit::Send("220 hal"), kit::Close(), kit::AcceptNext(), kit::Send("220 again\r\n"),
                        kit::WaitForClose()});
    Socket first = Dial(server);
    ASSERT_TRUE(first.Valid());
    bool ended = false;
    EXPECT_EQ(Take(first, 0, nullptr, &ended), "220 hal");
    EXPECT_TRUE(ended);

    Socket second = Dial(server);
    ASSERT_TRUE(second.Valid());
    EXPECT_EQ(Take(second, 11), "220 again\r\n");
    // WaitForClose holds the connection open without sending.
    EXPECT_EQ(second.WaitReadable(100ms), 0);
    // Must come before Finish, since the script's last step waits for it.
    second.Close();
    EXPECT_TRUE(server.Finish());
}

}  // namespace
