// Directory listings and raw commands against a real server (tests/servers/ftp.sh): NLST -aF with
// its marks and hidden names, a listing of 10,000 names whole and in order, LIST, NLST and SIZE as
// raw commands, and 100 MB stored from memory and retrieved into memory through the data callback,
// in both modes. Skipped when INETCALL_FTP_HOST is not set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ftp_support.h"
#include "support.h"

namespace {

using Names = std::vector<std::string>;

const char *ModeName(int passive) { return passive ? "passive" : "active"; }

// A folder of the server's home made straight on its disk, removed at the end.
class ServerFolder {
public:
    ServerFolder(const std::string &home, const std::string &name) : path_(kit::NativePath(home + "/" + name)) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // Made by the server through the session, so that its user may write into it.
    ServerFolder(const std::string &home, const std::string &name, int handle)
        : path_(kit::NativePath(home + "/" + name)) {
        std::filesystem::remove_all(path_);
        EXPECT_EQ(InetFTPMakeDir(handle, name.c_str()), InetSuccess) << name;
    }
    ~ServerFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    void Add(const std::string &name, const std::string &content = "") const {
        std::FILE *file = std::fopen((path_ / name).string().c_str(), "wb");
        ASSERT_NE(file, nullptr) << name;
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    void AddFolder(const std::string &name) const { std::filesystem::create_directory(path_ / name); }

private:
    std::filesystem::path path_;
};

class FtpListingReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("INETCALL_FTP_HOST").empty()) GTEST_SKIP() << "INETCALL_FTP_HOST is not set (tests/servers/run.sh sets it)";
        home_ = Env("INETCALL_FTP_HOME");
        std::string host = Env("INETCALL_FTP_HOST") + ":" + Env("INETCALL_FTP_PORT");
        handle_ = InetFTPLoginEx(host.data(), Env("INETCALL_FTP_USER").c_str(), Env("INETCALL_FTP_PASSWORD").c_str(),
                                 10000);
        ASSERT_GE(handle_, 0) << "login to " << host;
    }
    void TearDown() override {
        if (handle_ >= 0) {
            EXPECT_EQ(InetFTPClose(handle_), InetSuccess);
        }
    }

    Names List() const {
        char **list = nullptr;
        int count = -1;
        EXPECT_EQ(InetFTPGetDirList(handle_, &list, &count), InetSuccess);
        return ftptest::TakeNames(list, count);
    }

    std::string home_;
    int handle_ = -1;
};

TEST_F(FtpListingReal, NlstWithOptionsMarksKindsAndShowsHiddenNames) {
    ServerFolder folder(home_, "kinds");
    folder.Add(".hidden");
    folder.Add("plain.txt");
    folder.AddFolder("sub");
    ASSERT_EQ(InetFTPChangeDir(handle_, "kinds"), InetSuccess);
    for (int passive : {1, 0}) {
        ASSERT_EQ(InetFTPSetPassiveMode(handle_, passive), InetSuccess);
        EXPECT_EQ(List(), (Names{"./", "../", ".hidden", "plain.txt", "sub/"})) << ModeName(passive);
    }
    EXPECT_EQ(InetFTPChangeDir(handle_, ".."), InetSuccess);
}

TEST_F(FtpListingReal, TenThousandNamesComeWholeAndInOrder) {
    // The names are folders the server makes (MKD as a raw command), so that the server's own file
    // system calls build the folder, whichever system runs the test.
    ServerFolder folder(home_, "many", handle_);
    ASSERT_EQ(InetFTPChangeDir(handle_, "many"), InetSuccess);
    Names expected{"./", "../"};
    for (int i = 0; i < 10000; ++i) {
        char command[32];
        std::snprintf(command, sizeof command, "MKD name-%05d", i);
        ASSERT_EQ(InetFTPCommand(handle_, command, nullptr, 0, nullptr), 257) << command;
        expected.push_back(std::string(command + 4) + "/");
    }
    for (int passive : {1, 0}) {
        ASSERT_EQ(InetFTPSetPassiveMode(handle_, passive), InetSuccess);
        const Names names = List();
        EXPECT_EQ(names.size(), expected.size()) << ModeName(passive);
        EXPECT_TRUE(names == expected) << ModeName(passive);
    }
    EXPECT_EQ(InetFTPChangeDir(handle_, ".."), InetSuccess);
}

// The data of a raw command moved by the callbacks below.
std::string g_received;
std::string g_toSend;
std::vector<int> g_sendResults;
int g_firstCode;
constexpr size_t kSendPiece = 4 * 1024 * 1024;

int ReceiveAll(int handle, int code) {
    g_firstCode = code;
    g_received.clear();
    if (code != 125 && code != 150) return code;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        long long n = InetFTPReceiveData(handle, buffer.data(), static_cast<long long>(buffer.size()));
        if (n < 0) return static_cast<int>(n);
        if (n == 0) return 0;
        g_received.append(buffer.data(), static_cast<size_t>(n));
    }
}

