// Continued, sized and cancelled transfers against the real server (tests/servers/ftp.sh) on a
// session of InetFTPOpen: a download continued from half a local file, one cut by the server in the
// middle and then continued, byte for byte, the size of a sparse file over 4 GiB, and a cancel
// part-way with the session usable right after. Skipped when INETCALL_FTP_HOST is not set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "ftp_support.h"
#include "support.h"

namespace {

class FtpResumeReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("INETCALL_FTP_HOST").empty()) GTEST_SKIP() << "INETCALL_FTP_HOST is not set (tests/servers/run.sh sets it)";
        home_ = Env("INETCALL_FTP_HOME");
        handle_ = Open(Env("INETCALL_FTP_PORT"));
        ASSERT_GE(handle_, 0);
    }
    // A passive session of InetFTPOpen with the instance on port.
    static int Open(const std::string &port) {
        InetOptions options{};
        options.size = sizeof options;
        options.port = std::atoi(port.c_str());
        options.timeoutMs = 10000;
        int handle = InetFTPOpen(Env("INETCALL_FTP_HOST").c_str(), Env("INETCALL_FTP_USER").c_str(),
                                 Env("INETCALL_FTP_PASSWORD").c_str(), &options);
        if (handle >= 0) {
            EXPECT_EQ(InetFTPSetPassiveMode(handle, 1), InetSuccess);
        }
        return handle;
    }
    void TearDown() override {
        if (handle_ >= 0) {
            EXPECT_EQ(InetFTPClose(handle_), InetSuccess);
        }
    }
    std::string OnServer(const std::string &name) const { return kit::NativePath(home_ + "/" + name); }
    void PutOnServer(const std::string &name, const std::string &content) const {
        std::FILE *file = std::fopen(OnServer(name).c_str(), "wb");
        ASSERT_NE(file, nullptr) << name;
        ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
        std::fclose(file);
    }

    std::string home_;
    int handle_ = -1;
};

TEST_F(FtpResumeReal, ADownloadCutAtHalfIsContinuedByteForByte) {
    const std::string content = ftptest::Pattern(20 * 1024 * 1024 + 5);
    PutOnServer("resume.bin", content);
    const std::string half = content.substr(0, content.size() / 2);
    std::string local = ftptest::LocalFile("resume-local.bin", &half);
    InetTransfer transfer{};
    transfer.size = sizeof transfer;
    transfer.offset = -1;
    EXPECT_EQ(InetFTPRetrieveFileEx(handle_, local.c_str(), "resume.bin", 2, &transfer), InetSuccess);
    std::string got;
    ASSERT_TRUE(kit::ReadFile(local, &got));
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
    kit::RemoveFile(OnServer("resume.bin"));
}

// The remote size bounds a continued download: a longer local file is cut to it, an offset past it
// fails with the local file untouched, and the last progress call reaches the total.
TEST_F(FtpResumeReal, AContinuedDownloadEndsWhereTheRemoteFileEnds) {
    const std::string content = ftptest::Pattern(300000);
    PutOnServer("bounded.bin", content);
    const struct {
        const char *what;
        long long offset;
        std::string local;
        int result;
        std::string after;
    } cases[] = {
        {"100 bytes longer, continued", -1, content + std::string(100, 'x'), InetSuccess, content},
        {"an offset 200 past the end", 300200, content + std::string(200, 'x'), InetErrFtpFile,
         content + std::string(200, 'x')},
        {"as long, continued", -1, content, InetSuccess, content},
        {"half, continued", -1, content.substr(0, 150000), InetSuccess, content},
    };
    for (const auto &c : cases) {
        std::string local = ftptest::LocalFile("bounded-local.bin", &c.local);
        struct Last {
            long long done = -1, total = -1;
        } last;
        InetTransfer transfer{};
        transfer.size = sizeof transfer;
        transfer.offset = c.offset;
        transfer.progress = [](void *context, long long done, long long total) {
            *static_cast<Last *>(context) = {done, total};
            return 0;
        };
        transfer.progressContext = &last;
        EXPECT_EQ(InetFTPRetrieveFileEx(handle_, local.c_str(), "bounded.bin", 2, &transfer), c.result) << c.what;
        if (c.result == InetSuccess) {
            EXPECT_EQ(last.done, 300000) << c.what;
            EXPECT_EQ(last.total, 300000) << c.what;
        }
        std::string got;
        ASSERT_TRUE(kit::ReadFile(local, &got)) << c.what;
        EXPECT_TRUE(got == c.after) << c.what << ": " << got.size() << " bytes";
        kit::RemoveFile(local);
    }
    // A new download into the null device, and a continued one of a file the server does not have.
    EXPECT_EQ(InetFTPRetrieveFile(handle_, kit::NullDevice(), "bounded.bin", 2), InetSuccess) << Detail();
    std::string missing = ftptest::LocalFile("missing-local.bin");
    InetTransfer transfer{};
    transfer.size = sizeof transfer;
    transfer.offset = -1;
    EXPECT_EQ(InetFTPRetrieveFileEx(handle_, missing.c_str(), "no-such-file.bin", 2, &transfer), InetErrFtpFile);
    EXPECT_FALSE(ftptest::FileExists(missing));
    kit::RemoveFile(OnServer("bounded.bin"));
}

