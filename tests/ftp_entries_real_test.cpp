// Folder entries against real servers: MLSD of pure-ftpd (tests/servers/mlsd.sh) and LIST of vsftpd
// (tests/servers/ftp.sh, plain and FTPS) on the same folder, in both modes, with a folder, a link,
// a name with a space and a file over 4 GiB. Skipped when the servers' settings are not set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "ftp_support.h"
#include "support.h"

namespace {

struct Entry {
    int kind;
    int mode;
    long long size;
    long long modified;
    bool operator==(const Entry &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Entry &e) {
    return out << "{kind " << e.kind << ", mode 0" << std::oct << e.mode << std::dec << ", size " << e.size
               << ", time " << e.modified << "}";
}
using Entries = std::map<std::string, Entry>;

constexpr int F = InetFtpEntryFile, D = InetFtpEntryFolder, L = InetFtpEntryLink;
constexpr long long k5GiB = 5LL << 30;
// The times the server script gives the folder's files (UTC).
constexpr long long kAtxt = 1583298367;   // 2020-03-04 05:06:07
constexpr long long kOld = 1575072000;    // 2019-11-30 00:00:00
constexpr long long kSpace = 1625400300;  // 2021-07-04 12:05:00

Entries List(int handle, const char *path) {
    InetFTPEntry *entries = nullptr;
    int count = -1;
    Entries out;
    EXPECT_EQ(InetFTPListEntries(handle, path, &entries, &count), InetSuccess) << (path ? path : "(here)");
    for (int i = 0; i < count; ++i)
        out[entries[i].name] = {entries[i].kind, entries[i].mode, entries[i].size, entries[i].modified};
    InetFreeMemory(entries);
    return out;
}

int LogIn(const char *prefix) {
    const std::string p = prefix;
    std::string host = Env((p + "_HOST").c_str()) + ":" + Env((p + "_PORT").c_str());
    return InetFTPLoginEx(host.data(), Env((p + "_USER").c_str()).c_str(), Env((p + "_PASSWORD").c_str()).c_str(),
                          10000);
}

class FtpEntriesReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("INETCALL_MLSD_HOST").empty()) GTEST_SKIP() << "INETCALL_MLSD_HOST is not set (tests/servers/run.sh)";
        folder_ = Env("INETCALL_MLSD_HOME") + "/entries";
    }
    std::string folder_;
};

TEST_F(FtpEntriesReal, MlsdGivesEveryFactAsTheServerTellsIt) {
    int handle = LogIn("INETCALL_MLSD");
    ASSERT_GE(handle, 0);
    for (int passive : {1, 0}) {
        ASSERT_EQ(InetFTPSetPassiveMode(handle, passive), InetSuccess);
        Entries entries = List(handle, "entries");
        ASSERT_EQ(entries.size(), 6u) << "passive " << passive;
        EXPECT_EQ(entries["a.txt"], (Entry{F, 0640, 3, kAtxt}));
        // A folder's size is no size of its contents: MLSD names none.
        EXPECT_EQ(entries["sub"], (Entry{D, 0750, -1, kOld}));
        EXPECT_EQ(entries["link"], (Entry{L, 0777, 5, kOld}));  // the link itself: "a.txt" is 5 bytes
        EXPECT_EQ(entries["with space.txt"], (Entry{F, 0600, 0, kSpace}));
        EXPECT_EQ(entries["big.bin"], (Entry{F, 0644, k5GiB, kOld}));
        EXPECT_EQ(entries["recent.txt"].kind, F);
        EXPECT_EQ(entries["recent.txt"].size, 1);
        EXPECT_GT(entries["recent.txt"].modified, kSpace);
    }
    // The current folder, and one that is not there.
    EXPECT_EQ(InetFTPChangeDir(handle, "entries"), InetSuccess);
    EXPECT_EQ(List(handle, nullptr).size(), 6u);
    InetFTPEntry *entries = nullptr;
    int count = -1;
    EXPECT_EQ(InetFTPListEntries(handle, "/no/such/folder", &entries, &count), InetErrFtpFile);
    EXPECT_EQ(count, -1);
    char dir[256] = "";
    EXPECT_EQ(InetFTPGetDir(handle, dir, sizeof dir), InetSuccess);  // the session goes on
    EXPECT_STREQ(dir, "/entries");
    EXPECT_EQ(InetFTPClose(handle), InetSuccess);
}

