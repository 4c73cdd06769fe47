// How an FTPS download's (and a listing's) data stream may end, against the scripted FTPS server
// (tests/servers/ftps_peer.py): half of a 300000-byte file or all of it, then the data connection
// closed without close_notify or with it, then 226; the 150 reply with or without "(300000 bytes)",
// the server with or without SIZE. A stream without close_notify is whole only when its count is
// the size known beforehand. Skipped without the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ftp/facts.h"
#include "ftp_support.h"
#include "kit/socket.h"
#include "support.h"
#include "tls/tls.h"

namespace {

constexpr size_t kFileSize = 300000;

// The server's file: byte i is (7 i + i / 256) mod 256.
std::string FileContent(size_t size) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return content;
}

class FtpsDataEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("INETCALL_FTPS_PEER_HOST").empty()) GTEST_SKIP() << "the FTPS peer is not running (tests/servers/run.sh)";
        if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider";
        host_ = Env("INETCALL_FTPS_PEER_HOST") + ":" + Env("INETCALL_FTPS_PEER_PORT");
        ca_ = Env("INETCALL_TLS_CA");
    }
    void TearDown() override { ftptest::Drop(handle_); }

    // A session whose user name is the server's scenario (ftps_peer.py), in passive mode.
    int Open(const char *scenario) {
        InetOptions options{};
        options.size = sizeof options;
        options.timeoutMs = 10000;
        options.tls = InetTlsExplicit;
        options.caFile = ca_.c_str();
        ftptest::Drop(handle_);
        handle_ = InetFTPOpen(host_.c_str(), scenario, "pw", &options);
        EXPECT_GE(handle_, 0) << scenario << ": " << Detail();
        if (handle_ >= 0) {
            EXPECT_EQ(InetFTPSetPassiveMode(handle_, 1), InetSuccess);
        }
        return handle_;
    }

    std::string host_, ca_;
    int handle_ = -1;
};

int NoProgress(void *, long long, long long) { return 0; }

