// FTPS against the real servers (tests/servers/ftp.sh): explicit TLS 1.3 and TLS 1.2 and implicit
// TLS, each demanding that a data connection resume the control connection's session; transfers
// of 0 B, 1 B and 10 MB byte for byte on the server's disk in both modes and both types; a
// listing; the raw command's callback; a bad certificate and a refused AUTH TLS with no USER sent;
// a download whose data connection is cut without the TLS close. The DLL under wine (TLS 1.2
// only, no resumption) uses the instance that does not demand resumption (ftps-noreuse), and
// shows the clear error that the demanding one gives it. Skipped without the servers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/detail.h"
#include "ftp_support.h"
#include "kit/socket.h"
#include "tls/tls.h"
#include "support.h"

namespace {

using namespace std::chrono_literals;

const char *ModeName(int passive) { return passive ? "passive" : "active"; }

std::string Describe(int handle) {
    char text[512] = "";
    if (FtpHandleInRange(handle) && FtpConnectionTable[handle].control.tls)
        TlsDescribe(FtpConnectionTable[handle].control.tls, text, sizeof text);
    return text;
}

// The trace of a session, each line with "> " (sent), "< " (received) or "= " (the library's note).
void Record(void *context, int direction, const char *line, size_t length) {
    const char *mark = direction == 2 ? "= " : direction ? "< " : "> ";
    static_cast<std::vector<std::string> *>(context)->push_back(mark + std::string(line, length));
}

// Counts the USER commands in a server log from offset on.
size_t CountUser(const std::string &log, size_t offset) {
    size_t count = 0;
    for (size_t at = log.find("\"USER ", offset); at != std::string::npos; at = log.find("\"USER ", at + 1)) ++count;
    return count;
}

// One FTPS instance of the servers: its port, TLS mode, log and passive port range.
struct Instance {
    const char *name;  // the log's name
    const char *portVariable;
    int tls;
    uint16_t passiveBase;
};
const Instance kExplicit13{"ftps", "INETCALL_FTPS_PORT", InetTlsExplicit, 40100};
const Instance kNoReuse{"ftps-noreuse", "INETCALL_FTPS_NOREUSE_PORT", InetTlsExplicit, 40200};
const Instance kImplicit{"ftps-implicit", "INETCALL_FTPS_IMPLICIT_PORT", InetTlsImplicit, 40300};
const Instance kExplicit12{"ftps-tls12", "INETCALL_FTPS_TLS12_PORT", InetTlsExplicit, 40400};

// The instances whose data connections work on this target: natively the ones that demand
// resumption, on TLS 1.3 and 1.2 and implicit; under wine, whose Schannel cannot resume, the one
// that does not demand it.
std::vector<const Instance *> Working() {
    if (kit::UnderWine()) return {&kNoReuse};
    return {&kExplicit13, &kExplicit12, &kImplicit};
}

class FtpsReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (Env("INETCALL_FTP_HOST").empty() || Env("INETCALL_FTPS_PORT").empty())
            GTEST_SKIP() << "the FTPS servers are not running (tests/servers/run.sh starts them)";
        if (!TlsAvailable()) GTEST_SKIP() << "no TLS provider";
        host_ = Env("INETCALL_FTP_HOST");
        user_ = Env("INETCALL_FTP_USER");
        password_ = Env("INETCALL_FTP_PASSWORD");
        home_ = Env("INETCALL_FTP_HOME");
        ca_ = Env("INETCALL_TLS_CA");
    }
    void TearDown() override {
        for (int handle : handles_)
            if (FtpConnectionTable[handle].inUse) {
                EXPECT_EQ(InetFTPClose(handle), InetSuccess);
            }
    }

    InetOptions Options(const Instance &instance, const char *ca = nullptr) const {
        InetOptions options{};
        options.size = sizeof options;
        options.port = std::atoi(Env(instance.portVariable).c_str());
        options.timeoutMs = 10000;
        options.tls = instance.tls;
        options.caFile = ca ? ca : ca_.c_str();
        options.serverName = "localhost";
        return options;
    }
    int Open(const Instance &instance, const std::string &host = "") {
        InetOptions options = Options(instance);
        int handle = InetFTPOpen(host.empty() ? host_.c_str() : host.c_str(), user_.c_str(), password_.c_str(), &options);
        EXPECT_GE(handle, 0) << instance.name << ": " << Detail();
        if (handle >= 0) handles_.push_back(handle);
        return handle;
    }
    std::string OnServer(const std::string &name) const {
        std::string content;
        EXPECT_TRUE(kit::ReadFile(kit::NativePath(home_ + "/" + name), &content)) << name << " on the server";
        return content;
    }
    std::string Log(const Instance &instance) const {
        std::string log;
        kit::ReadFile(kit::NativePath(Env("INETCALL_FTPS_LOGS") + "/" + instance.name + ".log"), &log);
        return log;
    }
    // Logs in and out once, then waits (bounded) until the log holds that login's USER after
    // offset: from then on the log has everything the failed attempts before made it write.
    void AwaitMarker(const Instance &instance, size_t offset) {
        int handle = Open(instance);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(InetFTPClose(handle), InetSuccess);
        for (int i = 0; i < 200 && CountUser(Log(instance), offset) == 0; ++i) std::this_thread::sleep_for(10ms);
    }

    std::string host_, user_, password_, home_, ca_;
    std::vector<int> handles_;
};

