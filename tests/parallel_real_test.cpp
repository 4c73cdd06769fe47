// Many threads against the real servers (tests/servers/run.sh) at once, each with sessions of its
// own: FTP transfers byte-exact both ways, a POP3 read, a mail delivered, a Telnet dialogue; a close
// from another thread in the middle of a transfer; and ten thousand opens and closes from eight
// threads that leave no slot, socket or registration behind. Skipped without the servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/hooks.h"
#include "ftp_support.h"
#include "inetcall.h"
#include "kit/host.h"
#include "mail/pop3.h"
#include "pop3_support.h"
#include "smtp_support.h"
#include "support.h"
#include "telnet_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cycle test divides 10000 by this without a remainder, 1250 for each thread; another value
// should divide it as well, or the total falls short.
constexpr int kThreads = 8;

// Filled once by ReadServers before a test starts its threads and then only read through const
// references, so the threads share it without a lock.
struct Servers {
    std::string ftpHost, ftpUser, ftpPassword, ftpHome;
    std::string pop3Host, pop3User, pop3Password, pop3Maildir;
    std::string smtpHost, smtpDomain, smtpMaildir;
    std::string telnetHost, telnetUser, telnetPassword, telnetPrompt;
    uint16_t telnetPort = 0;
};

// Returns false before anything in s is changed when one of the four hosts is not set; the fixture
// then skips the test.
bool ReadServers(Servers *s) {
    for (const char *name : {"INETCALL_FTP_HOST", "INETCALL_POP3_HOST", "INETCALL_SMTP_HOST", "INETCALL_TELNET_HOST"})
        if (Env(name).empty()) return false;
    // Host and port are joined into one "host:port" string because the FTP login gets no separate
    // port argument.
    s->ftpHost = Env("INETCALL_FTP_HOST") + ":" + Env("INETCALL_FTP_PORT");
    s->ftpUser = Env("INETCALL_FTP_USER");
    s->ftpPassword = Env("INETCALL_FTP_PASSWORD");
    s->ftpHome = Env("INETCALL_FTP_HOME");
    s->pop3Host = Env("INETCALL_POP3_HOST");
    s->pop3User = Env("INETCALL_POP3_USER");
    s->pop3Password = Env("INETCALL_POP3_PASSWORD");
    s->pop3Maildir = Env("INETCALL_POP3_MAILDIR");
    s->smtpHost = Env("INETCALL_SMTP_HOST");
    s->smtpDomain = Env("INETCALL_SMTP_DOMAIN");
    s->smtpMaildir = Env("INETCALL_SMTP_MAILDIR");
    s->telnetHost = Env("INETCALL_TELNET_HOST");
    s->telnetUser = Env("INETCALL_TELNET_USER");
    s->telnetPassword = Env("INETCALL_TELNET_PASSWORD");
    s->telnetPrompt = Env("INETCALL_TELNET_PROMPT");
    s->telnetPort = static_cast<uint16_t>(std::atoi(Env("INETCALL_TELNET_PORT").c_str()));
    return true;
}

// Clears what earlier runs left, since the tests count on exactly one mail to read and one
// delivery per thread. The three subdirectories must exist, or the directory iterator throws.
void EmptyMaildir(const std::string &maildir) {
    for (const char *sub : {"new", "cur", "tmp"})
        for (const auto &entry : fs::directory_iterator(kit::NativePath(maildir + "/" + sub))) fs::remove(entry.path());
}

// The contents of the files in a maildir's new/, waiting (bounded) until there are count of them.
std::vector<std::string> WaitForDeliveries(const std::string &maildir, size_t count) {
    std::vector<std::string> messages;
    // Up to 300 looks with 100 ms between them, so about 30 seconds at most. When the time runs
    // out, the messages found so far are returned and the caller checks their number.
    for (int i = 0; i < 300 && messages.size() < count; ++i) {
        if (i > 0) std::this_thread::sleep_for(100ms);
        // Each look reads the whole directory again, so the list starts empty; otherwise a mail
        // seen in two rounds would be counted twice.
        messages.clear();
        for (const auto &entry : fs::directory_iterator(kit::NativePath(maildir + "/new"))) {
            std::string message;
            if (kit::ReadFile(entry.path().string(), &message)) messages.push_back(message);
        }
    }
    return messages;
}

int FtpLogIn(const Servers &s) {
    // The login takes the host as a writable char pointer, so each call passes a copy of its own
    // and not the string the threads share.
    std::string host = s.ftpHost;
    return InetFTPLoginEx(host.data(), s.ftpUser.c_str(), s.ftpPassword.c_str(), 20000);
}

