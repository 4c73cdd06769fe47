// A large command output from the real Telnet server (tests/servers/telnet.sh) through the library
// and through curl in the same run. The login shell runs "head -c N big.txt" of a text file in its
// home, then a marker line, then exits, so the server closes the connection after the output.
// Each round runs one client process: curl, timed as a whole process (wall clock around it, CPU
// from wait4), or this program in a client role, which logs in by script and then times the
// command's output by its own clock and rusage: read with InetTelnetRead into 64 KiB buffers until
// the server closes (every byte counted and checked), or waited for with InetTelnetReadUntil and
// the marker. The clients alternate; the medians are printed side by side.
//
//   telnet_bench [--rounds N] [--sizes MiB,MiB,...]
//   telnet_bench --client read|until BYTES   one library session of BYTES of output; prints
//                                            "wall-seconds cpu-seconds bytes-received"
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "inetcall.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const char kLine[] = "the quick brown fox jumps over the lazy dog, a line of benchmark text 0123456789\n";
// Written by the shell as END-OF-$((1+1))DATA, so that the echo of the command line is no match.
const char kMarker[] = "END-OF-2DATA";

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    if (!value) {
        std::fprintf(stderr, "telnet_bench: %s is not set (run me through bench/telnet/run.sh)\n", name);
        std::exit(2);
    }
    return value;
}

std::string Command(long long bytes) {
    return "head -c " + std::to_string(bytes) + " big.txt; echo END-OF-$((1+1))DATA; exit";
}

// What the client receives after the prompt: the echo of the command line, the output with every
// line feed made CR LF by the terminal, and the marker line.
long long ExpectedBytes(long long bytes) {
    const long long lineLength = static_cast<long long>(std::strlen(kLine));
    const long long lineFeeds = bytes / lineLength;
    return static_cast<long long>(Command(bytes).size()) + 2 + bytes + lineFeeds +
           static_cast<long long>(std::strlen(kMarker)) + 2;
}

double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double CpuSeconds(const rusage &usage) { return Seconds(usage.ru_utime) + Seconds(usage.ru_stime); }

int Fail(const char *what, int result) {
    std::fprintf(stderr, "telnet_bench: %s: %d\n", what, result);
    return 1;
}

// The library side of one round: log in by script (not timed), then the command's output.
int RunClient(const std::string &mode, long long bytes) {
    const std::string user = Env("INETCALL_TELNET_USER"), password = Env("INETCALL_TELNET_PASSWORD");
    const std::string command = Command(bytes);
    int handle = InetTelnetOpen(Env("INETCALL_TELNET_HOST").c_str(),
                                static_cast<unsigned short>(std::atoi(Env("INETCALL_TELNET_PORT").c_str())), 0);
    if (handle < 0) return Fail("open", handle);
    const char *login[] = {"login: ", user.c_str(), "Password: ", password.c_str()};
    int result = InetTelnetRunScript(handle, login, "\r\n", 2, nullptr, 0, 10000);
    if (result != InetSuccess) return Fail("login script", result);
    result = InetTelnetReadUntil(handle, nullptr, 0, Env("INETCALL_TELNET_PROMPT").c_str(), 10000);
    if (result != InetSuccess) return Fail("prompt", result);

    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    double start = Now();
    result = InetTelnetWrite(handle, command.c_str(), "\r\n", -1, nullptr, 10000);
    if (result != InetSuccess) return Fail("command", result);
    long long received = 0;
    if (mode == "read") {
        std::vector<char> buffer(64 << 10);
        unsigned long long n = 0;
        // Whole buffers until the server closes the connection after the marker.
        while ((result = InetTelnetRead(handle, buffer.data(), static_cast<long long>(buffer.size()), &n, -1)) ==
               InetSuccess)
            received += static_cast<long long>(n);
        received += static_cast<long long>(n);
        if (result != InetErrSocket) return Fail("read", result);
        if (received != ExpectedBytes(bytes)) {
            std::fprintf(stderr, "telnet_bench: %lld bytes received, expected %lld\n", received, ExpectedBytes(bytes));
            return 1;
        }
    } else {
        result = InetTelnetReadUntil(handle, nullptr, 0, kMarker, -1);
        if (result != InetSuccess) return Fail("read until the marker", result);
        received = ExpectedBytes(bytes) - 2;  // the marker's line end stays unread
    }
    double wall = Now() - start;
    getrusage(RUSAGE_SELF, &after);
    InetTelnetClose(handle);
    std::printf("%.6f %.6f %lld\n", wall, CpuSeconds(after) - CpuSeconds(before), received);
    return 0;
}

