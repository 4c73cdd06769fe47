// Continued, sized and cancelled transfers against the real server (tests/servers/ftp.sh) on a
// session of InetFTPOpen: a download cut at half and continued byte for byte, the size of a sparse
// file over 4 GiB, and a cancel part-way with the session usable right after. Skipped when
// INETCALL_FTP_HOST is not set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "ftp_support.h"

namespace {

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

class FtpResumeReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("INETCALL_FTP_HOST").empty()) GTEST_SKIP() << "INETCALL_FTP_HOST is not set (tests/servers/run.sh sets it)";
        home_ = Env("INETCALL_FTP_HOME");
        InetOptions options{};
        options.size = sizeof options;
        options.port = std::atoi(Env("INETCALL_FTP_PORT").c_str());
        options.timeoutMs = 10000;
        handle_ = InetFTPOpen(Env("INETCALL_FTP_HOST").c_str(), Env("INETCALL_FTP_USER").c_str(),
                              Env("INETCALL_FTP_PASSWORD").c_str(), &options);
        ASSERT_GE(handle_, 0);
        ASSERT_EQ(InetFTPSetPassiveMode(handle_, 1), InetSuccess);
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

}  // namespace
