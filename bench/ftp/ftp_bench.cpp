// Retrieves and sends one large file through the shared library and through curl, alternately, on
// the same server in the same run; reports the medians of throughput (MB/s, 10^6 bytes a second)
// and client CPU seconds (user + system) of each, and the time a command's round trip takes. The
// library is timed by this program's own clock and rusage around login, transfer and close; curl as
// a whole process, by its wait4 rusage. Two more kinds: "resume" (a download cut at half and
// continued, the progress callback on and off, sessions of InetFTPOpen (EPSV) against classic ones
// (PASV)), "stor" (the classic upload alone, each round to a file the server does not have yet) and
// "retr" (the classic download alone, each round into a file that LOCAL_DIR does not have yet).
//
//   inetcall_ftp_bench MIB ROUNDS LOCAL_DIR [plain|tls|both|resume|stor|retr]
//       (server from INETCALL_FTP_HOST, _PORT, _USER, _PASSWORD, _HOME, as tests/servers/ftp.sh prints)
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

double MedianRate(long long bytes, const std::vector<Sample> &samples) {
    std::vector<double> rates;
    for (const Sample &s : samples) rates.push_back(static_cast<double>(bytes) / 1e6 / s.seconds);
    return Median(rates);
}

double MedianCpu(const std::vector<Sample> &samples) {
    std::vector<double> cpus;
    for (const Sample &s : samples) cpus.push_back(s.cpu);
    return Median(cpus);
}

void Report(const char *what, long long bytes, const std::vector<Sample> &ours, const std::vector<Sample> &curl) {
    double oursRate = MedianRate(bytes, ours), curlRate = MedianRate(bytes, curl);
    double oursCpu = MedianCpu(ours), curlCpu = MedianCpu(curl);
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


// The resumable transfers, on plain FTP: sessions of InetFTPOpen (passive through EPSV, which the
// trace shows) against the classic login (PASV), the progress callback on and off, and a download
// cut at half by the callback and then continued with offset -1.
struct SeenCommands {
    int epsv = 0, pasv = 0;
};
SeenCommands g_seen;

void CountDataCommands(void *context, int direction, const char *line, size_t length) {
    SeenCommands &seen = *static_cast<SeenCommands *>(context);
    const std::string text(line, length);
    if (direction == 0 && text == "EPSV") ++seen.epsv;
    if (direction == 0 && text == "PASV") ++seen.pasv;
}

int OpenEx() {
    InetOptions options{};
    options.size = sizeof options;
    options.port = std::atoi(Env("INETCALL_FTP_PORT").c_str());
    options.timeoutMs = 30000;
    options.trace = CountDataCommands;
    options.traceContext = &g_seen;
    return InetFTPOpen(Env("INETCALL_FTP_HOST").c_str(), Env("INETCALL_FTP_USER").c_str(),
                       Env("INETCALL_FTP_PASSWORD").c_str(), &options);
}

// What the callback saw; past cancelAt (when not -1) it stops the transfer.
struct Watch {
    long long cancelAt = -1;
    int calls = 0;
};

int OnProgress(void *context, long long done, long long) {
    Watch &watch = *static_cast<Watch *>(context);
    ++watch.calls;
    return watch.cancelAt >= 0 && done >= watch.cancelAt ? 1 : 0;
}

// One whole InetFTPOpen session: open, passive mode, one transfer with the given block (null: the
// plain call's behaviour), close.
Sample OursEx(bool retrieve, const std::string &local, const char *remote, const InetTransfer *transfer) {
    double cpu = SelfCpu(), start = Now();
    int handle = OpenEx();
    int result = handle;
    if (handle >= 0) {
        InetFTPSetPassiveMode(handle, 1);
        result = retrieve ? InetFTPRetrieveFileEx(handle, local.c_str(), remote, 2, transfer)
                          : InetFTPSendFileEx(handle, local.c_str(), remote, 2, transfer);
        InetFTPClose(handle);
    }
    Sample sample{Now() - start, SelfCpu() - cpu};
    if (result < 0) {
        std::fprintf(stderr, "library %s (InetFTPOpen) failed: %d\n", retrieve ? "retrieve" : "send", result);
        std::exit(1);
    }
    return sample;
}

Sample Sum(const Sample &a, const Sample &b) { return {a.seconds + b.seconds, a.cpu + b.cpu}; }

// Seconds for one thing, per round.
using Series = std::map<std::string, std::vector<Sample>>;

// The median of the per-round ratios a/b of the times: the rounds share their moment's load, so the
// pairs are steadier than two medians apart.
double MedianRatio(const std::vector<Sample> &a, const std::vector<Sample> &b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i].seconds / b[i].seconds);
    return Median(ratios);
}

