// Uploads against the real server (tests/servers/ftp.sh), checked byte for byte against the file
// that the server wrote: sizes around the send slice, a continued upload, a local file that grows
// or shrinks while it is sent, the progress calls on the way and a stop part-way. A plain upload
// goes through TransmitFile where the platform says it is the faster way (TransmitFileIsFaster),
// else through the library's buffer, as today on both targets. Skipped when INETCALL_FTP_HOST is
// not set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ftp/transfer.h"
#include "ftp_support.h"
#include "net/wsock.h"
#include "support.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kSlice = 4 * kMiB;  // the library's TransmitFile slice

class FtpUploadReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("INETCALL_FTP_HOST").empty()) GTEST_SKIP() << "INETCALL_FTP_HOST is not set (tests/servers/run.sh sets it)";
        home_ = Env("INETCALL_FTP_HOME");
        std::string host = Env("INETCALL_FTP_HOST") + ":" + Env("INETCALL_FTP_PORT");
        handle_ = InetFTPLoginEx(host.c_str(), Env("INETCALL_FTP_USER").c_str(), Env("INETCALL_FTP_PASSWORD").c_str(),
                                 10000);
        ASSERT_GE(handle_, 0);
        ASSERT_EQ(InetFTPSetPassiveMode(handle_, 1), InetSuccess);
    }
    void TearDown() override {
        if (handle_ >= 0) {
            EXPECT_EQ(InetFTPClose(handle_), InetSuccess);
        }
        for (const std::string &name : made_) kit::RemoveFile(OnServer(name));
    }
    std::string OnServer(const std::string &name) const { return kit::NativePath(home_ + "/" + name); }
    std::string Stored(const std::string &name) {
        made_.push_back(name);
        std::string content;
        kit::ReadFile(OnServer(name), &content);
        return content;
    }
    std::string home_;
    int handle_ = -1;
    std::vector<std::string> made_;
};

TEST_F(FtpUploadReal, EverySizeArrivesWholeInBothCalls) {
    const size_t kSizes[] = {0, 1, 100, 64 * 1024 - 1, kSlice - 1, kSlice, kSlice + 1, 2 * kSlice + kMiB + 7};
    for (size_t size : kSizes) {
        const std::string content = ftptest::Pattern(size);
        const std::string local = ftptest::LocalFile("upload-size.bin", &content);
        for (bool ex : {false, true}) {
            const std::string name = "up-" + std::to_string(size) + (ex ? "-ex" : "") + ".bin";
            long long last = -1;
            InetTransfer transfer{sizeof transfer, 0,
                                  [](void *context, long long done, long long) {
                                      *static_cast<long long *>(context) = done;
                                      return 0;
                                  },
                                  &last};
            int result = ex ? InetFTPSendFileEx(handle_, local.c_str(), name.c_str(), 2, &transfer)
                            : InetFTPSendFile(handle_, local.c_str(), name.c_str(), 2);
            EXPECT_EQ(result, InetSuccess) << name;
            const std::string stored = Stored(name);
            EXPECT_EQ(stored.size(), size) << name;
            EXPECT_TRUE(stored == content) << name;
            if (ex) {
                EXPECT_EQ(last, static_cast<long long>(size)) << name;
            }
        }
    }
}

// Offset -1 continues where the server's file ends: the rest goes from the middle of the local file.
TEST_F(FtpUploadReal, AContinuedUploadSendsTheRestFromTheMiddle) {
    const std::string content = ftptest::Pattern(6 * kMiB + 3);
    const std::string local = ftptest::LocalFile("upload-rest.bin", &content);
    for (size_t sent : {size_t(1), kSlice + 5, content.size() - 1}) {
        const std::string name = "up-rest-" + std::to_string(sent) + ".bin";
        // The first part goes up first, so that the server's user owns the file it continues.
        const std::string head = content.substr(0, sent);
        const std::string part = ftptest::LocalFile("upload-part.bin", &head);
        ASSERT_EQ(InetFTPSendFile(handle_, part.c_str(), name.c_str(), 2), InetSuccess) << name;
        InetTransfer transfer{sizeof transfer, -1, nullptr, nullptr};
        EXPECT_EQ(InetFTPSendFileEx(handle_, local.c_str(), name.c_str(), 2, &transfer), InetSuccess) << name;
        EXPECT_TRUE(Stored(name) == content) << name;
    }
}

// The local file changes once the upload is under way (at the first progress call): what the
// server gets is what the file held when each byte was read, up to its end at that time, and the
// last progress call tells that count.
struct Change {
    std::string path;
    long long newSize;  // the file is cut to this size, or grows by this many bytes (< 0)
    std::string grown;
    bool done = false;
    long long last = -1;
};
int ChangeOnce(void *context, long long done, long long) {
    Change &change = *static_cast<Change *>(context);
    change.last = done;
    if (change.done || done == 0) return 0;
    change.done = true;
    if (change.newSize >= 0) {
        std::filesystem::resize_file(change.path, static_cast<uintmax_t>(change.newSize));
    } else {
        std::FILE *file = std::fopen(change.path.c_str(), "ab");
        std::fwrite(change.grown.data(), 1, change.grown.size(), file);
        std::fclose(file);
    }
    return 0;
}