int SendAllPieces(int handle, int code) {
    g_firstCode = code;
    g_sendResults.clear();
    if (code != 125 && code != 150) return code;
    for (size_t at = 0; at < g_toSend.size(); at += kSendPiece) {
        const size_t size = std::min(kSendPiece, g_toSend.size() - at);
        int sent = InetFTPSendData(handle, g_toSend.data() + at, size);
        g_sendResults.push_back(sent);
        if (sent != static_cast<int>(size)) return sent < 0 ? sent : -100;
    }
    return 0;
}

// The first character (the kind) of the LIST line that ends in " name", or 0.
char KindInListing(const std::string &listing, const std::string &name) {
    size_t start = 0;
    for (size_t end; (end = listing.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = listing.substr(start, end - start);
        if (line.size() > name.size() && line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0)
            return line[0];
    }
    return 0;
}

TEST_F(FtpListingReal, ListNlstAndSizeAsRawCommands) {
    ServerFolder folder(home_, "raw");
    folder.Add("plain.txt", "twelve bytes");
    folder.Add(".hidden");
    folder.AddFolder("sub");
    ASSERT_EQ(InetFTPChangeDir(handle_, "raw"), InetSuccess);
    char reply[256];
    EXPECT_EQ(InetFTPCommand(handle_, "TYPE I", reply, sizeof reply, nullptr), 200);
    EXPECT_EQ(InetFTPCommand(handle_, "SIZE plain.txt", reply, sizeof reply, nullptr), 213);
    EXPECT_STREQ(reply, "213 12\r\n");
    EXPECT_EQ(InetFTPCommand(handle_, "SIZE no-such-file", reply, sizeof reply, nullptr), 550);
    for (int passive : {1, 0}) {
        ASSERT_EQ(InetFTPSetPassiveMode(handle_, passive), InetSuccess);
        EXPECT_EQ(InetFTPCommand(handle_, "NLST", reply, sizeof reply, &ReceiveAll), 226) << ModeName(passive);
        EXPECT_EQ(g_firstCode, 150) << ModeName(passive);
        EXPECT_EQ(g_received, "plain.txt\r\nsub\r\n") << ModeName(passive);
        EXPECT_EQ(InetFTPCommand(handle_, "LIST", reply, sizeof reply, &ReceiveAll), 226) << ModeName(passive);
        EXPECT_EQ(std::string(reply, 4), "150 ") << ModeName(passive);  // the first reply; the final one is not copied
        EXPECT_EQ(KindInListing(g_received, "plain.txt"), '-') << g_received;
        EXPECT_EQ(KindInListing(g_received, "sub"), 'd') << g_received;
        EXPECT_EQ(g_received.find(".hidden"), std::string::npos) << g_received;
        // A refused command still reaches the callback, which ends it with the code.
        EXPECT_EQ(InetFTPCommand(handle_, "RETR no-such-file", nullptr, 0, &ReceiveAll), 550) << ModeName(passive);
    }
    EXPECT_EQ(InetFTPChangeDir(handle_, ".."), InetSuccess);
}

TEST_F(FtpListingReal, HundredMegabytesThroughTheCallbackAreByteExact) {
    g_toSend = ftptest::Pattern(100 * 1000 * 1000);
    ASSERT_EQ(InetFTPCommand(handle_, "TYPE I", nullptr, 0, nullptr), 200);
    for (int passive : {1, 0}) {
        ASSERT_EQ(InetFTPSetPassiveMode(handle_, passive), InetSuccess);
        EXPECT_EQ(InetFTPCommand(handle_, "STOR big.bin", nullptr, 0, &SendAllPieces), 226) << ModeName(passive);
        EXPECT_EQ(g_sendResults.size(), (g_toSend.size() + kSendPiece - 1) / kSendPiece) << ModeName(passive);
        std::string stored;
        EXPECT_TRUE(kit::ReadFile(kit::NativePath(home_ + "/big.bin"), &stored));
        EXPECT_TRUE(stored == g_toSend) << ModeName(passive) << ": the server holds " << stored.size() << " bytes";
        stored.clear();
        stored.shrink_to_fit();
        EXPECT_EQ(InetFTPCommand(handle_, "RETR big.bin", nullptr, 0, &ReceiveAll), 226) << ModeName(passive);
        EXPECT_TRUE(g_received == g_toSend) << ModeName(passive) << ": " << g_received.size() << " bytes back";
        EXPECT_EQ(InetFTPDelete(handle_, "big.bin"), InetSuccess) << ModeName(passive);
    }
    g_received.clear();
    g_received.shrink_to_fit();
    g_toSend.clear();
    g_toSend.shrink_to_fit();
}

}  // namespace