void Line(const char *what, long long bytes, const std::vector<Sample> &samples, const char *note = "") {
    std::printf("  %-50s %8.1f MB/s %7.3f s %6.3f s CPU%s\n", what, MedianRate(bytes, samples),
                static_cast<double>(bytes) / 1e6 / MedianRate(bytes, samples), MedianCpu(samples), note);
}

// What the steps of a resume round share: the files, the figures so far.
struct ResumeRun {
    std::string ours, curls, source;
    long long half;
    Series s;
    std::vector<double> cutAt, calls;
};

// A download from the start that the callback stops once past half, then continued with offset
// -1: in the same session (a cancel leaves it usable), or in a new one, as after a lost connection.
// Timed from the first open to the last close.
Sample OursCut(ResumeRun &r, bool newSession) {
    double cpu = SelfCpu(), start = Now();
    int handle = OpenEx();
    Watch watch;
    watch.cancelAt = r.half;
    const InetTransfer cut{sizeof cut, 0, OnProgress, &watch};
    const InetTransfer rest{sizeof rest, -1, nullptr, nullptr};
    int first = handle, second = handle;
    if (handle >= 0) {
        InetFTPSetPassiveMode(handle, 1);
        first = InetFTPRetrieveFileEx(handle, r.ours.c_str(), "source.bin", 2, &cut);
        r.cutAt.push_back(static_cast<double>(FileSize(r.ours)));
        if (newSession) {
            InetFTPClose(handle);
            handle = OpenEx();
            if (handle >= 0) InetFTPSetPassiveMode(handle, 1);
        }
        second = handle >= 0 ? InetFTPRetrieveFileEx(handle, r.ours.c_str(), "source.bin", 2, &rest) : handle;
        if (handle >= 0) InetFTPClose(handle);
    }
    Sample sample{Now() - start, SelfCpu() - cpu};
    if (first != InetErrCancelled || second != InetSuccess) {
        std::fprintf(stderr, "library cut and continue gave %d and %d (a cut needs a download that lasts past the "
                     "callback's second call: a larger size)\n", first, second);
        std::exit(1);
    }
    return sample;
}

