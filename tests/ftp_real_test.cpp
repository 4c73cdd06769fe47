// The FTP client against a real server (tests/servers/ftp.sh): directories, rename and delete, and
// transfers of 0 bytes, 1 byte and 10 MB that are byte-exact in both modes and both types, checked
// on the server's disk as well as on the way back. Skipped when INETCALL_FTP_HOST is not set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ftp_support.h"
#include "support.h"

namespace {

// Each test runs on a fresh fixture object with its own login, but they all work in the same
// server folder. A test therefore has to delete what it creates there, or a later run meets
// leftovers: a folder "made" that stayed behind would turn the first InetFTPMakeDir of the
// directory test into an error.
class FtpReal : public ::testing::Test {
protected:
    // GTEST_SKIP and a failed ASSERT both return from here at once. The test body is then not run,
    // but TearDown still is, with handle_ negative and nothing to close.
    void SetUp() override {
        if (Env("INETCALL_FTP_HOST").empty()) GTEST_SKIP() << "INETCALL_FTP_HOST is not set (tests/servers/run.sh sets it)";
        user_ = Env("INETCALL_FTP_USER");
        password_ = Env("INETCALL_FTP_PASSWORD");
        home_ = Env("INETCALL_FTP_HOME");
        handle_ = LogIn();
        ASSERT_GE(handle_, 0) << "login to " << Host();
    }
    void TearDown() override {
        if (handle_ >= 0) {
            EXPECT_EQ(InetFTPClose(handle_), InetSuccess);
        }
    }

    std::string Host() const { return Env("INETCALL_FTP_HOST") + ":" + Env("INETCALL_FTP_PORT"); }
    // Returns a handle of 0 or more, or an error code, which callers tell apart by its sign. The
    // host text is kept in a local string so that the call gets a writable buffer that lives until
    // it returns.
    int LogIn(const std::string &password) const {
        std::string host = Host();
        return InetFTPLoginEx(host.data(), user_.c_str(), password.c_str(), 10000);
    }
    int LogIn() const { return LogIn(password_); }
    // The bytes of a file in the server's folder, read straight from its disk.
    std::string OnServer(const std::string &name) const {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a string. The caller's comparison still runs after a failed
        // read.
        std::string content;
        EXPECT_TRUE(kit::ReadFile(kit::NativePath(home_ + "/" + name), &content)) << name << " on the server";
        return content;
    }
    // Asks over the test's own session, so a right answer also shows that the control connection
    // is still in step after whatever ran before.
    std::string Directory() const {
        char buffer[1024];
        EXPECT_EQ(InetFTPGetDir(handle_, buffer, sizeof buffer), InetSuccess);
        return buffer;
    }

