// Large receives through the library and through curl in the same run, two workloads:
// - server: a command output from the real Telnet server (tests/servers/telnet.sh). The login
//   shell runs "head -c N big.txt" of a text file in its home, then a marker line, then exits, so
//   the server closes the connection after the output. Its terminal limits the rate.
// - stream: a loopback peer of this program sends N MiB of data with Telnet commands mixed in (an
//   option request, IAC IAC and NOP in every few KiB), a marker, and closes.
// Each round runs one client process: curl, timed as a whole process (wall clock around it, CPU
// from wait4), or this program in a client role, which (on the server, after logging in by script)
// times the receive by its own clock and rusage: read with InetTelnetRead into 64 KiB buffers until
// the peer closes (every data byte counted and checked), or waited for with InetTelnetReadUntil
// and the marker. The clients alternate; the medians are printed side by side.
//
//   telnet_bench [--rounds N] [--sizes MiB,...] [--stream-sizes MiB,...]
//   telnet_bench --client read|until server BYTES        one session of BYTES of command output
//   telnet_bench --client read|until stream DATA PORT    one session on the stream peer at PORT
//       each prints "wall-seconds cpu-seconds bytes-received"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include "measure.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

const char kLine[] = "the quick brown fox jumps over the lazy dog, a line of benchmark text 0123456789\n";
// Written by the shell as END-OF-$((1+1))DATA, so that the echo of the command line is no match.
const char kMarker[] = "END-OF-2DATA";
const char kStreamMarker[] = "END-OF-STREAM";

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

int Fail(const char *what, int result) {
    std::fprintf(stderr, "telnet_bench: %s: %d\n", what, result);
    return 1;
}

// The library side of one round. On the server it logs in by script first (not timed) and sends
// the command; then the receive is timed.
int RunClient(const std::string &mode, const std::string &source, long long bytes, int streamPort) {
    const bool server = source == "server";
    const std::string host = server ? Env("INETCALL_TELNET_HOST") : "127.0.0.1";
    const int port = server ? std::atoi(Env("INETCALL_TELNET_PORT").c_str()) : streamPort;
    int handle = InetTelnetOpen(host.c_str(), static_cast<unsigned short>(port), 0);
    if (handle < 0) return Fail("open", handle);
    int result;
    if (server) {
        const std::string user = Env("INETCALL_TELNET_USER"), password = Env("INETCALL_TELNET_PASSWORD");
        const char *login[] = {"login: ", user.c_str(), "Password: ", password.c_str()};
        result = InetTelnetRunScript(handle, login, "\r\n", 2, nullptr, 0, 10000);
        if (result != InetSuccess) return Fail("login script", result);
        result = InetTelnetReadUntil(handle, nullptr, 0, Env("INETCALL_TELNET_PROMPT").c_str(), 10000);
        if (result != InetSuccess) return Fail("prompt", result);
    }
    const long long expected = server ? ExpectedBytes(bytes) : bytes;

    double cpu = SelfCpu(), start = Now();
    if (server) {
        result = InetTelnetWrite(handle, Command(bytes).c_str(), "\r\n", -1, nullptr, 10000);
        if (result != InetSuccess) return Fail("command", result);
    }
    long long received = 0;
    if (mode == "read") {
        std::vector<char> buffer(64 << 10);
        unsigned long long n = 0;
        // Whole buffers until the peer closes the connection after the marker.
        while ((result = InetTelnetRead(handle, buffer.data(), static_cast<long long>(buffer.size()), &n, -1)) ==
               InetSuccess)
            received += static_cast<long long>(n);
        received += static_cast<long long>(n);
        if (result != InetErrSocket) return Fail("read", result);
        if (received != expected) {
            std::fprintf(stderr, "telnet_bench: %lld data bytes received, expected %lld\n", received, expected);
            return 1;
        }
    } else {
        result = InetTelnetReadUntil(handle, nullptr, 0, server ? kMarker : kStreamMarker, -1);
        if (result != InetSuccess) return Fail("read until the marker", result);
        received = server ? expected - 2 : expected;  // the marker's line end stays unread
    }
    double wall = Now() - start;
    cpu = SelfCpu() - cpu;
    InetTelnetClose(handle);
    std::printf("%.6f %.6f %lld\n", wall, cpu, received);
    return 0;
}

// The stream: about mib MiB of text lines with a Telnet command after every 4000 data bytes (in
// turn an option request, IAC IAC, NOP, an option offer), then the marker. *dataBytes gets the
// number of data bytes in it (IAC IAC is one).
std::string Stream(long long mib, long long *dataBytes) {
    const std::string iac = "\xff";
    std::string stream, block;
    while (block.size() < 4000) block += kLine;
    block.resize(4000);
    long long data = 0;
    for (int k = 0; data < (mib << 20); ++k) {
        stream += block;
        data += 4000;
        const char option = static_cast<char>(k % 40);
        switch (k % 4) {
        case 0: stream += iac + "\xfd" + option; break;  // DO
        case 1: stream += iac + iac, ++data; break;
        case 2: stream += iac + "\xf1"; break;  // NOP
        case 3: stream += iac + "\xfb" + option; break;  // WILL
        }
    }
    stream += kStreamMarker;
    *dataBytes = data + static_cast<long long>(std::strlen(kStreamMarker));
    return stream;
}