// Holds the transfer for three seconds at its first call, with only the first piece written.
int StallOnce(void *context, long long, long long) {
    bool &stalled = *static_cast<bool *>(context);
    if (!stalled) std::this_thread::sleep_for(std::chrono::seconds(3));
    stalled = true;
    return 0;
}

// The instance on INETCALL_FTP_CUT_PORT ends a session whose data has not moved for a second: the
// server goes away in the middle of the file (what it had sent still arrives, then the end of the
// stream and its 421), and the download continues from what the local file holds.
TEST_F(FtpResumeReal, ADownloadCutByTheServerIsContinuedByteForByte) {
    const std::string cutPort = Env("INETCALL_FTP_CUT_PORT");
    if (cutPort.empty()) GTEST_SKIP() << "INETCALL_FTP_CUT_PORT is not set (tests/servers/ftp.sh sets it)";
    // Larger than what the socket buffers of both sides hold while the transfer stands (up to 32
    // MiB of receive buffer and 4 MiB of send buffer on Linux by default), so that the cut falls
    // inside the file.
    const std::string content = ftptest::Pattern(96 * 1024 * 1024 + 7);
    PutOnServer("cut.bin", content);
    std::string local = ftptest::LocalFile("cut-local.bin");
    const int cut = Open(cutPort);
    ASSERT_GE(cut, 0);
    bool stalled = false;
    InetTransfer transfer{sizeof transfer, 0, StallOnce, &stalled};
    EXPECT_EQ(InetFTPRetrieveFileEx(cut, local.c_str(), "cut.bin", 2, &transfer), InetErrFtpServer);
    EXPECT_TRUE(stalled);
    InetFTPClose(cut);
    std::string part;
    ASSERT_TRUE(kit::ReadFile(local, &part));
    ASSERT_GT(part.size(), 0u);
    ASSERT_LT(part.size(), content.size());
    EXPECT_TRUE(content.compare(0, part.size(), part) == 0);
    // Another session takes up the rest.
    transfer = InetTransfer{sizeof transfer, -1, nullptr, nullptr};
    EXPECT_EQ(InetFTPRetrieveFileEx(handle_, local.c_str(), "cut.bin", 2, &transfer), InetSuccess);
    std::string got;
    ASSERT_TRUE(kit::ReadFile(local, &got));
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
    kit::RemoveFile(OnServer("cut.bin"));
}