    std::string user_, password_, home_;
    // Negative means no session is open; TearDown relies on it.
    int handle_ = -1;
};

TEST_F(FtpReal, AWrongPasswordIsNotAuthorized) {
    // The error comes back in place of a handle, so there is nothing to close here. The session
    // opened by SetUp stays open meanwhile.
    EXPECT_EQ(LogIn(password_ + "x"), InetErrFtpNotAuthorized);
}

TEST_F(FtpReal, DirectoriesAreMadeEnteredAndRemoved) {
    EXPECT_EQ(Directory(), home_);
    EXPECT_EQ(InetFTPMakeDir(handle_, "made"), InetSuccess);
    EXPECT_EQ(InetFTPMakeDir(handle_, "made"), InetErrFtpNotAuthorized) << "it exists";
    EXPECT_EQ(InetFTPChangeDir(handle_, "made"), InetSuccess);
    EXPECT_EQ(Directory(), home_ + "/made");
    // The space must travel as part of one name, both in the command and in the path the server
    // reports back below.
    EXPECT_EQ(InetFTPMakeDir(handle_, "inner dir"), InetSuccess);
    EXPECT_EQ(InetFTPChangeDir(handle_, "inner dir"), InetSuccess);
    EXPECT_EQ(Directory(), home_ + "/made/inner dir");
    // Two levels up from home_/made/inner dir is home_ again, which the relative names in the
    // removals below depend on.
    EXPECT_EQ(InetFTPChangeDir(handle_, "../.."), InetSuccess);
    EXPECT_EQ(Directory(), home_);
    EXPECT_EQ(InetFTPRemoveDir(handle_, "made"), InetErrFtpFile) << "it is not empty";
    // The inner folder has to go first, since the server refuses to remove "made" while it holds
    // anything.
    EXPECT_EQ(InetFTPRemoveDir(handle_, "made/inner dir"), InetSuccess);
    EXPECT_EQ(InetFTPRemoveDir(handle_, "made"), InetSuccess);
    EXPECT_EQ(InetFTPChangeDir(handle_, "made"), InetErrFtpFile) << "it is gone";
    EXPECT_EQ(InetFTPRemoveDir(handle_, "made"), InetErrFtpFile);
    // The refused commands above must not have moved the session out of its folder.
    EXPECT_EQ(Directory(), home_);
}

TEST_F(FtpReal, FilesAreRenamedAndDeleted) {
    const std::string content = "renamed content\n";
    std::string local = ftptest::LocalFile("real-rename.txt", &content);
    ASSERT_EQ(InetFTPSendFile(handle_, local.c_str(), "before.txt", 2), InetSuccess);
    EXPECT_EQ(InetFTPRename(handle_, "before.txt", "after.txt"), InetSuccess);
    EXPECT_EQ(OnServer("after.txt"), content);
    EXPECT_EQ(InetFTPRename(handle_, "before.txt", "again.txt"), InetErrFtpFile) << "the old name is gone";
    // The transfer itself is refused too, not only the rename, so no copy was left under the old
    // name.
    EXPECT_EQ(InetFTPRetrieveFile(handle_, local.c_str(), "before.txt", 2), InetErrFtpFile);
    EXPECT_EQ(InetFTPDelete(handle_, "after.txt"), InetSuccess);
    EXPECT_EQ(InetFTPDelete(handle_, "after.txt"), InetErrFtpFile) << "deleted already";
    EXPECT_EQ(Directory(), home_) << "the session still answers";
    kit::RemoveFile(local);
}

TEST_F(FtpReal, TransfersAreByteExactInBothModesAndTypes) {
    // ASCII text with CR LF, bare LF and bare CR: the server stores and returns it as it is, and so
    // does the library.
    const std::string text = "line one\r\nline two\nbare\rend\r\n";
    // The texts in what only label failures. The sizes cover an empty data connection, the
    // smallest file and one that needs many reads and writes.
    const struct {
        const char *what;
        std::string content;
    } files[] = {
        {"0 bytes", ""},
        {"1 byte", "x"},
        {"10 MB", ftptest::Pattern(10000000)},
        {"text", text},
    };
    // Passive 1 makes the client open the data connection, 0 makes the server open it. File type 2
    // is binary and 1 is ASCII. With four files this gives 16 round trips on one session.
    const struct {
        int passive;
        int fileType;
        const char *what;
    } modes[] = {{1, 2, "passive binary"}, {0, 2, "active binary"}, {1, 1, "passive ASCII"}, {0, 1, "active ASCII"}};
    for (const auto &mode : modes) {
        // The mode stays with the session, so it is set once for the four files. ASSERT, because
        // the remaining rounds would otherwise run in the wrong mode under the right label.
        ASSERT_EQ(InetFTPSetPassiveMode(handle_, mode.passive), InetSuccess);
        for (const auto &file : files) {
            const std::string what = std::string(file.what) + ", " + mode.what;
            std::string sent = ftptest::LocalFile("real-sent.bin", &file.content);
            std::string back = ftptest::LocalFile("real-back.bin");
            EXPECT_EQ(InetFTPSendFile(handle_, sent.c_str(), "moved.bin", mode.fileType), InetSuccess) << what;
            // The disk is read before the file is fetched back. Comparing only the round trip
            // would miss a change made while sending and undone while retrieving, such as a line
            // end conversion in ASCII type.
            std::string stored = OnServer("moved.bin");
            // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not 10 MB of
            // content.
            EXPECT_TRUE(stored == file.content) << what << ": the server holds " << stored.size() << " bytes of "
                                                << file.content.size();
            EXPECT_EQ(InetFTPRetrieveFile(handle_, back.c_str(), "moved.bin", mode.fileType), InetSuccess) << what;
            std::string got;
            EXPECT_TRUE(kit::ReadFile(back, &got)) << what;
            EXPECT_TRUE(got == file.content) << what << ": " << got.size() << " bytes back of " << file.content.size();
            EXPECT_EQ(InetFTPDelete(handle_, "moved.bin"), InetSuccess) << what;
            kit::RemoveFile(sent);
            kit::RemoveFile(back);
        }
    }
}

TEST_F(FtpReal, AMissingRemoteFileLeavesNoLocalFileAndTheSessionUsable) {
    std::string local = ftptest::LocalFile("real-missing.bin");
    // Both ways of setting up the data connection are tried, since each has its own state to clean
    // up when the server refuses the file.
    for (int passive : {1, 0}) {
        ASSERT_EQ(InetFTPSetPassiveMode(handle_, passive), InetSuccess);
        EXPECT_EQ(InetFTPRetrieveFile(handle_, local.c_str(), "no-such-file", 2), InetErrFtpFile) << passive;
        EXPECT_FALSE(ftptest::FileExists(local)) << passive;
        EXPECT_EQ(Directory(), home_) << passive;
    }
}

TEST_F(FtpReal, OneCallTransfersChangeToTheFolderAndBack) {
    // Made over the fixture's session; the transfers below log in by themselves and find the
    // folder by its path.
    ASSERT_EQ(InetFTPMakeDir(handle_, "auto"), InetSuccess);
    const std::string content = ftptest::Pattern(300000);
    std::string sent = ftptest::LocalFile("real-auto.bin", &content);
    std::string back = ftptest::LocalFile("real-auto-back.bin");
    std::string host = Host();
    // The remote path has a backslash here and a slash in the retrieve below. Both must lead to
    // the same folder, which the look at the server's disk confirms.
    EXPECT_EQ(InetFTPAutoSend(host.data(), user_.c_str(), password_.c_str(), sent.c_str(), "auto\\one.bin", 2),
              InetSuccess);
    EXPECT_TRUE(OnServer("auto/one.bin") == content);
    // Built anew because the call above got a writable pointer to it; the second login must not
    // depend on what the first left in the buffer.
    host = Host();
    EXPECT_EQ(InetFTPAutoRetrieve(host.data(), user_.c_str(), password_.c_str(), back.c_str(), "auto/one.bin", 2),
              InetSuccess);
    std::string got;
    EXPECT_TRUE(kit::ReadFile(back, &got));
    EXPECT_TRUE(got == content) << got.size() << " bytes back of " << content.size();
    // The fixture's session never left its home folder, so the relative path holds. The file goes
    // before the folder, which could not be removed otherwise.
    EXPECT_EQ(InetFTPDelete(handle_, "auto/one.bin"), InetSuccess);
    EXPECT_EQ(InetFTPRemoveDir(handle_, "auto"), InetSuccess);
    // The one session counted is the fixture's own.
    EXPECT_EQ(ftptest::SessionsInUse(), 1) << "the one-call transfers closed their sessions";
    kit::RemoveFile(sent);
    kit::RemoveFile(back);
}

}  // namespace