int RunResume(long long bytes, int rounds, const std::string &dir, const std::string &source) {
    const std::string home = Env("INETCALL_FTP_HOME");
    ResumeRun run{dir + "/library.bin", dir + "/curl.bin", source, bytes / 2, {}, {}, {}};
    Series &s = run.s;
    using Step = void (*)(ResumeRun &);
    // Each step one measurement of the round; the order turns by one every round, so that no step
    // always follows the same one.
    const std::vector<std::pair<const char *, Step>> steps{
        {"retr", [](ResumeRun &r) {
             const InetTransfer none{sizeof none, 0, nullptr, nullptr};
             r.s["retr"].push_back(OursEx(true, r.ours, "source.bin", &none));
         }},
        {"retr progress", [](ResumeRun &r) {
             Watch watch;
             const InetTransfer transfer{sizeof transfer, 0, OnProgress, &watch};
             r.s["retr progress"].push_back(OursEx(true, r.ours, "source.bin", &transfer));
             r.calls.push_back(watch.calls);
         }},
        {"retr classic", [](ResumeRun &r) { r.s["retr classic"].push_back(Ours(true, r.ours, "source.bin")); }},
        {"retr cut", [](ResumeRun &r) { r.s["retr cut"].push_back(OursCut(r, false)); }},
        {"retr cut new", [](ResumeRun &r) { r.s["retr cut new"].push_back(OursCut(r, true)); }},
        {"curl retr", [](ResumeRun &r) { r.s["curl retr"].push_back(Curl(true, r.curls, "source.bin")); }},
        {"curl retr cut", [](ResumeRun &r) {
             // The first half by a range (curl sends ABOR once it has it), the rest by -C -.
             std::vector<std::string> first = CurlBase("source.bin");
             first.insert(first.end() - 1, {"-r", "0-" + std::to_string(r.half - 1), "-o", r.curls});
             const Sample a = RunCurl(first, "range");
             std::vector<std::string> rest = CurlBase("source.bin");
             rest.insert(rest.end() - 1, {"-C", "-", "-o", r.curls});
             r.s["curl retr cut"].push_back(Sum(a, RunCurl(rest, "continue")));
         }},
        {"stor", [](ResumeRun &r) {
             const InetTransfer none{sizeof none, 0, nullptr, nullptr};
             r.s["stor"].push_back(OursEx(false, r.source, "library-up.bin", &none));
         }},
        {"stor progress", [](ResumeRun &r) {
             Watch watch;
             const InetTransfer transfer{sizeof transfer, 0, OnProgress, &watch};
             r.s["stor progress"].push_back(OursEx(false, r.source, "library-up.bin", &transfer));
         }},
        {"stor classic", [](ResumeRun &r) { r.s["stor classic"].push_back(Ours(false, r.source, "library-up.bin")); }},
        {"curl stor", [](ResumeRun &r) { r.s["curl stor"].push_back(Curl(false, r.source, "curl-up.bin")); }},
    };
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < steps.size(); ++i) {
            const auto &[name, step] = steps[(i + static_cast<size_t>(round)) % steps.size()];
            // Every step writes a new file: none pays for truncating the copy of an earlier one.
            for (const std::string &path : {run.ours, run.curls, home + "/library-up.bin", home + "/curl-up.bin"})
                std::remove(path.c_str());
            step(run);
            // Every copy whole after every step; the continued ones byte for byte in the first round.
            const std::string name_(name);
            const bool retrieve = name_.find("retr") != std::string::npos;
            const std::string copy = name_.rfind("curl", 0) == 0 ? (retrieve ? run.curls : home + "/curl-up.bin")
                                                                 : (retrieve ? run.ours : home + "/library-up.bin");
            if (FileSize(copy) != bytes || (round == 0 && !SameBytes(copy, source))) {
                std::fprintf(stderr, "round %d, %s: %s is not the source's copy\n", round, name, copy.c_str());
                return 1;
            }
        }
    }
    if (g_seen.epsv == 0 || g_seen.pasv != 0) {
        std::fprintf(stderr, "the InetFTPOpen sessions sent EPSV %d and PASV %d times\n", g_seen.epsv, g_seen.pasv);
        return 1;
    }
    std::printf("Resumable transfers, FTP: %lld MiB, %d rounds, medians (rate, time, client CPU)\n", bytes >> 20,
                rounds);
    Line("RETR, InetFTPOpen (EPSV)", bytes, s["retr"]);
    char note[160];
    std::snprintf(note, sizeof note, "  | time x%.3f of without, %.0f calls", MedianRatio(s["retr progress"], s["retr"]),
                  Median(run.calls));
    Line("RETR, InetFTPOpen, progress callback on", bytes, s["retr progress"], note);
    std::snprintf(note, sizeof note, "  | EPSV time x%.3f of PASV", MedianRatio(s["retr"], s["retr classic"]));
    Line("RETR, classic login (PASV)", bytes, s["retr classic"], note);
    std::snprintf(note, sizeof note, "  | x%.3f of one whole, cut at %.1f%%",
                  MedianRatio(s["retr cut"], s["retr"]), 100.0 * Median(run.cutAt) / static_cast<double>(bytes));
    Line("RETR cut at 50% by the callback, -1 (same session)", bytes, s["retr cut"], note);
    std::snprintf(note, sizeof note, "  | x%.3f of one whole", MedianRatio(s["retr cut new"], s["retr"]));
    Line("RETR cut at 50%, -1 in a new session", bytes, s["retr cut new"], note);
    Line("curl RETR", bytes, s["curl retr"]);
    std::snprintf(note, sizeof note, "  | x%.3f of curl's whole", MedianRatio(s["curl retr cut"], s["curl retr"]));
    Line("curl -r 0-HALF, then curl -C -", bytes, s["curl retr cut"], note);
    Line("STOR, InetFTPOpen (EPSV)", bytes, s["stor"]);
    std::snprintf(note, sizeof note, "  | time x%.3f of without", MedianRatio(s["stor progress"], s["stor"]));
    Line("STOR, InetFTPOpen, progress callback on", bytes, s["stor progress"], note);
    std::snprintf(note, sizeof note, "  | EPSV time x%.3f of PASV", MedianRatio(s["stor"], s["stor classic"]));
    Line("STOR, classic login (PASV)", bytes, s["stor classic"], note);
    Line("curl STOR", bytes, s["curl stor"]);
    std::printf("  library / curl: RETR whole x%.2f, cut and continued in a new session x%.2f, STOR x%.2f (throughput)\n",
                1 / MedianRatio(s["retr"], s["curl retr"]), 1 / MedianRatio(s["retr cut new"], s["curl retr cut"]),
                1 / MedianRatio(s["stor"], s["curl stor"]));
    for (const std::string &path : {run.ours, run.curls}) std::remove(path.c_str());
    return 0;
}