TEST_F(FtpResumeReal, TheSizeOfASparseFileOver4GiBIsRight) {
    const unsigned long long size = (5ULL << 30) + 3;
    {
        std::FILE *file = std::fopen(OnServer("sparse.bin").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    std::error_code error;
    std::filesystem::resize_file(OnServer("sparse.bin"), size, error);
    ASSERT_FALSE(error) << error.message();
    long long told = 0;
    EXPECT_EQ(InetFTPGetFileSize(handle_, "sparse.bin", &told), InetSuccess);
    EXPECT_EQ(told, static_cast<long long>(size));
    long long time = 0;
    EXPECT_EQ(InetFTPGetFileTime(handle_, "sparse.bin", &time), InetSuccess);
    EXPECT_GT(time, 1600000000LL);
    kit::RemoveFile(OnServer("sparse.bin"));
}

// Stops once 30% has moved; each call takes a little while, so the calls come piece by piece.
struct StopAt {
    long long last = -1, total = 0;
    int calls = 0;
};
int StopAtThirty(void *context, long long done, long long total) {
    StopAt &stop = *static_cast<StopAt *>(context);
    ++stop.calls;
    stop.last = done;
    stop.total = total;
    if (total > 0 && done * 10 >= total * 3) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    return 0;
}

TEST_F(FtpResumeReal, ACancelAtThirtyPercentLeavesTheSessionUsable) {
    const std::string content = ftptest::Pattern(4 * 1024 * 1024);
    PutOnServer("cancel.bin", content);
    std::string local = ftptest::LocalFile("cancel-local.bin");
    StopAt stop;
    InetTransfer transfer{};
    transfer.size = sizeof transfer;
    transfer.progress = StopAtThirty;
    transfer.progressContext = &stop;
    EXPECT_EQ(InetFTPRetrieveFileEx(handle_, local.c_str(), "cancel.bin", 2, &transfer), InetErrCancelled);
    EXPECT_EQ(stop.total, static_cast<long long>(content.size()));
    EXPECT_GE(stop.last * 10, stop.total * 3);
    EXPECT_LT(stop.last, stop.total);
    // The session is in step: the next calls read their own replies.
    long long size = 0;
    EXPECT_EQ(InetFTPGetFileSize(handle_, "cancel.bin", &size), InetSuccess);
    EXPECT_EQ(size, static_cast<long long>(content.size()));
    EXPECT_EQ(InetFTPRetrieveFileEx(handle_, local.c_str(), "cancel.bin", 2, nullptr), InetSuccess);
    std::string got;
    ASSERT_TRUE(kit::ReadFile(local, &got));
    EXPECT_TRUE(got == content);
    kit::RemoveFile(OnServer("cancel.bin"));
}

// Tells when the first bytes have moved, then holds the transfer until the cancel has been made
// (at most two seconds), so that the cancel surely comes in the middle of the file.
struct Slowed {
    std::atomic<bool> moving{false};
    std::atomic<bool> cancelled{false};
    std::atomic<long long> last{0};
};
int SlowDown(void *context, long long done, long long) {
    Slowed &slowed = *static_cast<Slowed *>(context);
    slowed.last = done;
    if (done > 0) slowed.moving = true;
    for (int i = 0; i < 200 && slowed.moving && !slowed.cancelled; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

// InetFTPCancel from a second thread while the server is in the middle of a download and of an
// upload: the call returns InetErrCancelled soon after (ABOR answered by vsftpd), the part moved
// is a true prefix, and the session reads its own replies right after.
TEST_F(FtpResumeReal, InetFTPCancelFromAnotherThreadMidTransfer) {
    const std::string content = ftptest::Pattern(32 * 1024 * 1024);
    PutOnServer("mid.bin", content);
    std::string local = ftptest::LocalFile("mid-local.bin", &content);
    for (bool upload : {false, true}) {
        const char *what = upload ? "upload" : "download";
        Slowed slowed;
        InetTransfer transfer{sizeof transfer, 0, SlowDown, &slowed};
        std::atomic<int> result{1};
        std::chrono::steady_clock::time_point ended;
        std::thread call([&] {
            result = upload ? InetFTPSendFileEx(handle_, local.c_str(), "up-mid.bin", 2, &transfer)
                            : InetFTPRetrieveFileEx(handle_, local.c_str(), "mid.bin", 2, &transfer);
            ended = std::chrono::steady_clock::now();
        });
        for (int i = 0; i < 400 && !slowed.moving; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(slowed.moving) << what;
        auto at = std::chrono::steady_clock::now();
        EXPECT_EQ(InetFTPCancel(handle_), InetSuccess) << what;
        slowed.cancelled = true;
        call.join();
        EXPECT_EQ(result, InetErrCancelled) << what << ": " << Detail();
        EXPECT_LT(ended - at, std::chrono::milliseconds(2000)) << what;
        EXPECT_LT(slowed.last, static_cast<long long>(content.size())) << what;
        long long size = -1;
        EXPECT_EQ(InetFTPGetFileSize(handle_, "mid.bin", &size), InetSuccess) << what << ": " << Detail();
        EXPECT_EQ(size, static_cast<long long>(content.size())) << what;
        std::string got;
        ASSERT_TRUE(kit::ReadFile(upload ? OnServer("up-mid.bin") : local, &got)) << what;
        EXPECT_LT(got.size(), content.size()) << what;
        EXPECT_TRUE(content.compare(0, got.size(), got) == 0) << what;
        if (!upload) local = ftptest::LocalFile("mid-local.bin", &content);
    }
    kit::RemoveFile(OnServer("mid.bin"));
    kit::RemoveFile(OnServer("up-mid.bin"));
}

}  // namespace