TEST_F(FtpsReal, TransfersAreByteExactInBothModesAndTypes) {
    const std::string text = "line one\r\nline two\nbare\rend\r\n";
    const struct {
        const char *what;
        std::string content;
    } files[] = {{"0 bytes", ""}, {"1 byte", "x"}, {"10 MB", ftptest::Pattern(10000000)}, {"text", text}};
    const struct {
        int passive, fileType;
        const char *what;
    } modes[] = {{1, 2, "passive binary"}, {0, 2, "active binary"}, {1, 1, "passive ASCII"}, {0, 1, "active ASCII"}};
    for (const Instance *instance : Working()) {
        int handle = Open(*instance);
        ASSERT_GE(handle, 0);
        EXPECT_TRUE(FtpConnectionTable[handle].protectData) << instance->name;
        const std::string tls = Describe(handle);
        const char *version = instance == &kExplicit13 && !kit::UnderWine() ? "TLSv1.3" : nullptr;
        if (instance == &kExplicit12 || kit::UnderWine()) version = "TLSv1.2";
        if (version) {
            EXPECT_NE(tls.find(version), std::string::npos) << tls;
        }
        for (const auto &mode : modes) {
            ASSERT_EQ(InetFTPSetPassiveMode(handle, mode.passive), InetSuccess);
            for (const auto &file : files) {
                const std::string what = std::string(instance->name) + ", " + file.what + ", " + mode.what;
                std::string sent = ftptest::LocalFile("ftps-sent.bin", &file.content);
                std::string back = ftptest::LocalFile("ftps-back.bin");
                EXPECT_EQ(InetFTPSendFile(handle, sent.c_str(), "moved.bin", mode.fileType), InetSuccess)
                    << what << ": " << Detail();
                std::string stored = OnServer("moved.bin");
                EXPECT_TRUE(stored == file.content) << what << ": the server holds " << stored.size() << " bytes";
                EXPECT_EQ(InetFTPRetrieveFile(handle, back.c_str(), "moved.bin", mode.fileType), InetSuccess)
                    << what << ": " << Detail();
                std::string got;
                EXPECT_TRUE(kit::ReadFile(back, &got)) << what;
                EXPECT_TRUE(got == file.content) << what << ": " << got.size() << " bytes back";
                EXPECT_EQ(InetFTPDelete(handle, "moved.bin"), InetSuccess) << what;
                kit::RemoveFile(sent);
                kit::RemoveFile(back);
            }
        }
    }
}

TEST_F(FtpsReal, AListingComesOverTls) {
    for (const Instance *instance : Working()) {
        int handle = Open(*instance);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(InetFTPMakeDir(handle, "listed"), InetSuccess);
        const std::string one = "1";
        std::string local = ftptest::LocalFile("ftps-listed.bin", &one);
        ASSERT_EQ(InetFTPSendFile(handle, local.c_str(), "listed/a.txt", 2), InetSuccess) << Detail();
        ASSERT_EQ(InetFTPSendFile(handle, local.c_str(), "listed/b.txt", 2), InetSuccess) << Detail();
        ASSERT_EQ(InetFTPChangeDir(handle, "listed"), InetSuccess);
        for (int passive : {1, 0}) {
            ASSERT_EQ(InetFTPSetPassiveMode(handle, passive), InetSuccess);
            char **list = nullptr;
            int count = 0;
            ASSERT_EQ(InetFTPGetDirList(handle, &list, &count), InetSuccess) << instance->name << ": " << Detail();
            const std::vector<std::string> expected{"./", "../", "a.txt", "b.txt"};
            EXPECT_EQ(ftptest::TakeNames(list, count), expected) << instance->name << ", " << ModeName(passive);
        }
        EXPECT_EQ(InetFTPDelete(handle, "a.txt"), InetSuccess);
        EXPECT_EQ(InetFTPDelete(handle, "b.txt"), InetSuccess);
        EXPECT_EQ(InetFTPChangeDir(handle, ".."), InetSuccess);
        EXPECT_EQ(InetFTPRemoveDir(handle, "listed"), InetSuccess);
        kit::RemoveFile(local);
    }
}

