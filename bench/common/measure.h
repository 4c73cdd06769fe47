// What every benchmark measures with: this process's clock and CPU, its settings, medians, and a
// client run as a whole process (wall time around it, CPU and peak memory from wait4).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace bench {

// Seconds on the monotonic clock.
inline double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User + system seconds of a rusage.
inline double CpuOf(const rusage &usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

inline double SelfCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuOf(usage);
}

// This process's peak resident memory so far, in KiB.
inline long SelfPeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A setting from the environment; without it the program cannot run, so it says where the
// settings come from and exits.
inline std::string Env(const char *name) {
    const char *value = std::getenv(name);
    if (!value) {
        std::fprintf(stderr, "%s: %s is not set (run me through my bench/*/run.sh)\n", program_invocation_short_name,
                     name);
        std::exit(2);
    }
    return value;
}

// The middle value, or the mean of the two middle ones.
template <class T>
double Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? static_cast<double>(values[n / 2])
                 : (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2;
}

// Where a spawned process's standard output goes.
enum class Output { kInherit, kDiscard, kCapture };

struct Process {
    bool ok = false;  // started, and exited with status 0
    int exitCode = -1;  // its exit status, or -1 when it did not exit by itself
    double wall = 0, cpu = 0;  // seconds
    long peakKiB = 0;
    std::string output;  // its standard output, when captured
};

// Runs args (args[0] searched in PATH) to its end. With input, its standard input is a pipe that
// gets input and is then closed; otherwise it keeps this process's.
inline Process Spawn(const std::vector<std::string> &args, Output output = Output::kInherit,
                     const std::string *input = nullptr) {
    Process process;
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // Close-on-exec ends: the child gets only what is duplicated onto its 0 and 1.
    int feed[2] = {-1, -1}, report[2] = {-1, -1};
    if ((input && pipe2(feed, O_CLOEXEC) != 0) || (output == Output::kCapture && pipe2(report, O_CLOEXEC) != 0)) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    if (output == Output::kCapture) posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    if (output == Output::kDiscard) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const double start = Now();
    pid_t pid;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {feed[0], report[1]})
        if (fd >= 0) close(fd);
    if (started != 0) {
        errno = started;
        std::perror(argv[0]);
        for (int fd : {feed[1], report[0]})
            if (fd >= 0) close(fd);
        return process;
    }
    if (input) {
        if (!input->empty() && write(feed[1], input->data(), input->size()) != static_cast<ssize_t>(input->size())) {
            std::perror("write");
            std::exit(1);
        }
        close(feed[1]);
    }
    if (output == Output::kCapture) {
        char text[256];
        for (ssize_t n; (n = read(report[0], text, sizeof text)) > 0;) process.output.append(text, static_cast<size_t>(n));
        close(report[0]);
    }
    int status = 0;
    rusage usage{};
    const bool waited = wait4(pid, &status, 0, &usage) == pid;
    process.wall = Now() - start;
    process.cpu = CpuOf(usage);
    process.peakKiB = usage.ru_maxrss;
    if (waited && WIFEXITED(status)) process.exitCode = WEXITSTATUS(status);
    process.ok = process.exitCode == 0;
    return process;
}

// The size of a file, -1 when it cannot be opened.
inline long long FileSize(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    std::fseek(file, 0, SEEK_END);
    long long size = std::ftell(file);
    std::fclose(file);
    return size;
}

// A file of bytes pseudo-random (xorshift, the same every run), so that no layer can compress or
// skip them.
inline bool WriteSource(const std::string &path, long long bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    std::vector<unsigned char> block(1 << 20);
    uint32_t x = 2463534242u;
    for (long long written = 0; written < bytes; written += static_cast<long long>(block.size())) {
        for (unsigned char &c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<unsigned char>(x);
        }
        size_t n = static_cast<size_t>(std::min<long long>(bytes - written, static_cast<long long>(block.size())));
        if (std::fwrite(block.data(), 1, n, file) != n) {
            std::fclose(file);
            return false;
        }
    }
    return std::fclose(file) == 0;
}

// The number of line feeds in a file, -1 when it cannot be opened.
inline long long FileLines(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    long long lines = 0;
    for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n';
    std::fclose(file);
    return lines;
}

// A folder (made when missing) of count empty files "name-NNNNNN.dat"; false when one cannot be made.
inline bool MakeEmptyFiles(const std::string &folder, int count) {
    mkdir(folder.c_str(), 0755);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/name-%06d.dat", i);
        std::FILE *file = std::fopen((folder + name).c_str(), "wb");
        if (!file) return false;
        std::fclose(file);
    }
    return true;
}

}  // namespace bench