// One line of the library's medians beside curl's, for the kinds that time one transfer alone.
void PrintBeside(const char *what, long long bytes, const std::vector<Sample> &ours, const std::vector<Sample> &curl) {
    std::printf("%s library %8.1f MB/s %6.3f s CPU | curl %8.1f MB/s %6.3f s CPU | throughput x%.2f (per round "
                "x%.2f), CPU x%.2f\n",
                what, MedianRate(bytes, ours), MedianCpu(ours), MedianRate(bytes, curl), MedianCpu(curl),
                MedianRate(bytes, ours) / MedianRate(bytes, curl), 1 / MedianRatio(ours, curl),
                MedianCpu(ours) / MedianCpu(curl));
}

// The classic upload alone (InetFTPLoginEx, passive, InetFTPSendFile) against curl -T, each round
// to a name the server does not have, so that no upload pays for truncating an earlier one.
int RunStor(long long bytes, int rounds, const std::string &source) {
    const std::string home = Env("INETCALL_FTP_HOME");
    struct statfs where {};
    const bool tmpfs = statfs(home.c_str(), &where) == 0 && where.f_type == 0x01021994;  // TMPFS_MAGIC
    std::vector<Sample> ours, curl;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            std::remove((home + "/library-up.bin").c_str());
            std::remove((home + "/curl-up.bin").c_str());
            if ((turn == 0) == (round % 2 == 0)) {
                ours.push_back(Ours(false, source, "library-up.bin"));
            } else {
                curl.push_back(Curl(false, source, "curl-up.bin"));
            }
        }
    }
    if (FileSize(home + "/library-up.bin") != bytes && FileSize(home + "/curl-up.bin") != bytes) {
        std::fprintf(stderr, "the last upload has the wrong size\n");
        return 1;
    }
    std::printf("STOR, classic login, server's files on %s: %lld MiB, %d rounds, medians\n", tmpfs ? "tmpfs" : "disk",
                bytes >> 20, rounds);
    PrintBeside("STOR", bytes, ours, curl);
    return 0;
}

// The classic download alone (InetFTPLoginEx, passive, InetFTPRetrieveFile) against curl -o, each
// round into a name that LOCAL_DIR does not have, so that neither pays for truncating an earlier copy.
int RunRetr(long long bytes, int rounds, const std::string &dir) {
    struct statfs where {};
    const bool tmpfs = statfs(dir.c_str(), &where) == 0 && where.f_type == 0x01021994;  // TMPFS_MAGIC
    const std::string oursLocal = dir + "/library.bin", curlLocal = dir + "/curl.bin";
    std::vector<Sample> ours, curl;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            std::remove(oursLocal.c_str());
            std::remove(curlLocal.c_str());
            if ((turn == 0) == (round % 2 == 0)) {
                ours.push_back(Ours(true, oursLocal, "source.bin"));
                if (FileSize(oursLocal) != bytes ||
                    (round == 0 && !SameBytes(oursLocal, Env("INETCALL_FTP_HOME") + "/source.bin"))) {
                    std::fprintf(stderr, "round %d: the library's copy differs from the source\n", round);
                    return 1;
                }
            } else {
                curl.push_back(Curl(true, curlLocal, "source.bin"));
                if (FileSize(curlLocal) != bytes) {
                    std::fprintf(stderr, "round %d: curl's copy has the wrong size\n", round);
                    return 1;
                }
            }
        }
    }
    std::remove(oursLocal.c_str());
    std::remove(curlLocal.c_str());
    std::printf("RETR, classic login, client's files on %s: %lld MiB, %d rounds, medians\n", tmpfs ? "tmpfs" : "disk",
                bytes >> 20, rounds);
    PrintBeside("RETR", bytes, ours, curl);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s MIB ROUNDS LOCAL_DIR [plain|tls|both|resume|stor|retr]\n", argv[0]);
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
    if (mkdir((home + "/empty").c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot make the empty folder\n");
        return 1;
    }
    int status = 0;
    if (kinds == "resume") {
        status = RunResume(bytes, rounds, dir, source);
    } else if (kinds == "stor") {
        status = RunStor(bytes, rounds, source);
    } else if (kinds == "retr") {
        status = RunRetr(bytes, rounds, dir);
    } else if (kinds != "tls") {
        status |= Run(bytes, rounds, dir, source);
    }
    if ((kinds == "tls" || kinds == "both") && !Env("INETCALL_FTPS_PORT").empty()) {
        g_tls = true;
        status |= Run(bytes, rounds, dir, source);
    }
    std::remove(source.c_str());
    return status;
}