// The raw command's data: stored from memory, then retrieved into memory, through the callback.
struct Moved {
    std::string toSend, received;
    long long lastReceive = 1;
    int sendResult = 0;
} g_moved;

int SendFromMemory(int handle, int code) {
    if (code != 150 && code != 125) return code;
    g_moved.sendResult = InetFTPSendData(handle, g_moved.toSend.data(), g_moved.toSend.size());
    return g_moved.sendResult < 0 ? g_moved.sendResult : 0;
}

int ReceiveToMemory(int handle, int code) {
    if (code != 150 && code != 125) return code;
    std::vector<char> buffer(100000);
    for (int i = 0; i < 100000; ++i) {
        g_moved.lastReceive = InetFTPReceiveData(handle, buffer.data(), static_cast<long long>(buffer.size()));
        if (g_moved.lastReceive <= 0) break;
        g_moved.received.append(buffer.data(), static_cast<size_t>(g_moved.lastReceive));
    }
    return g_moved.lastReceive < 0 ? static_cast<int>(g_moved.lastReceive) : 0;
}

TEST_F(FtpsReal, TheRawCommandsCallbackMovesDataOverTls) {
    for (const Instance *instance : Working()) {
        int handle = Open(*instance);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(InetFTPCommand(handle, "TYPE I", nullptr, 0, nullptr), 200);
        for (int passive : {1, 0}) {
            const std::string what = std::string(instance->name) + ", " + ModeName(passive);
            ASSERT_EQ(InetFTPSetPassiveMode(handle, passive), InetSuccess);
            g_moved = Moved{};
            g_moved.toSend = ftptest::Pattern(3000000);
            EXPECT_EQ(InetFTPCommand(handle, "STOR raw.bin", nullptr, 0, SendFromMemory), 226) << what << Detail();
            EXPECT_EQ(g_moved.sendResult, static_cast<int>(g_moved.toSend.size())) << what;
            EXPECT_TRUE(OnServer("raw.bin") == g_moved.toSend) << what;
            EXPECT_EQ(InetFTPCommand(handle, "RETR raw.bin", nullptr, 0, ReceiveToMemory), 226) << what << Detail();
            EXPECT_EQ(g_moved.lastReceive, 0) << what;
            EXPECT_TRUE(g_moved.received == g_moved.toSend) << what << ": " << g_moved.received.size() << " bytes";
            // A refusal reaches the callback before any handshake; the session goes on.
            EXPECT_EQ(InetFTPCommand(handle, "RETR no-such-file", nullptr, 0, ReceiveToMemory), 550) << what;
            EXPECT_EQ(InetFTPDelete(handle, "raw.bin"), InetSuccess) << what;
        }
    }
}

TEST_F(FtpsReal, ABadCertificateAndARefusedAuthTlsSendNoUser) {
    const std::string otherCa = Env("INETCALL_TLS_OTHER_CA");
    for (const Instance *instance : {&kExplicit13, &kImplicit}) {
        const size_t offset = Log(*instance).size();
        InetOptions options = Options(*instance, otherCa.c_str());
        std::vector<std::string> trace;
        options.trace = Record;
        options.traceContext = &trace;
        EXPECT_EQ(InetFTPOpen(host_.c_str(), user_.c_str(), password_.c_str(), &options), InetErrCertUntrusted)
            << instance->name << ": " << Detail();
        EXPECT_NE(Detail().find("certificate"), std::string::npos) << Detail();
        for (const std::string &line : trace) EXPECT_EQ(line.find("USER"), std::string::npos) << line;
        AwaitMarker(*instance, offset);
        EXPECT_EQ(CountUser(Log(*instance), offset), 1u)
            << instance->name << ": only the marker's login reached the server\n" << Log(*instance).substr(offset);
    }
    // The plain server answers AUTH TLS with 530: no login follows, whatever the password.
    InetOptions options = Options(kExplicit13);
    options.port = std::atoi(Env("INETCALL_FTP_PORT").c_str());
    std::vector<std::string> trace;
    options.trace = Record;
    options.traceContext = &trace;
    EXPECT_EQ(InetFTPOpen(host_.c_str(), user_.c_str(), password_.c_str(), &options), InetErrTlsNotOffered);
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[1], "> AUTH TLS");
    EXPECT_EQ(trace[2].substr(0, 6), "< 530 ");
    EXPECT_NE(Detail().find("AUTH TLS: 530"), std::string::npos) << Detail();
    EXPECT_EQ(ftptest::SessionsInUse(), 0);
}

