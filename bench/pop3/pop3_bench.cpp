// Retrieval from the real POP3 server (tests/servers/pop3.sh) through the library and through curl in
// the same run: one large message, then a mailbox of many small ones, in plain text; the large
// message again over TLS from the first byte (port 995, the test CA), and the time from connect to
// logged in over TLS. Each round runs one client process: curl, timed as a whole process (wall
// clock around it, CPU and peak memory from wait4), or this program in its client role, which
// times the session by its own clock and rusage and prints the figures (its peak memory is the
// process's). The two alternate; the medians are printed side by side.
//
//   pop3_bench [--rounds N] [--large-mb M] [--small-count K] [--small-bytes B] [--logins L]
//   pop3_bench --client FIRST COUNT BYTES   one library session: RETR messages FIRST..FIRST+COUNT-1,
//                                           their header and body bytes must add up to BYTES; prints
//                                           "wall-seconds cpu-seconds maxrss-KiB"
//   pop3_bench --client-tls FIRST COUNT BYTES   the same over TLS (995)
//   pop3_bench --login-tls                  one session over TLS opened and closed, nothing read
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inetcall.h"
#include "measure.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

// Opens the session: plain as the classic call does, or over TLS from the first byte with the
// certificate checked against the test CA.
int Open(bool tls, int *handle) {
    const std::string host = Env("INETCALL_POP3_HOST"), user = Env("INETCALL_POP3_USER"),
                      password = Env("INETCALL_POP3_PASSWORD");
    if (!tls) return InetPop3Open(host.c_str(), user.c_str(), password.c_str(), handle);
    const std::string ca = Env("INETCALL_TLS_CA");
    InetOptions options{};
    options.size = sizeof options;
    options.tls = InetTlsImplicit;
    options.caFile = ca.c_str();
    return InetPop3OpenEx(host.c_str(), user.c_str(), password.c_str(), &options, handle);
}

// The library side of one round, in a process of its own so that its peak memory is its own.
int RunClient(bool tls, int first, int count, long long expected) {
    double cpu = SelfCpu(), start = Now();
    int handle;
    int result = Open(tls, &handle);
    if (result != InetSuccess) {
        std::fprintf(stderr, "pop3_bench: open failed: %d\n", result);
        return 1;
    }
    long long bytes = 0;
    for (int i = first; i < first + count; ++i) {
        char *header, *body;
        result = InetPop3GetMessage(handle, i, -1, &header, &body);
        if (result != InetSuccess) {
            std::fprintf(stderr, "pop3_bench: message %d: %d\n", i, result);
            return 1;
        }
        bytes += static_cast<long long>(std::strlen(header) + std::strlen(body));
        InetFreeMemory(header);
        InetFreeMemory(body);
    }
    result = InetPop3Close(handle);
    double wall = Now() - start;
    cpu = SelfCpu() - cpu;
    if (result != InetSuccess) {
        std::fprintf(stderr, "pop3_bench: close failed: %d\n", result);
        return 1;
    }
    if (bytes != expected) {
        std::fprintf(stderr, "pop3_bench: %lld bytes of header and body, expected %lld\n", bytes, expected);
        return 1;
    }
    std::printf("%.6f %.6f %ld\n", wall, cpu, SelfPeakKiB());
    return 0;
}

// One session over TLS from connect to logged in, and its close; the same figures as RunClient.
int RunLogin() {
    double cpu = SelfCpu(), start = Now();
    int handle;
    int result = Open(true, &handle);
    if (result == InetSuccess) result = InetPop3Close(handle);
    if (result != InetSuccess) {
        std::fprintf(stderr, "pop3_bench: TLS login failed: %d\n", result);
        return 1;
    }
    std::printf("%.6f %.6f %ld\n", Now() - start, SelfCpu() - cpu, SelfPeakKiB());
    return 0;
}

// A message of about size bytes: a short header, then body lines of which every 40th starts with a
// period (sent doubled by the server). Returns the header and body bytes that a client hands out.
long long WriteMessage(const fs::path &file, const std::string &subject, size_t size) {
    std::ofstream out(file, std::ios::binary);
    const std::string header = "From: bench@example.test\r\nTo: reader@example.test\r\nSubject: " + subject;
    out << header << "\r\n\r\n";
    std::string chunk;
    size_t written = 0;
    for (int i = 0; written < size; ++i) {
        std::string line = (i % 40 == 0 ? "." : "") + std::string("line ") + std::to_string(i) +
                           " of the message, padded to look like ordinary text\r\n";
        chunk += line;
        written += line.size();
        if (chunk.size() >= 1 << 20) {
            out << chunk;
            chunk.clear();
        }
    }
    out << chunk;
    return static_cast<long long>(header.size() + written);
}

// Empties the maildir, then drops the messages into new/ (names in the order the server numbers them).
long long FillMaildir(const fs::path &maildir, int count, size_t size) {
    for (const char *sub : {"new", "cur", "tmp"})
        for (const auto &entry : fs::directory_iterator(maildir / sub)) fs::remove(entry.path());
    long long bytes = 0;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%010d.bench.test", 1000000000 + i);
        bytes += WriteMessage(maildir / "new" / name, "message " + std::to_string(i), size);
    }
    return bytes;
}

struct Round {
    double wall = 0, cpu = 0;  // seconds
    long maxrssKiB = 0;
};