TEST_F(FtpUploadReal, AFileThatGrowsOrShrinksDuringTheUploadArrivesAsItWasRead) {
    const std::string content = ftptest::Pattern(24 * kMiB);
    const std::string more = ftptest::Pattern(3 * kMiB + 11).substr(5);
    {
        const std::string local = ftptest::LocalFile("upload-grows.bin", &content);
        Change grow{local, -1, more};
        InetTransfer transfer{sizeof transfer, 0, ChangeOnce, &grow};
        ASSERT_EQ(InetFTPSendFileEx(handle_, local.c_str(), "up-grows.bin", 2, &transfer), InetSuccess);
        ASSERT_TRUE(grow.done);
        const std::string stored = Stored("up-grows.bin");
        EXPECT_EQ(stored.size(), content.size() + more.size());
        EXPECT_TRUE(stored == content + more);
        EXPECT_EQ(grow.last, static_cast<long long>(stored.size()));
    }
    {
        const std::string local = ftptest::LocalFile("upload-shrinks.bin", &content);
        Change shrink{local, static_cast<long long>(kMiB), ""};
        InetTransfer transfer{sizeof transfer, 0, ChangeOnce, &shrink};
        const int result = InetFTPSendFileEx(handle_, local.c_str(), "up-shrinks.bin", 2, &transfer);
        ASSERT_TRUE(shrink.done);
        const std::string stored = Stored("up-shrinks.bin");
        if (result != InetSuccess) {
            // Sent without a copy (TransmitFile), the file's pages were on their way when it was
            // cut: the server may hold other bytes than the file's, and the upload says so.
            EXPECT_NE(TransmitFileFunction(), nullptr);
            EXPECT_EQ(result, InetErrFtpFile);
            const std::string detail = Detail();
            EXPECT_NE(detail.find("upload-shrinks.bin: the local file was cut to 1048576 bytes"), std::string::npos)
                << detail;
        } else {
            // Read piece by piece into the library's buffer (or cut before more had gone): the
            // server holds what was read.
            EXPECT_LT(stored.size(), content.size());
            EXPECT_GE(stored.size(), kMiB);
            EXPECT_TRUE(stored == content.substr(0, stored.size()));
            EXPECT_EQ(shrink.last, static_cast<long long>(stored.size()));
        }
    }
}

// The first progress calls take longer than the interval between two calls, so that they come
// slice by slice: the counts only grow, stay within the file, and end at its size.
TEST_F(FtpUploadReal, ProgressIsCalledOnTheWayAndEndsAtTheSize) {
    const std::string content = ftptest::Pattern(24 * kMiB);
    const std::string local = ftptest::LocalFile("upload-progress.bin", &content);
    struct Seen {
        std::vector<long long> done;
        long long total = 0;
    } seen;
    InetTransfer transfer{sizeof transfer, 0,
                          [](void *context, long long done, long long total) {
                              Seen &s = *static_cast<Seen *>(context);
                              s.done.push_back(done);
                              s.total = total;
                              if (s.done.size() <= 4)
                                  std::this_thread::sleep_for(std::chrono::milliseconds(kProgressIntervalMs + 10));
                              return 0;
                          },
                          &seen};
    ASSERT_EQ(InetFTPSendFileEx(handle_, local.c_str(), "up-progress.bin", 2, &transfer), InetSuccess);
    EXPECT_TRUE(Stored("up-progress.bin") == content);
    ASSERT_GE(seen.done.size(), 3u);
    EXPECT_EQ(seen.total, static_cast<long long>(content.size()));
    EXPECT_EQ(seen.done.back(), static_cast<long long>(content.size()));
    for (size_t i = 1; i < seen.done.size(); ++i) EXPECT_LE(seen.done[i - 1], seen.done[i]) << i;
    size_t onTheWay = 0;
    for (long long done : seen.done) onTheWay += done < static_cast<long long>(content.size());
    EXPECT_GE(onTheWay, 2u);
}

// A stop part-way (at the second progress call, one interval after the first): InetErrCancelled,
// the server holds a true prefix no longer than what had moved, and the session goes on at once
// with a whole upload.
TEST_F(FtpUploadReal, AStopPartWayLeavesAPrefixAndTheSessionUsable) {
    const std::string content = ftptest::Pattern(24 * kMiB);
    const std::string local = ftptest::LocalFile("upload-stop.bin", &content);
    struct Stop {
        long long last = 0;
        int calls = 0;
    } stop;
    InetTransfer transfer{sizeof transfer, 0,
                          [](void *context, long long done, long long) {
                              Stop &s = *static_cast<Stop *>(context);
                              s.last = done;
                              if (++s.calls >= 2) return 1;
                              std::this_thread::sleep_for(std::chrono::milliseconds(kProgressIntervalMs + 10));
                              return 0;
                          },
                          &stop};
    EXPECT_EQ(InetFTPSendFileEx(handle_, local.c_str(), "up-stop.bin", 2, &transfer), InetErrCancelled);
    EXPECT_LT(stop.last, static_cast<long long>(content.size()));
    const std::string stored = Stored("up-stop.bin");
    EXPECT_LE(static_cast<long long>(stored.size()), stop.last);
    EXPECT_TRUE(stored == content.substr(0, stored.size()));
    EXPECT_EQ(InetFTPSendFile(handle_, local.c_str(), "up-stop.bin", 2), InetSuccess);
    EXPECT_TRUE(Stored("up-stop.bin") == content);
}

}  // namespace