TEST_F(FtpsReal, TheTraceShowsTheProtectionAndMasksThePassword) {
    const Instance &instance = *Working().front();
    InetOptions options = Options(instance);
    std::vector<std::string> trace;
    options.trace = Record;
    options.traceContext = &trace;
    int handle = InetFTPOpen(host_.c_str(), user_.c_str(), password_.c_str(), &options);
    ASSERT_GE(handle, 0) << Detail();
    EXPECT_EQ(InetFTPClose(handle), InetSuccess);
    std::string all;
    for (const std::string &line : trace) all += line + "\n";
    for (const char *line : {"> AUTH TLS\n< 234 ", "> USER ", "> PASS ****\n< 230 ", "> PBSZ 0\n< 200 ",
                             "> PROT P\n< 200 ", "> QUIT\n< 221 "})
        EXPECT_NE(all.find(line), std::string::npos) << line << " in\n" << all;
    EXPECT_EQ(all.find(password_), std::string::npos);
    // The handshake's note follows AUTH TLS's reply: version, cipher and the certificate's subject.
    size_t note = all.find("\n= TLSv1.");
    EXPECT_NE(note, std::string::npos) << all;
    EXPECT_LT(all.find("< 234 "), note) << all;
    EXPECT_LT(note, all.find("> USER ")) << all;
    EXPECT_NE(all.find("localhost", note), std::string::npos) << all;
    EXPECT_NE(all.find(", subject ", note), std::string::npos) << all;
}