// Runs argv and measures the whole process. Its output goes to /dev/null, or, when selfTimed, is
// read as the figures that the process took itself.
Round Measure(const std::vector<std::string> &args, bool selfTimed) {
    const Process process = Spawn(args, selfTimed ? Output::kCapture : Output::kDiscard);
    if (!process.ok) {
        std::fprintf(stderr, "pop3_bench: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    Round round{process.wall, process.cpu, process.peakKiB};
    if (selfTimed &&
        std::sscanf(process.output.c_str(), "%lf %lf %ld", &round.wall, &round.cpu, &round.maxrssKiB) != 3) {
        std::fprintf(stderr, "pop3_bench: the client printed no figures\n");
        std::exit(1);
    }
    return round;
}

void Report(const char *who, const std::vector<Round> &rounds, double megabytes, int messages) {
    std::vector<double> wall, cpu;
    std::vector<long> rss;
    for (const Round &r : rounds) {
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
        rss.push_back(r.maxrssKiB);
    }
    double w = Median(wall);
    std::printf("  %-8s wall %8.1f ms  %7.1f MB/s  %8.0f msg/s  cpu %7.1f ms  maxrss %7.1f MiB\n", who, w * 1e3,
                megabytes / w, messages / w, Median(cpu) * 1e3, Median(rss) / 1024);
}

// One workload: the library and curl alternate, rounds times each, after one untimed warm-up each.
void Compare(const char *title, const std::vector<std::string> &library, const std::vector<std::string> &curl,
             int count, long long wireBytes, int rounds) {
    std::vector<Round> ours, theirs;
    Measure(library, true);
    Measure(curl, false);
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(Measure(library, true));
        theirs.push_back(Measure(curl, false));
    }
    double megabytes = static_cast<double>(wireBytes) / 1e6;
    std::printf("%s: %d message(s), %.1f MB in the maildir, medians of %d rounds\n", title, count, megabytes, rounds);
    Report("library", ours, megabytes, count);
    Report("curl", theirs, megabytes, count);
}

// curl's command for messages 1..count (or, with count 0, a login and NOOP only), plain or over
// TLS from the first byte with the same CA.
std::vector<std::string> Curl(bool tls, int count) {
    const std::string target = count == 0   ? ""
                               : count == 1 ? "1"
                                            : "[1-" + std::to_string(count) + "]";
    const std::string url = std::string(tls ? "pop3s" : "pop3") + "://" + Env("INETCALL_POP3_USER") + ":" +
                            Env("INETCALL_POP3_PASSWORD") + "@" + Env("INETCALL_POP3_HOST") + "/" + target;
    std::vector<std::string> args = {"curl", "-sS", "--fail", url};
    if (tls) args.insert(args.end(), {"--cacert", Env("INETCALL_TLS_CA")});
    // NOOP with no body expected: connect, TLS, greeting, capabilities, the login, NOOP, QUIT.
    if (count == 0) args.insert(args.end(), {"-X", "NOOP", "-I"});
    return args;
}

std::vector<std::string> Library(const std::string &self, bool tls, int count, long long bytes) {
    return {self, tls ? "--client-tls" : "--client", "0", std::to_string(count), std::to_string(bytes)};
}

long long MaildirBytes(const fs::path &maildir) {
    long long total = 0;
    for (const char *sub : {"new", "cur"})
        for (const auto &entry : fs::directory_iterator(maildir / sub)) total += static_cast<long long>(entry.file_size());
    return total;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::strcmp(argv[1], "--client") == 0)
        return RunClient(false, std::atoi(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "--client-tls") == 0)
        return RunClient(true, std::atoi(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]));
    if (argc == 2 && std::strcmp(argv[1], "--login-tls") == 0) return RunLogin();
    int rounds = 7, largeMb = 50, smallCount = 2000, smallBytes = 2000, logins = 21;
    for (int i = 1; i + 1 < argc; i += 2) {
        int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = value;
        else if (std::strcmp(argv[i], "--large-mb") == 0) largeMb = value;
        else if (std::strcmp(argv[i], "--small-count") == 0) smallCount = value;
        else if (std::strcmp(argv[i], "--small-bytes") == 0) smallBytes = value;
        else if (std::strcmp(argv[i], "--logins") == 0) logins = value;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path maildir = Env("INETCALL_POP3_MAILDIR");

    long long bytes = FillMaildir(maildir, 1, static_cast<size_t>(largeMb) << 20);
    Compare("one large message", Library(self, false, 1, bytes), Curl(false, 1), 1, MaildirBytes(maildir), rounds);
    Compare("one large message over TLS (995)", Library(self, true, 1, bytes), Curl(true, 1), 1,
            MaildirBytes(maildir), rounds);
    // The library's time runs from its open to its close; curl's is its whole process. The
    // library's whole process (start, open, close, exit) is shown beside them.
    std::vector<Round> ours, whole, theirs;
    const std::vector<std::string> login = {self, "--login-tls"}, curlLogin = Curl(true, 0);
    Measure(login, true);
    Measure(curlLogin, false);
    for (int i = 0; i < logins; ++i) {
        ours.push_back(Measure(login, true));
        whole.push_back(Measure(login, false));
        theirs.push_back(Measure(curlLogin, false));
    }
    std::printf("connect to logged in over TLS (995), then QUIT: medians of %d rounds\n", logins);
    Report("library", ours, 0, 1);
    Report("process", whole, 0, 1);
    Report("curl", theirs, 0, 1);

    bytes = FillMaildir(maildir, smallCount, static_cast<size_t>(smallBytes));
    Compare("many small messages", Library(self, false, smallCount, bytes), Curl(false, smallCount), smallCount,
            MaildirBytes(maildir), rounds);
    return 0;
}