struct Round {
    double wall = 0, cpu = 0;                // seconds: the client's own figures, or the process's
    double processWall = 0, processCpu = 0;  // seconds: the whole process, start-up and login included
};

// Runs argv and measures the whole process. Its standard input is input (when not empty), its
// output goes to /dev/null, or, when selfTimed, is read as the figures that it took itself.
Round Measure(const std::vector<std::string> &args, const std::string &input, bool selfTimed) {
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int report[2] = {-1, -1}, feed[2] = {-1, -1};
    if (pipe(report) != 0 || pipe(feed) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    posix_spawn_file_actions_addclose(&actions, feed[1]);
    if (selfTimed)
        posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, report[0]);
    double start = Now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(feed[0]);
    close(report[1]);
    if (!input.empty() && write(feed[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        std::perror("write");
        std::exit(1);
    }
    close(feed[1]);
    std::string printed;
    char text[256];
    ssize_t n;
    while ((n = read(report[0], text, sizeof text)) > 0) printed.append(text, static_cast<size_t>(n));
    close(report[0]);
    int status;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "telnet_bench: %s failed\n", argv[0]);
        std::exit(1);
    }
    Round round;
    round.wall = round.processWall = Now() - start;
    round.cpu = round.processCpu = CpuSeconds(usage);
    long long received;
    if (selfTimed && std::sscanf(printed.c_str(), "%lf %lf %lld", &round.wall, &round.cpu, &received) != 3) {
        std::fprintf(stderr, "telnet_bench: the client printed no figures\n");
        std::exit(1);
    }
    return round;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Line(const char *who, const char *what, double wall, double cpu, double megabytes) {
    std::printf("  %-22s %-14s wall %8.1f ms  %7.1f MB/s  cpu %7.1f ms  (%5.2f ms per MB)\n", who, what, wall * 1e3,
                megabytes / wall, cpu * 1e3, cpu * 1e3 / megabytes);
}

void Report(const char *who, const std::vector<Round> &rounds, double megabytes, bool selfTimed) {
    std::vector<double> wall, cpu, processWall, processCpu;
    for (const Round &r : rounds) {
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
        processWall.push_back(r.processWall);
        processCpu.push_back(r.processCpu);
    }
    if (selfTimed) Line(who, "output only", Median(wall), Median(cpu), megabytes);
    Line(who, "whole process", Median(processWall), Median(processCpu), megabytes);
}

// Writes big.txt of at least bytes bytes (whole lines of kLine) into the shell's home.
void WriteFile(const fs::path &home, long long bytes) {
    std::ofstream out(home / "big.txt", std::ios::binary);
    std::string block;
    while (block.size() < (1u << 20)) block += kLine;
    for (long long written = 0; written < bytes; written += static_cast<long long>(block.size())) out << block;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--client") == 0) return RunClient(argv[2], std::atoll(argv[3]));
    int rounds = 7;
    std::vector<long long> sizesMiB = {2, 8, 32};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--sizes") == 0) {
            sizesMiB.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');) sizesMiB.push_back(std::atoll(item.c_str()));
        }
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    WriteFile(Env("INETCALL_TELNET_HOME"), *std::max_element(sizesMiB.begin(), sizesMiB.end()) << 20);
    const std::string url = "telnet://" + Env("INETCALL_TELNET_HOST") + ":" + Env("INETCALL_TELNET_PORT");

    for (long long mib : sizesMiB) {
        const long long bytes = mib << 20;
        // curl sends its standard input as it comes; the shell's terminal keeps the lines until
        // the login dialogue reads them.
        const std::string input =
            Env("INETCALL_TELNET_USER") + "\n" + Env("INETCALL_TELNET_PASSWORD") + "\n" + Command(bytes) + "\n";
        const std::vector<std::string> read = {self, "--client", "read", std::to_string(bytes)};
        const std::vector<std::string> until = {self, "--client", "until", std::to_string(bytes)};
        const std::vector<std::string> curl = {"curl", "-sS", url};
        std::vector<Round> ours, oursUntil, theirs;
        Measure(read, "", true);
        Measure(curl, input, false);
        for (int i = 0; i < rounds; ++i) {
            ours.push_back(Measure(read, "", true));
            oursUntil.push_back(Measure(until, "", true));
            theirs.push_back(Measure(curl, input, false));
        }
        const double megabytes = static_cast<double>(ExpectedBytes(bytes)) / 1e6;
        std::printf("%lld MiB of output (%.1f MB on the wire), medians of %d rounds\n", mib, megabytes, rounds);
        Report("InetTelnetRead 64 KiB", ours, megabytes, true);
        Report("InetTelnetReadUntil", oursUntil, megabytes, true);
        Report("curl", theirs, megabytes, false);
    }
    return 0;
}