// A child process that serves the stream to every connection on 127.0.0.1 (reading and dropping
// what the client answers), then closes it. Returns its pid; *port gets the port.
pid_t StartStreamPeer(const std::string &stream, int *port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&where), &length) != 0) {
        std::perror("telnet_bench: stream peer");
        std::exit(1);
    }
    *port = ntohs(where.sin_port);
    pid_t pid = fork();
    if (pid != 0) {
        close(listener);
        return pid;
    }
    signal(SIGPIPE, SIG_IGN);
    for (;;) {
        int peer = accept(listener, nullptr, nullptr);
        if (peer < 0) continue;
        fcntl(peer, F_SETFL, O_NONBLOCK);
        size_t sent = 0;
        char drop[4096];
        bool open = true;
        while (open) {
            pollfd ready = {peer, static_cast<short>(POLLIN | (sent < stream.size() ? POLLOUT : 0)), 0};
            if (poll(&ready, 1, 10000) <= 0) break;
            if (ready.revents & POLLIN) open = read(peer, drop, sizeof drop) > 0;
            if (sent < stream.size() && (ready.revents & POLLOUT)) {
                ssize_t n = write(peer, stream.data() + sent, std::min<size_t>(stream.size() - sent, 256 << 10));
                if (n > 0) sent += static_cast<size_t>(n);
                if (sent == stream.size()) shutdown(peer, SHUT_WR);
            }
            if (ready.revents & (POLLERR | POLLHUP)) break;
        }
        close(peer);
    }
}

struct Round {
    double wall = 0, cpu = 0;                // seconds: the client's own figures, or the process's
    double processWall = 0, processCpu = 0;  // seconds: the whole process, start-up and login included
};

// Runs argv and measures the whole process. Its standard input is input (when not empty), its
// output goes to /dev/null, or, when selfTimed, is read as the figures that it took itself.
Round Measure(const std::vector<std::string> &args, const std::string &input, bool selfTimed) {
    const Process process = Spawn(args, selfTimed ? Output::kCapture : Output::kDiscard, &input);
    if (!process.ok) {
        std::fprintf(stderr, "telnet_bench: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    Round round{process.wall, process.cpu, process.wall, process.cpu};
    long long received;
    if (selfTimed && std::sscanf(process.output.c_str(), "%lf %lf %lld", &round.wall, &round.cpu, &received) != 3) {
        std::fprintf(stderr, "telnet_bench: the client printed no figures\n");
        std::exit(1);
    }
    return round;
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

std::vector<long long> Sizes(const char *list) {
    std::vector<long long> sizes;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');) sizes.push_back(std::atoll(item.c_str()));
    return sizes;
}

struct Workload {
    std::string title;
    double megabytes;  // data bytes the client receives
    std::vector<std::string> read, until, curl;
    std::string curlInput;
};

void Compare(const Workload &w, int rounds) {
    std::vector<Round> ours, oursUntil, theirs;
    Measure(w.read, "", true);
    Measure(w.curl, w.curlInput, false);
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(Measure(w.read, "", true));
        oursUntil.push_back(Measure(w.until, "", true));
        theirs.push_back(Measure(w.curl, w.curlInput, false));
    }
    std::printf("%s (%.1f MB of data), medians of %d rounds\n", w.title.c_str(), w.megabytes, rounds);
    Report("InetTelnetRead 64 KiB", ours, w.megabytes, true);
    Report("InetTelnetReadUntil", oursUntil, w.megabytes, true);
    Report("curl", theirs, w.megabytes, false);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--client") == 0)
        return RunClient(argv[2], argv[3], std::atoll(argv[4]), argc > 5 ? std::atoi(argv[5]) : 0);
    int rounds = 7;
    std::vector<long long> sizesMiB = {2, 8, 32}, streamSizesMiB = {2, 8, 20};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--sizes") == 0) sizesMiB = Sizes(argv[i + 1]);
        else if (std::strcmp(argv[i], "--stream-sizes") == 0) streamSizesMiB = Sizes(argv[i + 1]);
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    if (!sizesMiB.empty())
        WriteFile(Env("INETCALL_TELNET_HOME"), *std::max_element(sizesMiB.begin(), sizesMiB.end()) << 20);
    const std::string url = "telnet://" + Env("INETCALL_TELNET_HOST") + ":" + Env("INETCALL_TELNET_PORT");

    for (long long mib : sizesMiB) {
        const std::string bytes = std::to_string(mib << 20);
        // curl sends its standard input as it comes; the shell's terminal keeps the lines until
        // the login dialogue reads them.
        Workload w{std::to_string(mib) + " MiB of command output from the server",
                   static_cast<double>(ExpectedBytes(mib << 20)) / 1e6,
                   {self, "--client", "read", "server", bytes},
                   {self, "--client", "until", "server", bytes},
                   {"curl", "-sS", url},
                   Env("INETCALL_TELNET_USER") + "\n" + Env("INETCALL_TELNET_PASSWORD") + "\n" + Command(mib << 20) +
                       "\n"};
        Compare(w, rounds);
    }
    for (long long mib : streamSizesMiB) {
        long long data;
        const std::string stream = Stream(mib, &data);
        int port;
        pid_t peer = StartStreamPeer(stream, &port);
        const std::string where = std::to_string(port), bytes = std::to_string(data);
        Workload w{std::to_string(mib) + " MiB stream with commands from a loopback peer",
                   static_cast<double>(data) / 1e6,
                   {self, "--client", "read", "stream", bytes, where},
                   {self, "--client", "until", "stream", bytes, where},
                   {"curl", "-sS", "telnet://127.0.0.1:" + where},
                   ""};
        Compare(w, rounds);
        kill(peer, SIGTERM);
        waitpid(peer, nullptr, 0);
    }
    return 0;
}
