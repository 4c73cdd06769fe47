// Retrieves and sends one large file through the shared library and through curl, alternately, on
// the same server in the same run; reports the medians of throughput (MB/s, 10^6 bytes a second)
// and client CPU seconds (user + system) of each, and the time a command's round trip takes. The library is timed by this program's own clock
// and rusage around login, transfer and close; curl as a whole process, by its wait4 rusage.
//
//   inetcall_ftp_bench MIB ROUNDS LOCAL_DIR   (server from INETCALL_FTP_HOST, _PORT, _USER,
//                                              _PASSWORD, _HOME, as tests/servers/ftp.sh prints)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inetcall.h"
#include "measure.h"

namespace {


using namespace bench;

struct Sample {
    double seconds;
    double cpu;
};


bool SameBytes(const std::string &a, const std::string &b) {
    std::FILE *fa = std::fopen(a.c_str(), "rb");
    std::FILE *fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}


// FTPS runs against the instance with explicit TLS that demands resumption (TLS 1.3), the CA of
// the test PKI verifying it, on both sides.
bool g_tls = false;

// A session of the library: the classic login, or InetFTPOpen with explicit TLS.
int Open() {
    std::string user = Env("INETCALL_FTP_USER"), password = Env("INETCALL_FTP_PASSWORD");
    if (!g_tls) {
        std::string host = Env("INETCALL_FTP_HOST") + ":" + Env("INETCALL_FTP_PORT");
        return InetFTPLoginEx(host.data(), user.c_str(), password.c_str(), 30000);
    }
    const std::string ca = Env("INETCALL_TLS_CA");
    InetOptions options{};
    options.size = sizeof options;
    options.port = std::atoi(Env("INETCALL_FTPS_PORT").c_str());
    options.timeoutMs = 30000;
    options.tls = InetTlsExplicit;
    options.caFile = ca.c_str();
    return InetFTPOpen(Env("INETCALL_FTP_HOST").c_str(), user.c_str(), password.c_str(), &options);
}

// curl's URL and the options of the same kind of connection.
std::vector<std::string> CurlBase(const char *path) {
    std::string port = Env(g_tls ? "INETCALL_FTPS_PORT" : "INETCALL_FTP_PORT");
    std::vector<std::string> args{"curl", "-s", "-S"};
    if (g_tls) args.insert(args.end(), {"--ssl-reqd", "--cacert", Env("INETCALL_TLS_CA")});
    args.push_back("ftp://" + Env("INETCALL_FTP_USER") + ":" + Env("INETCALL_FTP_PASSWORD") + "@" +
                   Env("INETCALL_FTP_HOST") + ":" + port + "/" + path);
    return args;
}

// One whole session of the library: login, passive mode, the transfer, close.
Sample Ours(bool retrieve, const std::string &local, const char *remote) {
    double cpu = SelfCpu(), start = Now();
    int handle = Open();
    int result = handle;
    if (handle >= 0) {
        InetFTPSetPassiveMode(handle, 1);
        result = retrieve ? InetFTPRetrieveFile(handle, local.c_str(), remote, 2)
                          : InetFTPSendFile(handle, local.c_str(), remote, 2);
        InetFTPClose(handle);
    }
    Sample sample{Now() - start, SelfCpu() - cpu};
    if (result < 0) {
        std::fprintf(stderr, "library %s failed: %d\n", retrieve ? "retrieve" : "send", result);
        std::exit(1);
    }
    return sample;
}

// curl as a whole process: its wall time and its CPU as wait4 reports it.
Sample RunCurl(const std::vector<std::string> &args, const char *what) {
    const Process curl = Spawn(args);
    if (!curl.ok) {
        std::fprintf(stderr, "curl %s failed\n", what);
        std::exit(1);
    }
    return {curl.wall, curl.cpu};
}

Sample Curl(bool retrieve, const std::string &local, const char *remote) {
    std::vector<std::string> args = CurlBase(remote);
    args.insert(args.end() - 1, {retrieve ? "-o" : "-T", local});
    return RunCurl(args, retrieve ? "retrieve" : "send");
}

// Connect to logged in: the library's open (and its close, timed apart), against curl logging in
// and asking the size of a file (-I: SIZE and MDTM, no data connection) as a whole process.
struct LoginSample {
    double open;
    double whole;
};
LoginSample OursLogin() {
    double start = Now();
    int handle = Open();
    double open = Now() - start;
    if (handle < 0) {
        std::fprintf(stderr, "library login failed: %d\n", handle);
        std::exit(1);
    }
    InetFTPClose(handle);
    return {open, Now() - start};
}

Sample CurlLogin() {
    std::vector<std::string> args = CurlBase("source.bin");
    args.insert(args.end() - 1, {"-I", "-o", "/dev/null"});
    return RunCurl(args, "login");
}

// One session that sends a run of commands, each answered before the next leaves: what a command's
// round trip costs. curl sends the same commands as quotes, then lists the folder it is in.
constexpr int kCommands = 200;

Sample OursCommands() {
    double cpu = SelfCpu(), start = Now();
    int handle = Open();
    int result = handle;
    const std::string folder = Env("INETCALL_FTP_HOME") + "/empty";
    for (int i = 0; i < kCommands && result >= 0; ++i) result = InetFTPChangeDir(handle, folder.c_str());
    if (handle >= 0) InetFTPClose(handle);
    Sample sample{Now() - start, SelfCpu() - cpu};
    if (result < 0) {
        std::fprintf(stderr, "library commands failed: %d\n", result);
        std::exit(1);
    }
    return sample;
}

Sample CurlCommands() {
    std::vector<std::string> args = CurlBase("");
    std::string url = args.back();
    args.pop_back();
    args.insert(args.end(), {"-o", "/dev/null"});
    for (int i = 0; i < kCommands; ++i) {
        args.push_back("-Q");
        args.push_back("CWD " + Env("INETCALL_FTP_HOME") + "/empty");
    }
    args.push_back(url);
    return RunCurl(args, "commands");
}

void Report(const char *what, long long bytes, const std::vector<Sample> &ours, const std::vector<Sample> &curl) {
    const auto rates = [&](const std::vector<Sample> &samples) {
        std::vector<double> out;
        for (const Sample &s : samples) out.push_back(static_cast<double>(bytes) / 1e6 / s.seconds);
        return out;
    };
    const auto cpus = [](const std::vector<Sample> &samples) {
        std::vector<double> out;
        for (const Sample &s : samples) out.push_back(s.cpu);
        return out;
    };
    double oursRate = Median(rates(ours)), curlRate = Median(rates(curl));
    double oursCpu = Median(cpus(ours)), curlCpu = Median(cpus(curl));
    std::printf("%-4s library %8.1f MB/s %6.3f s CPU | curl %8.1f MB/s %6.3f s CPU | throughput x%.2f, CPU x%.2f\n",
                what, oursRate, oursCpu, curlRate, curlCpu, oursRate / curlRate, oursCpu / curlCpu);
}

// One run of every measurement on one kind of connection (plain or FTPS), in the same rounds.
int Run(long long bytes, int rounds, const std::string &dir, const std::string &source) {
    const std::string home = Env("INETCALL_FTP_HOME");
    const std::string oursLocal = dir + "/library.bin", curlLocal = dir + "/curl.bin";
    std::vector<Sample> oursRetr, curlRetr, oursStor, curlStor, oursCommands, curlCommands, curlLogins;
    std::vector<LoginSample> oursLogins;
    for (int round = 0; round < rounds; ++round) {
        // Who goes first alternates, so that neither always meets a warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                oursRetr.push_back(Ours(true, oursLocal, "source.bin"));
                oursStor.push_back(Ours(false, source, "library-up.bin"));
                oursCommands.push_back(OursCommands());
                for (int i = 0; i < 4; ++i) oursLogins.push_back(OursLogin());
            } else {
                curlRetr.push_back(Curl(true, curlLocal, "source.bin"));
                curlStor.push_back(Curl(false, source, "curl-up.bin"));
                curlCommands.push_back(CurlCommands());
                for (int i = 0; i < 4; ++i) curlLogins.push_back(CurlLogin());
            }
        }
        if (FileSize(oursLocal) != bytes || FileSize(curlLocal) != bytes || FileSize(home + "/library-up.bin") != bytes ||
            FileSize(home + "/curl-up.bin") != bytes) {
            std::fprintf(stderr, "round %d: a file has the wrong size\n", round);
            return 1;
        }
        if (round == 0 && (!SameBytes(oursLocal, source) || !SameBytes(home + "/library-up.bin", source))) {
            std::fprintf(stderr, "the library's copies differ from the source\n");
            return 1;
        }
    }
    std::printf("%s: %lld MiB, %d rounds, medians (MB/s = 10^6 bytes a second; CPU = client user + system)\n",
                g_tls ? "FTPS (explicit TLS, data resumed)" : "FTP", bytes >> 20, rounds);
    Report("RETR", bytes, oursRetr, curlRetr);
    Report("STOR", bytes, oursStor, curlStor);
    const auto perCommand = [](const std::vector<Sample> &samples) {
        std::vector<double> out;
        for (const Sample &s : samples) out.push_back(s.seconds * 1e3 / kCommands);
        return Median(out);
    };
    std::printf("CWD  library %8.3f ms a command (login and close included) | curl %8.3f ms (and one listing)\n",
                perCommand(oursCommands), perCommand(curlCommands));
    std::vector<double> opens, wholes, curls;
    for (const LoginSample &s : oursLogins) {
        opens.push_back(s.open * 1e3);
        wholes.push_back(s.whole * 1e3);
    }
    for (const Sample &s : curlLogins) curls.push_back(s.seconds * 1e3);
    std::printf("LOGIN library %7.2f ms connect to logged in (%.2f ms with the close) | curl %7.2f ms "
                "(a whole process: login, SIZE, MDTM, QUIT) | x%.2f\n",
                Median(opens), Median(wholes), Median(curls), Median(opens) / Median(curls));
    for (const std::string &path : {oursLocal, curlLocal}) std::remove(path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s MIB ROUNDS LOCAL_DIR [plain|tls|both]\n", argv[0]);
        return 2;
    }
    const long long bytes = std::atoll(argv[1]) << 20;
    const int rounds = std::atoi(argv[2]);
    const std::string dir = argv[3];
    const std::string kinds = argc == 5 ? argv[4] : "both";
    const std::string home = Env("INETCALL_FTP_HOME");
    // The file to retrieve is put straight into the server's folder; the one to send is local.
    const std::string source = dir + "/source.bin";
    if (!WriteSource(source, bytes) || !WriteSource(home + "/source.bin", bytes)) {
        std::fprintf(stderr, "cannot write the %lld-byte files\n", bytes);
        return 1;
    }
    if (mkdir((home + "/empty").c_str(), 0755) != 0) {
        std::fprintf(stderr, "cannot make the empty folder\n");
        return 1;
    }
    int status = 0;
    if (kinds != "tls") status |= Run(bytes, rounds, dir, source);
    if (kinds != "plain" && !Env("INETCALL_FTPS_PORT").empty()) {
        g_tls = true;
        status |= Run(bytes, rounds, dir, source);
    }
    std::remove(source.c_str());
    return status;
}