// What one thread does with sessions of its own; every failure names the thread and the step.
void OneThreadsWork(const Servers &s, int i, const std::string &mail) {
    const std::string tag = "thread " + std::to_string(i);
    // FTP: a file of its own up, on the server's disk, and back.
    const std::string content = mailtest::TestBytes(512 * 1024 + static_cast<size_t>(i), static_cast<uint32_t>(i + 1));
    // Name and content both depend on i: thread 3 sends 524288 + 3 = 524291 bytes as
    // parallel-3.bin. Data that crossed from one session into another would fail the comparisons
    // below.
    const std::string name = "parallel-" + std::to_string(i) + ".bin";
    const std::string up = ftptest::LocalFile(name, &content), down = ftptest::LocalFile(name + ".back");
    int ftp = FtpLogIn(s);
    // A fatal assertion returns from this function only: the thread skips the rest of its work
    // while the others go on.
    ASSERT_GE(ftp, 0) << tag;
    EXPECT_EQ(InetFTPSendFile(ftp, up.c_str(), name.c_str(), 2), InetSuccess) << tag;
    std::string onServer, back;
    // The file is read straight from the server's disk, so the upload is judged without the
    // download; an error that both directions made alike would otherwise cancel out.
    EXPECT_TRUE(kit::ReadFile(kit::NativePath(s.ftpHome + "/" + name), &onServer)) << tag;
    // Compared inside EXPECT_TRUE, so that a failure prints the size and not half a megabyte of
    // binary data.
    EXPECT_TRUE(onServer == content) << tag << ": " << onServer.size() << " bytes on the server";
    EXPECT_EQ(InetFTPRetrieveFile(ftp, down.c_str(), name.c_str(), 2), InetSuccess) << tag;
    EXPECT_TRUE(kit::ReadFile(down, &back)) << tag;
    EXPECT_TRUE(back == content) << tag << ": " << back.size() << " bytes back";
    EXPECT_EQ(InetFTPDelete(ftp, name.c_str()), InetSuccess) << tag;
    EXPECT_EQ(InetFTPClose(ftp), InetSuccess) << tag;
    kit::RemoveFile(up);
    kit::RemoveFile(down);

    // POP3: the one mail of the mailbox, read whole.
    int pop3 = -1;
    // All threads open the same mailbox with the same user, possibly at the same moment. None of
    // them deletes the mail, so each must find a count of 1.
    ASSERT_EQ(InetPop3Open(s.pop3Host.c_str(), s.pop3User.c_str(), s.pop3Password.c_str(), &pop3), InetSuccess) << tag;
    int count = -1;
    EXPECT_EQ(InetPop3GetNumMessages(pop3, &count), InetSuccess) << tag;
    EXPECT_EQ(count, 1) << tag;
    char *header = nullptr, *body = nullptr;
    EXPECT_EQ(InetPop3GetMessage(pop3, 0, -1, &header, &body), InetSuccess) << tag;
    // Header and body come back without the empty line between them; putting it back must give the
    // mail exactly as it was written to the maildir.
    EXPECT_EQ(pop3test::Take(header) + "\r\n\r\n" + pop3test::Take(body), mail) << tag;
    EXPECT_EQ(InetPop3Close(pop3), InetSuccess) << tag;

    // SMTP: a mail with the thread's subject.
    const std::string sender = "sender@" + s.smtpDomain, recipient = "first@" + s.smtpDomain;
    // The subject carries the thread's number, which the calling test looks for in the delivered
    // mails.
    EXPECT_EQ(InetSendMail(s.smtpHost.c_str(), sender.c_str(), recipient.c_str(), ("parallel " + tag).c_str(),
                           ("sent by " + tag).c_str(), nullptr),
              InetSuccess)
        << tag;

    // Telnet: log in by script, run a command of the thread's own, leave.
    int telnet = InetTelnetOpen(s.telnetHost.c_str(), s.telnetPort, 0);
    ASSERT_GE(telnet, 0) << tag;
    const char *login[] = {"login: ", s.telnetUser.c_str(), "Password: ", s.telnetPassword.c_str()};
    char text[4096];
    // The array holds two pairs, a text to wait for and the reply to it, hence the count of 2.
    EXPECT_EQ(InetTelnetRunScript(telnet, login, "\r\n", 2, nullptr, 0, 10000), InetSuccess) << tag;
    // Reads up to the first prompt, so that the next wait for a prompt ends after the command's
    // output and not before it.
    EXPECT_EQ(InetTelnetReadUntil(telnet, text, sizeof text, s.telnetPrompt.c_str(), 10000), InetSuccess) << tag;
    // The shell has to do the sum: thread 3 sends "echo $((3 * 1000 + 7)) from thread 3" and
    // expects the line "3007 from thread 3". The terminal's echo of the command holds the
    // expression and not the result, so it cannot pass for the output.
    const std::string command = "echo $((" + std::to_string(i) + " * 1000 + 7)) from " + tag;
    EXPECT_EQ(InetTelnetWrite(telnet, command.c_str(), "\r\n", -1, nullptr, 10000), InetSuccess) << tag;
    EXPECT_EQ(InetTelnetReadUntil(telnet, text, sizeof text, s.telnetPrompt.c_str(), 10000), InetSuccess) << tag;
    EXPECT_NE(std::string(text).find("\r\n" + std::to_string(i * 1000 + 7) + " from " + tag + "\r\n"),
              std::string::npos)
        << tag << ": " << text;
    EXPECT_EQ(InetTelnetWrite(telnet, "exit", "\r\n", -1, nullptr, 10000), InetSuccess) << tag;
    EXPECT_EQ(InetTelnetClose(telnet), InetSuccess) << tag;
}

