// Uploads against the real server (tests/servers/ftp.sh), checked byte for byte against the file
// that the server wrote: sizes around the send piece, a continued upload, a local file that grows,
// is cut, is cut and refilled or is overwritten while it is sent, the progress calls on the way and
// a stop part-way. Skipped when INETCALL_FTP_HOST is not set.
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
#include "support.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kPiece = 384 * 1024;  // what the library reads and sends at a time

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
    const size_t kSizes[] = {0, 1, 100, 64 * 1024 - 1, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece, 8 * kMiB + 7};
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
    for (size_t sent : {size_t(1), kPiece, kPiece + 5, content.size() - 1}) {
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

// The local file changes once the upload is under way (at the first progress call, when the
// first `at` bytes have been read and sent): what the server gets is what the file held when each
// byte was read, so those bytes as they were and the rest as the file holds it after the change,
// up to its end; the last progress call tells that count and the upload succeeds.
enum class Edit { Grow, Cut, CutAndRefill, Overwrite };
struct Change {
    std::string path;
    Edit edit;
    std::string other;  // what is appended, refilled or written over the file
    long long at = -1;  // the count at the change
    long long last = -1;
};
void WriteAt(const std::string &path, const char *mode, long long offset, const std::string &bytes) {
    std::FILE *file = std::fopen(path.c_str(), mode);
    ASSERT_NE(file, nullptr) << path;
    if (offset >= 0) std::fseek(file, static_cast<long>(offset), SEEK_SET);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}
int ChangeOnce(void *context, long long done, long long) {
    Change &change = *static_cast<Change *>(context);
    change.last = done;
    if (change.at >= 0 || done == 0) return 0;
    change.at = done;
    switch (change.edit) {
    case Edit::Grow: WriteAt(change.path, "ab", -1, change.other); break;
    case Edit::Cut: std::filesystem::resize_file(change.path, kMiB); break;
    case Edit::CutAndRefill:
        std::filesystem::resize_file(change.path, kMiB);
        WriteAt(change.path, "r+b", kMiB, change.other.substr(kMiB));
        break;
    case Edit::Overwrite: WriteAt(change.path, "r+b", 0, change.other); break;
    }
    return 0;
}

TEST_F(FtpUploadReal, AFileChangedDuringTheUploadArrivesAsItWasRead) {
    const std::string content = ftptest::Pattern(24 * kMiB);
    const std::string other = ftptest::Pattern(24 * kMiB + 11).substr(7);
    const struct {
        const char *name;
        Edit edit;
        std::string other;
    } kCases[] = {
        {"grows", Edit::Grow, other.substr(0, 3 * kMiB + 4)},
        {"cut", Edit::Cut, ""},
        {"cut-refilled", Edit::CutAndRefill, other},
        {"overwritten", Edit::Overwrite, other},
    };
    for (const auto &c : kCases) {
        const std::string name = std::string("up-") + c.name + ".bin";
        const std::string local = ftptest::LocalFile("upload-changes.bin", &content);
        Change change{local, c.edit, c.other};
        InetTransfer transfer{sizeof transfer, 0, ChangeOnce, &change};
        EXPECT_EQ(InetFTPSendFileEx(handle_, local.c_str(), name.c_str(), 2, &transfer), InetSuccess) << name;
        ASSERT_GT(change.at, 0) << name;
        ASSERT_LT(change.at, static_cast<long long>(content.size())) << name;
        std::string now;
        kit::ReadFile(local, &now);
        const size_t at = static_cast<size_t>(change.at);
        const std::string expected = content.substr(0, at) + (now.size() > at ? now.substr(at) : "");
        const std::string stored = Stored(name);
        EXPECT_EQ(stored.size(), expected.size()) << name;
        EXPECT_TRUE(stored == expected) << name;
        EXPECT_EQ(change.last, static_cast<long long>(stored.size())) << name;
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