TEST(FtpParseAnnouncedSize, TheLastFigureOfBytesInParentheses) {
    const struct {
        const char *reply;
        bool found;
        long long size;
    } cases[] = {
        {"150 Opening BINARY mode data connection for file.bin (300000 bytes).\r\n", true, 300000},
        {"150 Opening data connection for f (0 bytes)", true, 0},
        {"125 ok (12 Bytes)", true, 12},
        {"150 Opening BINARY mode data connection for a (5 bytes) (300000 bytes).", true, 300000},
        {"150 for (7 bytes) x (8 apples)", true, 7},
        {"150 Here comes the directory listing.", false, 0},
        {"150 ok (300000 byte)", false, 0},
        {"150 ok (300000bytes)", false, 0},
        {"150 ok ( 300000 bytes)", false, 0},
        {"150 ok (-3 bytes)", false, 0},
        {"150 ok (99999999999999999999 bytes)", false, 0},
        {"150 ok (300000 bytes", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        int64_t size = -7;
        EXPECT_EQ(FtpParseAnnouncedSize(c.reply, &size), c.found) << c.reply;
        if (c.found) {
            EXPECT_EQ(size, c.size) << c.reply;
        }
    }
}

TEST_F(FtpsDataEnd, AStreamWithoutTheTlsCloseIsWholeOnlyAtTheKnownSize) {
    const struct {
        const char *scenario;  // amount, 150's size, SIZE, the data connection's end
        bool progress;         // InetFTPRetrieveFileEx with a progress callback: SIZE asked before
        long long offset;      // InetFTPRetrieveFileEx continuing a local file of this many bytes
        int result;
        size_t bytes;          // what the local file holds
        const char *detail;    // in the error detail; null: none checked
    } cases[] = {
        {"half-announce-size-drop", false, 0, InetErrFtpServer, 150000,
         "without the TLS close after 150000 bytes of 300000"},
        {"half-quiet-size-drop", false, 0, InetErrFtpServer, 150000,
         "without the TLS close after 150000 bytes of 300000"},
        {"half-announce-nosize-drop", false, 0, InetErrFtpServer, 150000,
         "without the TLS close after 150000 bytes of 300000"},
        {"half-quiet-nosize-drop", false, 0, InetErrFtpServer, 150000,
         "without the TLS close after 150000 bytes, and no size"},
        {"half-quiet-size-drop", true, 0, InetErrFtpServer, 150000,
         "without the TLS close after 150000 bytes of 300000"},
        {"whole-quiet-nosize-drop", false, 0, InetErrFtpServer, kFileSize,
         "without the TLS close after 300000 bytes, and no size"},
        {"whole-announce-nosize-drop", false, 0, InetSuccess, kFileSize, nullptr},
        {"whole-quiet-size-drop", false, 0, InetSuccess, kFileSize, nullptr},
        {"whole-announce-size-drop", true, 0, InetSuccess, kFileSize, nullptr},
        // With close_notify the server has said that its data ended there.
        {"whole-quiet-nosize-close", false, 0, InetSuccess, kFileSize, nullptr},
        {"half-quiet-nosize-close", false, 0, InetSuccess, 150000, nullptr},
        // Continued at 100000: the 150 reply's figure (the whole file's) is not taken; SIZE less
        // the offset is.
        {"whole-announce-size-drop", false, 100000, InetSuccess, kFileSize, nullptr},
        {"half-announce-size-drop", false, 100000, InetErrFtpServer, 200000,
         "without the TLS close after 100000 bytes of 200000"},
        {"whole-announce-nosize-drop", false, 100000, InetErrFtpServer, kFileSize,
         "without the TLS close after 200000 bytes, and no size"},
    };
    const std::string content = FileContent(kFileSize);
    for (const auto &c : cases) {
        const std::string what = std::string(c.scenario) + (c.progress ? ", with progress" : "") +
                                 (c.offset ? ", from " + std::to_string(c.offset) : "");
        int handle = Open(c.scenario);
        ASSERT_GE(handle, 0) << what;
        const std::string before = content.substr(0, static_cast<size_t>(c.offset));
        std::string local = ftptest::LocalFile("ftps-data-end.bin", c.offset ? &before : nullptr);
        InetTransfer transfer{};
        transfer.size = sizeof transfer;
        transfer.offset = c.offset;
        if (c.progress) transfer.progress = NoProgress;
        int result = c.progress || c.offset ? InetFTPRetrieveFileEx(handle, local.c_str(), "file.bin", 2, &transfer)
                                            : InetFTPRetrieveFile(handle, local.c_str(), "file.bin", 2);
        EXPECT_EQ(result, c.result) << what << ": " << Detail();
        if (c.detail) {
            EXPECT_NE(Detail().find(c.detail), std::string::npos) << what << ": " << Detail();
        }
        std::string got;
        EXPECT_TRUE(kit::ReadFile(local, &got)) << what;
        EXPECT_EQ(got.size(), c.bytes) << what;
        EXPECT_TRUE(got == content.substr(0, got.size())) << what;
        ftptest::ExpectNoDataConnection(handle, what.c_str());
        // The session goes on: the final reply was read in step.
        EXPECT_EQ(InetFTPCommand(handle, "NOOP", nullptr, 0, nullptr), 502) << what;
        kit::RemoveFile(local);
    }
}

// In ASCII type the server may convert line ends, so neither the 150 reply's figure nor SIZE is the
// stream's size: a count equal to it proves nothing, and without close_notify the download fails.
TEST_F(FtpsDataEnd, AnAsciiStreamWithoutTheTlsCloseIsNeverWhole) {
    for (const char *scenario : {"whole-announce-size-drop", "whole-quiet-size-drop", "whole-quiet-size-close"}) {
        const bool cut = std::string(scenario).find("drop") != std::string::npos;
        int handle = Open(scenario);
        ASSERT_GE(handle, 0) << scenario;
        std::string local = ftptest::LocalFile("ftps-data-end.txt", nullptr);
        EXPECT_EQ(InetFTPRetrieveFile(handle, local.c_str(), "file.bin", 1), cut ? InetErrFtpServer : InetSuccess)
            << scenario << ": " << Detail();
        if (cut) {
            EXPECT_NE(Detail().find("without the TLS close after 300000 bytes, and no size"), std::string::npos)
                << scenario << ": " << Detail();
        }
        EXPECT_EQ(InetFTPCommand(handle, "NOOP", nullptr, 0, nullptr), 502) << scenario;
        kit::RemoveFile(local);
    }
}

// A listing has no size known beforehand: without close_notify it fails, whether it is whole or
// not; with close_notify it is the server's. NLST -aF (InetFTPGetDirList) and LIST
// (InetFTPListEntries, the server lists no MLSD).
TEST_F(FtpsDataEnd, AListingWithoutTheTlsCloseFails) {
    for (const char *scenario : {"half-quiet-size-drop", "whole-quiet-size-drop", "whole-quiet-size-close"}) {
        const bool cut = std::string(scenario).find("drop") != std::string::npos;
        int handle = Open(scenario);
        ASSERT_GE(handle, 0);
        char **list = nullptr;
        int count = -1;
        int result = InetFTPGetDirList(handle, &list, &count);
        EXPECT_EQ(result, cut ? InetErrFtpServer : InetSuccess) << scenario << ": " << Detail();
        if (result == InetSuccess) {
            EXPECT_EQ(ftptest::TakeNames(list, count).size(), 6u) << scenario;
        }
        InetFTPEntry *entries = nullptr;
        result = InetFTPListEntries(handle, nullptr, &entries, &count);
        EXPECT_EQ(result, cut ? InetErrFtpServer : InetSuccess) << scenario << ": " << Detail();
        if (cut) {
            EXPECT_NE(Detail().find("without the TLS close after"), std::string::npos) << Detail();
        }
        if (result == InetSuccess) {
            EXPECT_EQ(count, 6) << scenario;
            InetFreeMemory(entries);
        }
        ftptest::ExpectNoDataConnection(handle, scenario);
    }
}

// The raw command's data: the receive that finds the end without close_notify fails, since no
// size of a caller's command is known.
struct Received {
    std::string data;
    long long last = 1;
};
Received g_received;

int ReceiveAll(int handle, int code) {
    if (code != 150) return code;
    std::vector<char> buffer(65536);
    for (int i = 0; i < 1000; ++i) {
        g_received.last = InetFTPReceiveData(handle, buffer.data(), static_cast<long long>(buffer.size()));
        if (g_received.last <= 0) break;
        g_received.data.append(buffer.data(), static_cast<size_t>(g_received.last));
    }
    return g_received.last < 0 ? static_cast<int>(g_received.last) : 0;
}

TEST_F(FtpsDataEnd, TheRawCommandsReceiveFailsAtAnEndWithoutTheTlsClose) {
    for (const char *scenario : {"whole-announce-size-drop", "whole-announce-size-close"}) {
        const bool cut = std::string(scenario).find("drop") != std::string::npos;
        int handle = Open(scenario);
        ASSERT_GE(handle, 0);
        g_received = Received{};
        int result = InetFTPCommand(handle, "RETR file.bin", nullptr, 0, ReceiveAll);
        EXPECT_EQ(g_received.data.size(), kFileSize) << scenario;
        if (cut) {
            EXPECT_EQ(result, InetErrFtpServer) << scenario;
            EXPECT_EQ(g_received.last, InetErrFtpServer) << scenario;
            EXPECT_NE(Detail().find("without the TLS close after 300000 bytes"), std::string::npos) << Detail();
        } else {
            EXPECT_EQ(result, 226) << scenario << ": " << Detail();
            EXPECT_EQ(g_received.last, 0) << scenario;
        }
    }
}

}  // namespace