class ParallelReal : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the tests can rely on servers_
        // being filled.
        if (!ReadServers(&servers_)) GTEST_SKIP() << "the servers are not running (tests/servers/run.sh)";
    }
    Servers servers_;
};

TEST_F(ParallelReal, EightThreadsEachWithTheirOwnSessions) {
    const Servers &s = servers_;
    const std::string mail = "From: ann@example.test\r\nSubject: for everyone\r\n\r\nread by eight threads\r\n";
    EmptyMaildir(s.pop3Maildir);
    {
        // The enclosing block closes the stream, so the whole mail is on disk before a thread
        // opens the mailbox.
        std::ofstream out(kit::NativePath(s.pop3Maildir + "/new/1000000001.parallel.test"), std::ios::binary);
        out << mail;
    }
    EmptyMaildir(s.smtpMaildir);
    ftptest::DescriptorCheck descriptors;

    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it while threads start; s and mail are taken
    // by reference and outlive the threads, which are joined below.
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { OneThreadsWork(s, i, mail); });
    for (std::thread &t : threads) t.join();

    // A server may accept a mail before it lies in the maildir, so the deliveries are waited for
    // even though all the sends have returned.
    const std::vector<std::string> delivered = WaitForDeliveries(s.smtpMaildir, kThreads);
    ASSERT_EQ(delivered.size(), static_cast<size_t>(kThreads));
    // Counts deliveries per thread: eight mails alone would not show that one came twice and
    // another not at all. The line end after the number, in either form, keeps "thread 1" from
    // matching a "thread 10" should there be more threads.
    std::vector<int> seen(kThreads, 0);
    for (const std::string &message : delivered)
        for (int i = 0; i < kThreads; ++i)
            if (message.find("Subject: parallel thread " + std::to_string(i) + "\r") != std::string::npos ||
                message.find("Subject: parallel thread " + std::to_string(i) + "\n") != std::string::npos)
                ++seen[static_cast<size_t>(i)];
    EXPECT_EQ(seen, std::vector<int>(kThreads, 1)) << "each thread's mail arrives once";
    EXPECT_EQ(ftptest::SessionsInUse(), 0);
    descriptors.Expect("eight threads");
}

TEST_F(ParallelReal, CloseFromAnotherThreadDuringATransfer) {
    const Servers &s = servers_;
    // 48 MiB make the transfer last long enough for the close to fall into it.
    const std::string content = mailtest::TestBytes(48 * 1024 * 1024, 77);
    const std::string name = "close-during.bin";
    {
        // The file is put on the server's disk directly, so the retrieval is the only transfer of
        // this session.
        std::ofstream out(kit::NativePath(s.ftpHome + "/" + name), std::ios::binary);
        out << content;
    }
    const std::string local = ftptest::LocalFile(name);
    int handle = FtpLogIn(s);
    ASSERT_GE(handle, 0);
    std::atomic<int> retrieved{1};
    std::thread transfer([&] { retrieved = InetFTPRetrieveFile(handle, local.c_str(), name.c_str(), 2); });
    // Close once the transfer has begun writing (bounded); it waits for the transfer to end.
    for (int i = 0; i < 2000 && !fs::exists(kit::NativePath(local)); ++i) std::this_thread::sleep_for(1ms);
    int closed = InetFTPClose(handle);
    transfer.join();
    EXPECT_EQ(retrieved, InetSuccess);
    EXPECT_EQ(closed, InetSuccess);
    std::string got;
    EXPECT_TRUE(kit::ReadFile(local, &got));
    EXPECT_TRUE(got == content) << got.size() << " bytes";
    // The closed handle must be refused, so this call deletes nothing and the server's copy is
    // removed from its disk below.
    EXPECT_EQ(InetFTPDelete(handle, name.c_str()), InetErrInvalidFtpHandle);
    kit::RemoveFile(local);
    fs::remove(kit::NativePath(s.ftpHome + "/" + name));
}