// A loopback proxy in front of one instance: the control connection and every passive data
// connection (the instance's whole passive range) pass through it on 127.0.0.2 (an address that no
// client connection of the suite takes its ports from), and a data
// connection from the server is cut after a number of bytes with a plain TCP close toward the
// client (no TLS close) and a reset toward the server.
class CuttingProxy {
public:
    CuttingProxy(const std::string &target, uint16_t port, uint16_t passiveBase, size_t cutAfter)
        : target_(target), port_(port), cutAfter_(cutAfter) {
        control_ = kit::Socket::Listen(kAddress, 0);
        for (uint16_t p = passiveBase; p < passiveBase + 100; ++p) {
            kit::Socket listener = kit::Socket::Listen(kAddress, p);
            if (listener.Valid()) data_.push_back({p, std::move(listener)});
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~CuttingProxy() {
        stop_ = true;
        thread_.join();
    }
    static constexpr char kAddress[] = "127.0.0.2";
    uint16_t Port() const { return control_.LocalPort(); }
    bool Cut() const { return cut_; }
    // Every port of the passive range listens, so whichever the server names is reached.
    bool Complete() const { return control_.Valid() && data_.size() == 100; }

private:
    struct Pair {
        kit::Socket client, server;
        bool data;
        size_t toClient = 0;
        bool done = false;
    };
    // Moves what is waiting from one side to the other: false once that side has ended.
    static bool Move(const kit::Socket &from, const kit::Socket &to, size_t *count) {
        if (from.WaitReadable(0ms) != 1) return true;
        char buffer[16384];
        long n = from.Receive(buffer, sizeof buffer);
        if (n <= 0) return false;
        if (count) *count += static_cast<size_t>(n);
        return to.SendAll(std::string_view(buffer, static_cast<size_t>(n)));
    }
    void Accept(const kit::Socket &listener, uint16_t port, bool data) {
        if (listener.WaitReadable(0ms) != 1) return;
        Pair pair{listener.Accept(), kit::Socket::Connect(target_, port, 2000ms), data};
        if (pair.client.Valid() && pair.server.Valid()) pairs_.push_back(std::move(pair));
    }
    void Run() {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            Accept(control_, port_, false);
            for (auto &[p, listener] : data_) Accept(listener, p, true);
            for (Pair &pair : pairs_) {
                if (pair.done) continue;
                bool open = Move(pair.client, pair.server, nullptr) && Move(pair.server, pair.client, &pair.toClient);
                if (pair.data && pair.toClient >= cutAfter_) {
                    pair.client.Close();
                    pair.server.Reset();
                    pair.done = cut_ = true;
                } else if (!open) {
                    pair.client.Close();
                    pair.server.Close();
                    pair.done = true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    std::string target_;
    uint16_t port_;
    size_t cutAfter_;
    kit::Socket control_;
    std::vector<std::pair<uint16_t, kit::Socket>> data_;
    std::vector<Pair> pairs_;
    std::atomic<bool> stop_{false}, cut_{false};
    std::thread thread_;
};

TEST_F(FtpsReal, ADownloadCutWithoutTheTlsCloseFails) {
    const Instance &instance = *Working().front();
    // Large enough that the server is still sending when the cut comes.
    const std::string content = ftptest::Pattern(40000000);
    std::string local = ftptest::LocalFile("ftps-cut.bin", &content);
    int direct = Open(instance);
    ASSERT_GE(direct, 0);
    ASSERT_EQ(InetFTPSendFile(direct, local.c_str(), "cut.bin", 2), InetSuccess) << Detail();

    CuttingProxy proxy(host_, static_cast<uint16_t>(std::atoi(Env(instance.portVariable).c_str())),
                       instance.passiveBase, 1000000);
    ASSERT_TRUE(proxy.Complete());
    InetOptions options = Options(instance);
    options.port = proxy.Port();
    int handle = InetFTPOpen(CuttingProxy::kAddress, user_.c_str(), password_.c_str(), &options);
    ASSERT_GE(handle, 0) << Detail();
    handles_.push_back(handle);
    ASSERT_EQ(InetFTPSetPassiveMode(handle, 1), InetSuccess);
    std::string back = ftptest::LocalFile("ftps-cut-back.bin");
    int result = InetFTPRetrieveFile(handle, back.c_str(), "cut.bin", 2);
    EXPECT_TRUE(proxy.Cut());
    EXPECT_LT(result, 0) << "a cut download is no success";
    EXPECT_NE(Detail().find("without the TLS close"), std::string::npos) << Detail();
    std::string got;
    kit::ReadFile(back, &got);
    EXPECT_LT(got.size(), content.size());
    ftptest::ExpectNoDataConnection(handle, "after the cut");
    EXPECT_EQ(InetFTPDelete(direct, "cut.bin"), InetSuccess);
    kit::RemoveFile(local);
    kit::RemoveFile(back);
}

TEST_F(FtpsReal, UnderWineADataConnectionThatMustResumeGivesItsOwnError) {
    if (!kit::UnderWine()) GTEST_SKIP() << "only Schannel under wine cannot resume a session";
    // ftps demands resumption (vsftpd's require_ssl_reuse=YES), which wine's Schannel cannot give:
    // the server answers 522 and ends the session, in either direction and either mode.
    const std::string one = "1";
    std::string sent = ftptest::LocalFile("ftps-noresume-sent.bin", &one);
    {
        std::FILE *file = std::fopen(kit::NativePath(home_ + "/noresume-there.bin").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputc('1', file);
        std::fclose(file);
    }
    std::string back = ftptest::LocalFile("ftps-noresume-back.bin");
    for (int passive : {1, 0}) {
        for (bool upload : {true, false}) {
            const std::string what = std::string(ModeName(passive)) + (upload ? " upload" : " download");
            int handle = Open(kExplicit13);
            ASSERT_GE(handle, 0);
            ASSERT_EQ(InetFTPSetPassiveMode(handle, passive), InetSuccess);
            int result = upload ? InetFTPSendFile(handle, sent.c_str(), "noresume.bin", 2)
                                : InetFTPRetrieveFile(handle, back.c_str(), "noresume-there.bin", 2);
            EXPECT_EQ(result, InetErrTlsHandshake) << what << ": " << Detail();
            EXPECT_NE(Detail().find("resume the control connection's TLS session"), std::string::npos)
                << what << ": " << Detail();
            ftptest::Drop(handle);
        }
    }
    kit::RemoveFile(sent);
    kit::RemoveFile(back);
}

}  // namespace
