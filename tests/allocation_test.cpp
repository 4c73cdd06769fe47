// Allocation-failure runs: each export's main path on the scripted server, once counting the
// allocations its thread makes (through the allocator seam and through operator new), then once
// for each of them with exactly that one failing. Every failing run must end with the export's
// failure for no memory, leave nothing registered with the recording host module and every
// session table as it was; the sanitizer build adds that nothing leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/secret.h"
#include "ftp/session.h"
#include "ftp_support.h"
#include "inetcall.h"
#include "kit/host.h"
#include "kit/server.h"
#include "mail/pop3.h"
#include "pop3_support.h"
#include "socket/wsock.h"
#include "support.h"
#include "telnet/session.h"

namespace {

// Allocations of the thread that armed the count; the scripted server's thread is never counted.
thread_local bool t_armed = false;
thread_local int t_made = 0, t_failAt = 0;

// True when this allocation is the one to fail.
bool Fails() {
    if (!t_armed) return false;
    return ++t_made == t_failAt;
}

// The heap probe of the secret rows: while a thread has it armed, every block that thread gives
// back through operator delete is searched for the secret's marks before it is freed, and a block
// that holds none and is zeros throughout, at least as long as the secret, counts as wiped.
struct HeapProbe {
    std::vector<std::string> marks;
    size_t least = 0;
    int holding = 0, wiped = 0;
    size_t firstHolding = 0;  // the size of the first block that held a mark
};
thread_local HeapProbe *t_probe = nullptr;

void Inspect(HeapProbe &probe, const char *block, size_t size) {
    const char *end = block + size;
    for (const std::string &mark : probe.marks)
        if (std::search(block, end, mark.begin(), mark.end()) != end) {
            if (probe.holding++ == 0) probe.firstHolding = size;
            return;
        }
    if (size >= probe.least && std::all_of(block, end, [](char c) { return c == 0; })) ++probe.wiped;
}

void *SeamAllocate(size_t size) { return Fails() ? nullptr : std::malloc(size ? size : 1); }
void *SeamReallocate(void *block, size_t size) { return Fails() ? nullptr : std::realloc(block, size ? size : 1); }

// Counts (failAt 0: none fails) or fails one allocation while it exists.
class FailingAllocations {
public:
    explicit FailingAllocations(int failAt) {
        InetSystem.allocate = SeamAllocate;
        InetSystem.reallocate = SeamReallocate;
        t_made = 0;
        t_failAt = failAt;
        t_armed = true;
    }
    ~FailingAllocations() { Stop(); }
    int Stop() {
        t_armed = false;
        InetSystem.allocate = savedAllocate_;
        InetSystem.reallocate = savedReallocate_;
        return t_made;
    }

private:
    decltype(InetSystem.allocate) savedAllocate_ = InetSystem.allocate;
    decltype(InetSystem.reallocate) savedReallocate_ = InetSystem.reallocate;
};

// Which slots of every session table are taken.
std::vector<int> TablesInUse() {
    std::vector<int> inUse;
    for (const FtpConnection &s : FtpConnectionTable) inUse.push_back(s.inUse);
    for (const Pop3Connection &s : Pop3ConnectionTable) inUse.push_back(s.inUse);
    for (const TelnetConnection &s : TelnetConnectionTable) inUse.push_back(s.inUse);
    return inUse;
}

// Resources acquired and not released in the recorded entries.
int StillRegistered(const std::vector<RecordedResource> &entries) {
    std::map<void *, int> held;
    for (const RecordedResource &e : entries) held[e.resource] += e.released ? -1 : 1;
    int n = 0;
    for (const auto &[resource, count] : held) n += count > 0 ? count : 0;
    return n;
}

struct Row {
    const char *what;
    std::function<std::vector<kit::Step>()> script;  // the server's whole dialogue
    kit::Options options;
    std::function<int(const kit::Server &)> open;   // a session's handle, made with nothing failing (or 0)
    // The export under test (freeing what it returns): on the session, or making one on host
    // ("127.0.0.1:port" of the scripted server).
    std::function<int(char *host, int handle)> call;
    // Ends the session (the one opened, else the one the call made), also after a failed call.
    std::function<void(int handle)> close;
    std::vector<int> failures = {InetErrOutOfMemory};  // what the export gives for no memory
};

// One run: the result of the call with allocation failAt failing, and the allocations it made.
struct Run {
    int result, made, registered;
    bool tablesKept;
};

Run RunOnce(const Row &row, int failAt) {
    kit::Server server(row.script(), row.options);
    int handle = row.open ? row.open(server) : 0;
    EXPECT_GE(handle, 0) << row.what;
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Clear();
    recorder.Enable(true);
    std::vector<int> before = TablesInUse();
    char host[32];
    std::snprintf(host, sizeof host, "127.0.0.1:%u", static_cast<unsigned>(server.Port()));
    Run run{};
    {
        FailingAllocations allocations(failAt);
        run.result = row.call(host, handle);
        run.made = allocations.Stop();
    }
    recorder.Enable(false);
    run.registered = StillRegistered(recorder.Entries());
    run.tablesKept = TablesInUse() == before;
    if (row.close) row.close(row.open ? handle : run.result);
    return run;
}

// Each run ends in the export's failure with nothing registered and the tables as they were, or,
// where the export can do without what the failed allocation was for (a registry read that falls
// back to the default, the answer to QUIT that is read whatever it is), just as the counted run did.
void EachAllocationFails(const Row &row) {
    test::Recorder::Get().Bind();
    Run counted = RunOnce(row, 0);
    ASSERT_GE(counted.result, 0) << row.what << ": the main path succeeds";
    int failed = 0;
    for (int failAt = 1; failAt <= counted.made; ++failAt) {
        Run run = RunOnce(row, failAt);
        std::string where = std::string(row.what) + ", allocation " + std::to_string(failAt) + " of " +
                            std::to_string(counted.made);
        if (run.result >= 0) {
            EXPECT_EQ(run.registered, counted.registered) << where << ": a success like the counted run";
            EXPECT_EQ(run.tablesKept, counted.tablesKept) << where << ": a success like the counted run";
            continue;
        }
        ++failed;
        EXPECT_NE(std::find(row.failures.begin(), row.failures.end(), run.result), row.failures.end())
            << where << ": " << run.result;
        EXPECT_EQ(run.registered, 0) << where;
        EXPECT_TRUE(run.tablesKept) << where;
    }
    std::printf("%-28s %3d allocations, %3d of them fail the call\n", row.what, counted.made, failed);
    test::Recorder::Get().Clear();
    BindResourceHooks();
}

// FTP: a session logged in on the scripted server, dropped without traffic afterwards.
std::vector<kit::Step> FtpScript(std::vector<kit::Step> rest) {
    rest.push_back(kit::WaitForClose());
    return ftptest::AfterLogin(rest);
}
int FtpOpen(const kit::Server &server) { return ftptest::LogIn(server); }
void FtpDrop(int handle) { ftptest::Drop(handle); }

using Steps = std::vector<kit::Step>;
Steps operator+(Steps a, const Steps &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A binary transfer: the data connection, TYPE, the command and its 150, then the data steps.
Steps Passive(const char *command, const Steps &data) {
    return Steps{kit::ExpectLine("PASV"), kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::AcceptData(),
                 kit::ExpectLine("TYPE I"), kit::Send("200 ok\r\n"), kit::ExpectLine(command),
                 kit::Send("150 opening\r\n")} +
           data;
}
Steps Active(const char *command, const Steps &data) {
    return Steps{kit::ExpectLineStart("PORT 127,0,0,1,"), kit::Send("200 ok\r\n"), kit::ExpectLine("TYPE I"),
                 kit::Send("200 ok\r\n"), kit::ExpectLine(command), kit::Send("150 opening\r\n"), kit::ConnectData()} +
           data;
}
int FtpOpenPassive(const kit::Server &server) {
    int handle = ftptest::LogIn(server);
    if (handle >= 0) InetFTPSetPassiveMode(handle, 1);
    return handle;
}

// Data callbacks of the raw command: the first failure of a data call is the command's result.
int Receive(int handle, int) {
    char piece[4];
    for (long long n; (n = InetFTPReceiveData(handle, piece, sizeof piece)) != 0;)
        if (n < 0) return static_cast<int>(n);
    return 0;
}
int Send(int handle, int) {
    int sent = InetFTPSendData(handle, "stored\r\n", 8);
    return sent < 0 ? sent : 0;
}

TEST(AllocationFailures, Ftp) {
    // No passive-mode setting: the one-call transfers use active mode.
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Brevault]\n"));
    const std::string local = kit::TempPath("allocation-transfer.bin");
    {
        std::FILE *file = std::fopen(local.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("stored\r\n", file);
        std::fclose(file);
    }
    char buffer[256];
    const Row rows[] = {
        {"login", [] { return FtpScript({}); }, {}, nullptr,
         [](char *host, int) { return InetFTPLoginEx(host, ftptest::kUser, ftptest::kPassword, 5000); }, FtpDrop},
        {"get dir", [] { return FtpScript({kit::ExpectLine("PWD"), kit::Send("257 \"/pub\"\r\n")}); }, {}, FtpOpen,
         [&](char *, int h) { return InetFTPGetDir(h, buffer, sizeof buffer); }, FtpDrop},
        {"change dir", [] { return FtpScript({kit::ExpectLine("CWD pub"), kit::Send("250 ok\r\n")}); }, {}, FtpOpen,
         [](char *, int h) { return InetFTPChangeDir(h, "pub"); }, FtpDrop},
        {"make dir", [] { return FtpScript({kit::ExpectLine("MKD new"), kit::Send("257 \"new\"\r\n")}); }, {}, FtpOpen,
         [](char *, int h) { return InetFTPMakeDir(h, "new"); }, FtpDrop},
        {"remove dir", [] { return FtpScript({kit::ExpectLine("RMD old"), kit::Send("250 ok\r\n")}); }, {}, FtpOpen,
         [](char *, int h) { return InetFTPRemoveDir(h, "old"); }, FtpDrop},
        {"delete", [] { return FtpScript({kit::ExpectLine("DELE f"), kit::Send("250 ok\r\n")}); }, {}, FtpOpen,
         [](char *, int h) { return InetFTPDelete(h, "f"); }, FtpDrop},
        {"rename", [] {
             return FtpScript({kit::ExpectLine("RNFR a"), kit::Send("350 go on\r\n"), kit::ExpectLine("RNTO b"),
                               kit::Send("250 ok\r\n")});
         }, {}, FtpOpen, [](char *, int h) { return InetFTPRename(h, "a", "b"); }, FtpDrop},
        {"passive mode", [] { return FtpScript({}); }, {}, FtpOpen, [](char *, int h) { return InetFTPSetPassiveMode(h, 0); },
         FtpDrop},
        {"close", [] { return FtpScript({kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n")}); }, {}, FtpOpen,
         [](char *, int h) { return InetFTPClose(h); }, FtpDrop},
        {"listing", [] {
             return FtpScript({kit::ExpectLine("TYPE A"), kit::Send("200 ok\r\n"), kit::ExpectLine("PASV"),
                               kit::Send("227 Entering Passive Mode ({pasv})\r\n"), kit::AcceptData(),
                               kit::ExpectLine("NLST -aF"), kit::Send("150 here\r\n"), kit::DataSend("a\r\nb\r\n"),
                               kit::DataClose(), kit::Send("226 done\r\n"), kit::ExpectLine("PASV"),
                               kit::Send("500 not now\r\n")});
         }, {}, FtpOpenPassive, [](char *, int h) {
             char **list = nullptr;
             int count = 0;
             int result = InetFTPGetDirList(h, &list, &count);
             for (int i = 0; i < count && result == InetSuccess; ++i) InetFreeMemory(list[i]);
             if (result == InetSuccess && list) InetFreeMemory(list);
             return result;
         },
         FtpDrop,
         // A reply of the first attempt that cannot be read stays owed and turns to the plain NLST,
         // which reads it first; this server refuses the plain attempt's PASV: the failure is then
         // the command's.
         {InetErrOutOfMemory, InetErrFtpCommandFailed}},
        {"login, default time-out", [] { return FtpScript({}); }, {}, nullptr,
         [](char *host, int) { return InetFTPLogin(host, ftptest::kUser, ftptest::kPassword); }, FtpDrop},
        {"retrieve", [] {
             return FtpScript(Passive("RETR f", {kit::DataSend("content\r\n"), kit::DataClose(), kit::Send("226 ok\r\n")}));
         }, {}, FtpOpenPassive, [&](char *, int h) { return InetFTPRetrieveFile(h, local.c_str(), "f", 2); }, FtpDrop},
        {"send", [] {
             return FtpScript(Passive("STOR g", {kit::DataReadToEnd(), kit::Send("226 ok\r\n")}));
         }, {}, FtpOpenPassive, [&](char *, int h) { return InetFTPSendFile(h, local.c_str(), "g", 2); }, FtpDrop},
        {"auto retrieve", [] {
             return FtpScript(Active("RETR f", {kit::DataSend("content\r\n"), kit::DataClose(), kit::Send("226 ok\r\n"),
                                                kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n")}));
         }, {}, nullptr, [&](char *host, int) {
             return InetFTPAutoRetrieve(host, ftptest::kUser, ftptest::kPassword, local.c_str(), "f", 2);
         },
         nullptr},
        {"auto send", [] {
             return FtpScript(Steps{kit::ExpectLine("CWD dir"), kit::Send("250 ok\r\n")} +
                              Active("STOR g", {kit::DataReadToEnd(), kit::Send("226 ok\r\n"), kit::ExpectLine("QUIT"),
                                                kit::Send("221 bye\r\n")}));
         }, {}, nullptr, [&](char *host, int) {
             return InetFTPAutoSend(host, ftptest::kUser, ftptest::kPassword, local.c_str(), "dir\\g", 2);
         },
         nullptr},
        {"command, long reply", [] {
             // Past the reply reader's first block: the reader grows it twice.
             std::string reply;
             for (int i = 0; i < 300; ++i) reply += "211-" + std::string(60, 'a' + i % 26) + "\r\n";
             return FtpScript({kit::ExpectLine("STAT"), kit::Send(reply + "211 end\r\n")});
         }, {}, FtpOpen, [&](char *, int h) { return InetFTPCommand(h, "STAT", buffer, sizeof buffer, nullptr); },
         FtpDrop},
    };
    for (const Row &row : rows) EachAllocationFails(row);
    // The raw command with each data call in each mode.
    for (bool passive : {true, false}) {
        for (bool receive : {true, false}) {
            const char *command = receive ? "RETR f" : "STOR g";
            Steps data = receive ? Steps{kit::DataSend("content\r\n"), kit::DataClose(), kit::Send("226 ok\r\n")}
                                 : Steps{kit::DataReadToEnd(), kit::Send("226 ok\r\n")};
            Steps opened = passive ? Steps{kit::ExpectLine("PASV"),
                                           kit::Send("227 Entering Passive Mode ({pasv})\r\n"),
                                           kit::ExpectLine(command), kit::AcceptData(), kit::Send("150 go\r\n")}
                                   : Steps{kit::ExpectLineStart("PORT 127,0,0,1,"), kit::Send("200 ok\r\n"),
                                           kit::ExpectLine(command), kit::Send("150 go\r\n"), kit::ConnectData()};
            std::string what = std::string("command, ") + (receive ? "receive, " : "send, ") +
                               (passive ? "passive" : "active");
            FtpDataCallback callback = receive ? Receive : Send;
            const Row row{what.c_str(), [=] { return FtpScript(opened + data); }, {},
                          passive ? FtpOpenPassive : FtpOpen,
                          [&](char *, int h) { return InetFTPCommand(h, command, buffer, sizeof buffer, callback); },
                          FtpDrop};
            EachAllocationFails(row);
        }
    }
    kit::RemoveFile(local);
}

// POP3 on its fixed port: a session logged in, dropped without traffic afterwards.
int Pop3OpenSession(const kit::Server &) {
    int handle = -1;
    return InetPop3Open("127.0.0.1", "u", "p", &handle) == InetSuccess ? handle : -1;
}
void Pop3Drop(int handle) {
    Pop3Connection *session = handle >= 0 ? Pop3Session(handle) : nullptr;
    if (!session) return;
    sock::closesocket(session->channel.link.socket);
    session->inUse = 0;
    ResourceRelease(session);
}
kit::Options Port(uint16_t port) {
    kit::Options options;
    options.port = port;
    return options;
}
const char kMessage[] = "+OK\r\nFrom: a\r\nTo: b\r\nCc: c\r\nSubject: d\r\n\r\n..body\r\n.\r\n";

void FreeAll(std::initializer_list<char *> blocks) {
    for (char *block : blocks)
        if (block) InetFreeMemory(block);
}

TEST(AllocationFailures, Pop3) {
    POP3_NEEDS_TEST_NETWORK();
    using pop3test::LoggedIn;
    const Row rows[] = {
        {"open", [] { return LoggedIn({}); }, Port(110), nullptr,
         [](char *, int) {
             int handle = -1;
             int result = InetPop3Open("127.0.0.1", "u", "p", &handle);
             return result < 0 ? result : handle;
         },
         Pop3Drop},
        {"number of messages", [] { return LoggedIn({kit::ExpectLine("STAT"), kit::Send("+OK 2 320\r\n")}); },
         Port(110), Pop3OpenSession, [](char *, int h) {
             int count;
             return InetPop3GetNumMessages(h, &count);
         },
         Pop3Drop},
        {"message size", [] { return LoggedIn({kit::ExpectLine("LIST 1"), kit::Send("+OK 1 120\r\n")}); }, Port(110),
         Pop3OpenSession, [](char *, int h) {
             int size;
             return InetPop3GetMessageSize(h, 0, &size);
         },
         Pop3Drop},
        {"delete", [] { return LoggedIn({kit::ExpectLine("DELE 1"), kit::Send("+OK\r\n")}); }, Port(110),
         Pop3OpenSession, [](char *, int h) { return InetPop3DeleteMessage(h, 0); }, Pop3Drop},
        {"message", [] { return LoggedIn({kit::ExpectLine("RETR 1"), kit::Send(kMessage)}); }, Port(110),
         Pop3OpenSession, [](char *, int h) {
             char *header = nullptr, *body = nullptr;
             int result = InetPop3GetMessage(h, 0, -1, &header, &body);
             FreeAll({header, body});
             return result;
         },
         Pop3Drop},
        {"long message", [] {
             // Past the response's first block: it doubles three times, then shrinks to the body.
             return LoggedIn({kit::ExpectLine("RETR 1"), kit::Send("+OK\r\nSubject: d\r\n\r\n" + std::string(20000, 'b') +
                                                                   "\r\n.\r\n")});
         }, Port(110), Pop3OpenSession, [](char *, int h) {
             char *header = nullptr, *body = nullptr;
             int result = InetPop3GetMessage(h, 0, -1, &header, &body);
             if (result == InetSuccess && std::strlen(body) != 20002) result = InetErrPop3Parse;
             FreeAll({header, body});
             return result;
         },
         Pop3Drop},
        {"message info", [] { return LoggedIn({kit::ExpectLine("TOP 1 0"), kit::Send(kMessage)}); }, Port(110),
         Pop3OpenSession, [](char *, int h) {
             char *from = nullptr, *to = nullptr, *cc = nullptr, *subject = nullptr, *body = nullptr;
             int result = InetPop3GetMessageInfo(h, 0, 0, &from, &to, &cc, &subject, &body);
             FreeAll({from, to, cc, subject, body});
             return result;
         },
         Pop3Drop},
        {"header field", [] { return std::vector<kit::Step>{}; }, {}, nullptr, [](char *, int) {
             char *value = nullptr;
             int result = InetPop3ParseMessageHeader("From: a\r\nSubject: b\r\n c", "subject", &value);
             FreeAll({value});
             return result;
         },
         nullptr},
        {"close", [] { return LoggedIn(pop3test::Quit()); }, Port(110), Pop3OpenSession,
         [](char *, int h) { return InetPop3Close(h); }, Pop3Drop},
    };
    for (const Row &row : rows) EachAllocationFails(row);
}

// Telnet: a session on the scripted server, closed afterwards (closing sends nothing).
uint16_t PortOf(const char *host) { return static_cast<uint16_t>(std::atoi(std::strchr(host, ':') + 1)); }
int TelnetOpenSession(const kit::Server &server) { return InetTelnetOpen("127.0.0.1", server.Port(), 0); }
void TelnetDrop(int handle) {
    if (handle >= 0 && handle < kTelnetSlots && TelnetConnectionTable[handle].inUse) InetTelnetClose(handle);
}

TEST(AllocationFailures, Telnet) {
    static const char *const kScript[] = {"login: ", "guest", "$ ", nullptr};
    const Row rows[] = {
        {"open", [] { return std::vector<kit::Step>{kit::WaitForClose()}; }, {}, nullptr,
         [](char *host, int) { return InetTelnetOpen("127.0.0.1", PortOf(host), 0); }, TelnetDrop},
        {"write", [] { return std::vector<kit::Step>{kit::ExpectLine("hello"), kit::WaitForClose()}; }, {},
         TelnetOpenSession, [](char *, int h) {
             unsigned long long written;
             return InetTelnetWrite(h, "hello", "\r\n", -1, &written, 500);
         },
         TelnetDrop},
        {"read", [] { return std::vector<kit::Step>{kit::Send("\xff\xfd\x01" "data"), kit::WaitForClose()}; }, {},
         TelnetOpenSession, [](char *, int h) {
             char buffer[5];
             unsigned long long n;
             return InetTelnetRead(h, buffer, sizeof buffer - 1, &n, 500);
         },
         TelnetDrop},
        {"read until", [] { return std::vector<kit::Step>{kit::Send("\xff\xfb\x03login: "), kit::WaitForClose()}; },
         {}, TelnetOpenSession, [](char *, int h) {
             char buffer[64];
             return InetTelnetReadUntil(h, buffer, sizeof buffer, "login: ", 500);
         },
         TelnetDrop},
        {"script", [] {
             return std::vector<kit::Step>{kit::Send("login: "), kit::ExpectLine("guest"), kit::Send("$ "),
                                           kit::WaitForClose()};
         }, {}, TelnetOpenSession, [](char *, int h) {
             char transcript[128];
             return InetTelnetRunScript(h, const_cast<const char **>(kScript), "\r\n", 2, transcript,
                                        sizeof transcript, 500);
         },
         TelnetDrop},
        {"close", [] { return std::vector<kit::Step>{kit::WaitForClose()}; }, {}, TelnetOpenSession,
         [](char *, int h) { return InetTelnetClose(h); }, TelnetDrop},
    };
    for (const Row &row : rows) EachAllocationFails(row);
}

// A mail with an attachment: the server answers each command, and the data with the answers to
// DATA, to the end of the data and to QUIT sent at once (each is read in its turn).
TEST(AllocationFailures, MailAndHostUtilities) {
    POP3_NEEDS_TEST_NETWORK();  // port 25 as well
    const std::string attachment = kit::TempPath("allocation-attachment.bin");
    {
        std::FILE *file = std::fopen(attachment.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(std::string(200, 'x').c_str(), file);
        std::fclose(file);
    }
    const Row rows[] = {
        {"mail", [] {
             return std::vector<kit::Step>{kit::Send("220 ready\r\n"), kit::ExpectLineStart("HELO"),
                                           kit::Send("250 hello\r\n"), kit::ExpectLineStart("MAIL FROM:"),
                                           kit::Send("250 ok\r\n"), kit::ExpectLineStart("RCPT TO:"),
                                           kit::Send("250 ok\r\n"), kit::ExpectLine("DATA"),
                                           kit::Send("354 go on\r\n250 queued\r\n221 bye\r\n"),
                                           kit::WaitForClose()};
         }, Port(25), nullptr, [&](char *, int) {
             return InetSendMail("127.0.0.1", "s@x", "r@x", "subject", "body\r\n.\r\n", attachment.c_str());
         },
         nullptr,
         // A reply that cannot be read for lack of memory is a failed reply of the dialogue.
         {InetErrOutOfMemory, InetErrSocket}},
        {"ping", [] { return std::vector<kit::Step>{}; }, {}, nullptr, [](char *, int) {
             int reachable = 0;
             return InetPing("127.0.0.1", &reachable, 1000);
         },
         nullptr,
         // The ICMP service that cannot make its handle for lack of memory has failed.
         {InetErrOutOfMemory, InetErrIcmpFailed}},
        {"resolve", [] { return std::vector<kit::Step>{}; }, {}, nullptr, [](char *, int) {
             char **addresses = nullptr;
             int count = 0;
             int result = InetResolveHostname("localhost", &addresses, &count);
             for (int i = 0; i < count && result == InetSuccess; ++i) InetFreeMemory(addresses[i]);
             if (result == InetSuccess) InetFreeMemory(addresses);
             return result;
         },
         nullptr},
    };
    for (const Row &row : rows) EachAllocationFails(row);
    kit::RemoveFile(attachment);
}

// The browser launch with the stand-in browser as the open command of the page class.
TEST(AllocationFailures, BrowserLaunch) {
#if defined(_WIN32)
    const std::string browser = "\"" + kit::NativePath(test::BinaryPath("record_args.exe")) + "\" %1";
#else
    const std::string browser = "\"" + test::BinaryPath("record_args") + "\" %1";
#endif
    std::string command;
    for (char c : browser) {  // a REGEDIT4 string: backslashes and quotes escaped
        if (c == '\\' || c == '"') command += '\\';
        command += c;
    }
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n\n[-HKEY_CLASSES_ROOT\\.html]\n\n[-HKEY_CLASSES_ROOT\\inetcall.page]\n\n"
                                     "[HKEY_CLASSES_ROOT\\.html]\n@=\"inetcall.page\"\n\n"
                                     "[HKEY_CLASSES_ROOT\\inetcall.page\\shell\\open\\command]\n@=\"" +
                                     command + "\"\n\n"));
    const std::string record = kit::TempPath("allocation-browser.txt");
    kit::SetEnv("INETCALL_RECORD_FILE", record.c_str());
    const Row row{"browser launch", [] { return std::vector<kit::Step>{}; }, {}, nullptr,
                  [](char *, int) { return InetLaunchDefaultWebBrowser("http://x/"); }, nullptr, {InetErrBrowserLaunch}};
    EachAllocationFails(row);
    // The stand-in browser of the last successful launch has run.
    std::string content;
    EXPECT_TRUE(kit::WaitForFile(record, &content, std::chrono::seconds(20)));
    EXPECT_EQ(content, "1\nhttp://x/\n");
    kit::RemoveFile(record);
    ASSERT_TRUE(kit::InstallRegistry("REGEDIT4\n\n[-HKEY_CLASSES_ROOT\\.html]\n\n[-HKEY_CLASSES_ROOT\\inetcall.page]\n"));
}

// A login with a password long enough that no string keeps it inside itself, on each protocol and
// login kind: no block that the calling thread gives back through operator delete still holds the
// password, the middle of its base64 or of the PLAIN text's, and the line that carried it was given
// back wiped. (Blocks of the allocator seam are freed with free, which the probe does not see; the
// library keeps secrets only in blocks of operator new, SecretText's.)
TEST(SecretWipes, NoBlockGivenBackHoldsThePassword) {
    POP3_NEEDS_TEST_NETWORK();  // port 110
    static const std::string password = "Zq9-a-password-long-enough-for-the-heap-7Xw";
    auto base64 = [](const std::string &bytes) {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (size_t i = 0; i < bytes.size(); i += 3) {
            unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
            if (i + 1 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
            if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
            text += kAlphabet[v >> 18];
            text += kAlphabet[v >> 12 & 63];
            text += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
            text += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
        }
        return text;
    };
    const std::string login = base64(password), plain = base64(std::string("\0u\0", 3) + password);
    auto middle = [](const std::string &text) { return text.substr(8, 20); };
    static std::string plainLine, loginLine;
    plainLine = "AUTH PLAIN " + plain;
    loginLine = login;
    const auto ftp = [] {
        return std::vector<kit::Step>{kit::Send("220 ready\r\n"), kit::ExpectLine("USER u"), kit::Send("331 pass\r\n"),
                                      kit::ExpectLine("PASS " + password), kit::Send("230 in\r\n"),
                                      kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n")};
    };
    const auto pop3 = [] {
        return std::vector<kit::Step>{kit::Send("+OK ready\r\n"), kit::ExpectLine("USER u"), kit::Send("+OK\r\n"),
                                      kit::ExpectLine("PASS " + password), kit::Send("+OK in\r\n"),
                                      kit::ExpectLine("QUIT"), kit::Send("+OK bye\r\n")};
    };
    const auto smtp = [](const char *auth, std::vector<kit::Step> login) {
        std::vector<kit::Step> steps{kit::Send("220 ready\r\n"), kit::ExpectLineStart("EHLO "),
                                     kit::Send(std::string("250-hello\r\n250 AUTH ") + auth + "\r\n")};
        steps.insert(steps.end(), login.begin(), login.end());
        for (kit::Step step : {kit::ExpectLineStart("MAIL FROM:"), kit::Send("250 ok\r\n"),
                               kit::ExpectLineStart("RCPT TO:"), kit::Send("250 ok\r\n"), kit::ExpectLine("DATA"),
                               kit::Send("354 go on\r\n"), kit::ReadThrough("\r\n.\r\n"), kit::Send("250 queued\r\n"),
                               kit::ExpectLine("QUIT"), kit::Send("221 bye\r\n")})
            steps.push_back(step);
        return steps;
    };
    auto mail = [](const std::string &host) {
        InetMail m{};
        m.size = sizeof m;
        m.server = host.c_str();
        m.sender = "ann@inetcall.test";
        m.recipients = "bob@inetcall.test";
        m.subject = "s";
        m.body = "b";
        m.user = "u";
        m.password = password.c_str();
        InetOptions options{};
        options.size = sizeof options;
        return InetSendMailEx(&m, &options);
    };
    auto traced = [] {
        InetOptions options{};
        options.size = sizeof options;
        options.trace = [](void *, int, const char *, size_t) {};
        return options;
    };
    const struct {
        const char *what;
        std::vector<kit::Step> script;
        kit::Options options;
        std::function<int(const std::string &host)> call;
    } rows[] = {
        {"InetFTPLogin", ftp(), {}, [](const std::string &host) {
             int handle = InetFTPLogin(host.c_str(), "u", password.c_str());
             return handle < 0 ? handle : InetFTPClose(handle);
         }},
        {"InetFTPOpen, traced", ftp(), {}, [&](const std::string &host) {
             InetOptions options = traced();
             int handle = InetFTPOpen(host.c_str(), "u", password.c_str(), &options);
             return handle < 0 ? handle : InetFTPClose(handle);
         }},
        {"InetPop3Open", pop3(), pop3test::OnPop3Port(), [](const std::string &) {
             int handle = -1;
             int result = InetPop3Open("127.0.0.1", "u", password.c_str(), &handle);
             return result < 0 ? result : InetPop3Close(handle);
         }},
        {"InetPop3OpenEx, traced", pop3(), {}, [&](const std::string &host) {
             InetOptions options = traced();
             int handle = -1;
             int result = InetPop3OpenEx(host.c_str(), "u", password.c_str(), &options, &handle);
             return result < 0 ? result : InetPop3Close(handle);
         }},
        {"InetSendMailEx, AUTH PLAIN", smtp("PLAIN", {kit::ExpectLine(plainLine), kit::Send("235 in\r\n")}), {}, mail},
        {"InetSendMailEx, AUTH LOGIN",
         smtp("LOGIN", {kit::ExpectLine("AUTH LOGIN"), kit::Send("334 VXNlcm5hbWU6\r\n"), kit::ExpectLine("dQ=="),
                        kit::Send("334 UGFzc3dvcmQ6\r\n"), kit::ExpectLine(loginLine), kit::Send("235 in\r\n")}),
         {}, mail},
    };
    for (const auto &row : rows) {
        kit::Server server(row.script, row.options);
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        HeapProbe probe;
        probe.marks = {middle(password), middle(login), middle(plain)};
        probe.least = password.size();
        t_probe = &probe;
        int result = row.call(host);
        t_probe = nullptr;
        EXPECT_EQ(result, InetSuccess) << row.what << ": " << Detail();
        EXPECT_TRUE(server.Finish()) << row.what;
        EXPECT_EQ(probe.holding, 0) << row.what << ": a block of " << probe.firstHolding
                                    << " bytes went back holding the password";
        EXPECT_GE(probe.wiped, 1) << row.what << ": no block went back wiped";
    }
}

// A secret text wipes the block it lets go, when it takes a new one and when it ends.
TEST(SecretWipes, TheSecretTextWipesEveryBlockItGivesBack) {
    const std::string secret = "a secret of forty bytes or so, for a test";
    HeapProbe probe;
    probe.marks = {secret.substr(2, 20)};
    probe.least = secret.size();
    t_probe = &probe;
    {
        SecretText text;
        bool joined = text.Join({secret}) && text.Join({secret, secret});
        t_probe = nullptr;
        ASSERT_TRUE(joined);
        t_probe = &probe;
    }
    t_probe = nullptr;
    EXPECT_EQ(probe.holding, 0);
    EXPECT_EQ(probe.wiped, 2);
}

}  // namespace

// Every allocation through operator new of the armed thread is counted, and the chosen one fails.
// new and delete are replaced as a pair over malloc and free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Each block carries its size in front of it, for the heap probe.
namespace {
constexpr size_t kBlockHeader = 16;  // keeps the alignment that malloc gives
void *TakeBlock(size_t size) {
    char *block = static_cast<char *>(std::malloc(size + kBlockHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    return block + kBlockHeader;
}
void GiveBlock(void *p) {
    if (!p) return;
    char *block = static_cast<char *>(p) - kBlockHeader;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    if (HeapProbe *probe = t_probe) {
        t_probe = nullptr;  // the probe's own work allocates nothing, but stays outside itself
        Inspect(*probe, static_cast<const char *>(p), size);
        t_probe = probe;
    }
    std::free(block);
}
}  // namespace
void *operator new(size_t size) {
    if (Fails()) throw std::bad_alloc();
    if (void *p = TakeBlock(size)) return p;
    throw std::bad_alloc();
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    if (Fails()) return nullptr;
    return TakeBlock(size);
}
void *operator new[](size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *p) noexcept { GiveBlock(p); }
void operator delete[](void *p) noexcept { GiveBlock(p); }
void operator delete(void *p, size_t) noexcept { GiveBlock(p); }
void operator delete[](void *p, size_t) noexcept { GiveBlock(p); }