// vsftpd has no MLSD: its LIST of the same folder gives the same entries, its times to the day (a
// year shown) or to the minute (a time shown); a folder's size is the one ls shows.
void ExpectSameAsMlsd(const Entries &list, const Entries &mlsd) {
    ASSERT_EQ(list.size(), mlsd.size());
    for (const auto &[name, want] : mlsd) {
        auto found = list.find(name);
        ASSERT_NE(found, list.end()) << name;
        const Entry &got = found->second;
        EXPECT_EQ(got.kind, want.kind) << name;
        EXPECT_EQ(got.mode, want.mode) << name;
        if (want.kind != D) {
            EXPECT_EQ(got.size, want.size) << name;
        } else {
            EXPECT_GE(got.size, 0) << name;
        }
        if (name == "recent.txt") {
            EXPECT_EQ(got.modified, want.modified - want.modified % 60) << name;
        } else {
            EXPECT_EQ(got.modified, want.modified - want.modified % 86400) << name;
        }
    }
}

class FtpEntriesBothReal : public FtpEntriesReal {
protected:
    void SetUp() override {
        FtpEntriesReal::SetUp();
        if (IsSkipped()) return;
        if (Env("INETCALL_FTP_HOST").empty()) GTEST_SKIP() << "INETCALL_FTP_HOST is not set (tests/servers/run.sh)";
        int handle = LogIn("INETCALL_MLSD");
        ASSERT_GE(handle, 0);
        mlsd_ = List(handle, "entries");
        EXPECT_EQ(InetFTPClose(handle), InetSuccess);
        ASSERT_EQ(mlsd_.size(), 6u);
    }
    Entries mlsd_;
};

TEST_F(FtpEntriesBothReal, VsftpdListOfTheSameFolderInBothModes) {
    int handle = LogIn("INETCALL_FTP");
    ASSERT_GE(handle, 0);
    for (int passive : {1, 0}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ASSERT_EQ(InetFTPSetPassiveMode(handle, passive), InetSuccess);
        ExpectSameAsMlsd(List(handle, folder_.c_str()), mlsd_);
    }
    EXPECT_EQ(InetFTPClose(handle), InetSuccess);
}

// A named folder that does not exist is a file error on both servers (vsftpd answers its LIST
// with no data and 226); an empty one is an empty success; the current folder stays.
TEST_F(FtpEntriesBothReal, AMissingFolderIsAFileErrorAndAnEmptyOneHasNoEntries) {
    std::filesystem::create_directories(kit::NativePath(Env("INETCALL_FTP_HOME") + "/empty-folder"));
    std::filesystem::create_directories(kit::NativePath(Env("INETCALL_MLSD_HOME") + "/empty-folder"));
    for (const char *server : {"INETCALL_FTP", "INETCALL_MLSD"}) {
        SCOPED_TRACE(server);
        int handle = LogIn(server);
        ASSERT_GE(handle, 0);
        char before[1024] = "", after[1024] = "";
        ASSERT_EQ(InetFTPGetDir(handle, before, sizeof before), InetSuccess);
        InetFTPEntry *entries = nullptr;
        int count = -1;
        EXPECT_EQ(InetFTPListEntries(handle, "no-such-folder", &entries, &count), InetErrFtpFile);
        EXPECT_NE(Detail().find("no-such-folder"), std::string::npos) << Detail();
        EXPECT_EQ(count, -1);
        EXPECT_EQ(InetFTPListEntries(handle, "empty-folder", &entries, &count), InetSuccess) << Detail();
        EXPECT_EQ(count, 0);
        EXPECT_EQ(entries, nullptr);
        ASSERT_EQ(InetFTPGetDir(handle, after, sizeof after), InetSuccess);
        EXPECT_STREQ(before, after);
        EXPECT_EQ(InetFTPClose(handle), InetSuccess);
    }
}

TEST_F(FtpEntriesBothReal, VsftpdListOverFtpsData) {
    // Wine's Schannel cannot resume the control connection's TLS session.
    const char *port = kit::UnderWine() ? "INETCALL_FTPS_NOREUSE_PORT" : "INETCALL_FTPS_PORT";
    if (Env(port).empty()) GTEST_SKIP() << port << " is not set";
    InetOptions options{};
    options.size = sizeof options;
    options.port = std::atoi(Env(port).c_str());
    options.timeoutMs = 10000;
    options.tls = InetTlsExplicit;
    const std::string ca = Env("INETCALL_TLS_CA");
    options.caFile = ca.c_str();
    options.serverName = "localhost";
    int handle = InetFTPOpen(Env("INETCALL_FTP_HOST").c_str(), Env("INETCALL_FTP_USER").c_str(),
                             Env("INETCALL_FTP_PASSWORD").c_str(), &options);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(InetFTPChangeDir(handle, folder_.c_str()), InetSuccess);
    for (int passive : {1, 0}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ASSERT_EQ(InetFTPSetPassiveMode(handle, passive), InetSuccess);
        ExpectSameAsMlsd(List(handle, nullptr), mlsd_);
    }
    EXPECT_EQ(InetFTPClose(handle), InetSuccess);
}

}  // namespace