// Telnet sessions to a listener that drops each connection, with an FTP login and a POP3 open now
// and then, all closed again; afterwards every slot is free and every registration withdrawn.
TEST_F(ParallelReal, TenThousandOpensAndClosesFromEightThreadsLeaveNothingBehind) {
    const Servers &s = servers_;
    constexpr int kCycles = 10000 / kThreads;
    constexpr int kEvery = 125;  // an FTP and a POP3 session every so many cycles
    telnet_test::Acceptor peer(false);
    ftptest::DescriptorCheck descriptors;
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    // Entries recorded earlier would upset the balance counted below, so they are dropped before
    // recording is turned on and the threads start.
    recorder.Clear();
    recorder.Enable(true);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            // The failure count is shared, so ten failures in all stop every thread early instead
            // of letting each run through its 1250 cycles.
            for (int i = 0; i < kCycles && failures < 10; ++i) {
                int telnet = InetTelnetOpen("127.0.0.1", peer.Port(), 0);
                if (telnet < 0 || InetTelnetClose(telnet) != InetSuccess) ++failures;
                // True for i = 0, 125, 250 and so on to 1125, ten times per thread. The first
                // round is included, so the threads begin with FTP and POP3 logins close together.
                if (i % kEvery != 0) continue;
                int ftp = FtpLogIn(s);
                if (ftp < 0 || InetFTPClose(ftp) != InetSuccess) ++failures;
                int pop3 = -1;
                if (InetPop3Open(s.pop3Host.c_str(), s.pop3User.c_str(), s.pop3Password.c_str(), &pop3) != InetSuccess ||
                    InetPop3Close(pop3) != InetSuccess)
                    ++failures;
            }
        });
    for (std::thread &t : threads) t.join();
    // Turned off only after the threads are joined, so the entries are complete when they are
    // counted.
    recorder.Enable(false);
    EXPECT_EQ(failures, 0);

    // The same address can be handed out again after a release, so a resource may occur many
    // times; only its balance must be zero.
    std::map<void *, int> held;  // acquires minus releases, per resource
    size_t acquires = 0;
    for (const RecordedResource &entry : recorder.Entries()) {
        held[entry.resource] += entry.released ? -1 : 1;
        acquires += entry.released ? 0 : 1;
    }
    // One acquire per session: each thread opens 1250 Telnet sessions and, with (1250 + 124) / 125
    // = 10 rounds of FTP and POP3, 20 more. Eight times 1270 gives 10160. Without this check, a
    // recorder that saw nothing would pass the balance test.
    EXPECT_EQ(acquires, static_cast<size_t>(kThreads * (kCycles + 2 * ((kCycles + kEvery - 1) / kEvery))));
    for (const auto &[resource, count] : held) EXPECT_EQ(count, 0) << resource;
    recorder.Clear();
    BindResourceHooks();

    // Held to the end of the test while the tables are read. A slot can be reserved before its
    // session is marked in use, so the gates' reserved flags are checked as well as inUse.
    LibraryLockGuard tables;
    for (int i = 0; i < kTelnetSlots; ++i) EXPECT_EQ(TelnetConnectionTable[i].inUse, 0) << i;
    for (int i = 0; i < kPop3Slots; ++i) EXPECT_EQ(Pop3ConnectionTable[i].inUse, 0) << i;
    for (int i = 0; i < kFtpSlotCount; ++i) EXPECT_EQ(FtpConnectionTable[i].inUse, 0) << i;
    for (const SessionGate *gates : {TelnetGates, Pop3Gates, FtpGates})
        for (int i = 0; i < kFtpSlotCount; ++i) EXPECT_FALSE(gates[i].reserved) << i;
    descriptors.Expect("ten thousand cycles");
}

}  // namespace
