// Sessions in parallel: four threads each retrieving one file over FTP at once, against one thread
// alone and against four curl processes at once (aggregate MB/s, medians of the rounds); then the
// latency of POP3 STAT on one thread while another thread retrieves a long file, against STAT on an
// idle library.
//
//   inetcall_parallel_bench MIB ROUNDS LONG_MIB LOCAL_DIR   (servers from INETCALL_FTP_... and
//                                                           INETCALL_POP3_..., as tests/servers print)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "inetcall.h"
#include "measure.h"

namespace {

using namespace bench;

constexpr int kThreads = 4;



// One whole library session: login, passive mode, the retrieval, close.
void Retrieve(const std::string &local, const char *remote) {
    std::string host = Env("INETCALL_FTP_HOST") + ":" + Env("INETCALL_FTP_PORT");
    std::string user = Env("INETCALL_FTP_USER"), password = Env("INETCALL_FTP_PASSWORD");
    int handle = InetFTPLoginEx(host.data(), user.c_str(), password.c_str(), 30000);
    int result = handle;
    if (handle >= 0) {
        InetFTPSetPassiveMode(handle, 1);
        result = InetFTPRetrieveFile(handle, local.c_str(), remote, 2);
        InetFTPClose(handle);
    }
    if (result < 0) {
        std::fprintf(stderr, "library retrieve failed: %d\n", result);
        std::exit(1);
    }
}

void CurlRetrieve(const std::string &local, const char *remote) {
    std::string url = "ftp://" + Env("INETCALL_FTP_USER") + ":" + Env("INETCALL_FTP_PASSWORD") + "@" +
                      Env("INETCALL_FTP_HOST") + ":" + Env("INETCALL_FTP_PORT") + "/" + remote;
    if (!Spawn({"curl", "-s", "-S", "-o", local, url}).ok) {
        std::fprintf(stderr, "curl retrieve failed\n");
        std::exit(1);
    }
}

// Wall seconds of count retrievals at once, each on a thread of its own, into files of their own.
template <class Fetch>
double AtOnce(int count, const std::string &dir, const char *prefix, long long bytes, Fetch fetch) {
    std::vector<std::thread> threads;
    const double start = Now();
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] { fetch(dir + "/" + prefix + std::to_string(i) + ".bin", "source.bin"); });
    for (std::thread &t : threads) t.join();
    const double seconds = Now() - start;
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/" + prefix + std::to_string(i) + ".bin";
        if (FileSize(path) != bytes) {
            std::fprintf(stderr, "%s has the wrong size\n", path.c_str());
            std::exit(1);
        }
        std::remove(path.c_str());
    }
    return seconds;
}

// Milliseconds of each STAT on an open POP3 session for as long as busy() holds (at least once).
template <class Busy>
std::vector<double> StatLatencies(int handle, Busy busy) {
    std::vector<double> ms;
    do {
        int count = -1;
        const double start = Now();
        if (InetPop3GetNumMessages(handle, &count) != InetSuccess || count != 1) {
            std::fprintf(stderr, "STAT failed\n");
            std::exit(1);
        }
        ms.push_back((Now() - start) * 1e3);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (busy() && ms.size() < 100000);
    return ms;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s MIB ROUNDS LONG_MIB LOCAL_DIR\n", argv[0]);
        return 2;
    }
    const long long bytes = std::atoll(argv[1]) << 20, longBytes = std::atoll(argv[3]) << 20;
    const int rounds = std::atoi(argv[2]);
    const std::string dir = argv[4], home = Env("INETCALL_FTP_HOME");
    if (!WriteSource(home + "/source.bin", bytes) || !WriteSource(home + "/long.bin", longBytes)) {
        std::fprintf(stderr, "cannot write the server's files\n");
        return 1;
    }

    // Who goes first alternates, so that neither always meets a warmer cache.
    std::vector<double> one, ours, curl;
    for (int round = 0; round < rounds; ++round) {
        auto ourRuns = [&] {
            one.push_back(static_cast<double>(bytes) / 1e6 / AtOnce(1, dir, "one", bytes, Retrieve));
            ours.push_back(static_cast<double>(kThreads * bytes) / 1e6 / AtOnce(kThreads, dir, "ours", bytes, Retrieve));
        };
        auto curlRuns = [&] {
            curl.push_back(static_cast<double>(kThreads * bytes) / 1e6 /
                           AtOnce(kThreads, dir, "curl", bytes, CurlRetrieve));
        };
        if (round % 2 == 0) {
            ourRuns();
            curlRuns();
        } else {
            curlRuns();
            ourRuns();
        }
    }
    std::printf("RETR %lld MiB a thread, %d rounds, medians of aggregate MB/s (10^6 bytes a second), %u cores\n",
                bytes >> 20, rounds, std::thread::hardware_concurrency());
    std::printf("  library, 1 thread   %8.1f MB/s\n", Median(one));
    std::printf("  library, %d threads  %8.1f MB/s  (x%.2f of one thread)\n", kThreads, Median(ours),
                Median(ours) / Median(one));
    std::printf("  curl, %d processes   %8.1f MB/s  (library / curl x%.2f)\n", kThreads, Median(curl),
                Median(ours) / Median(curl));

    // POP3 STAT beside a long retrieval on another thread.
    const std::string maildir = Env("INETCALL_POP3_MAILDIR");
    {
        std::ofstream mail(maildir + "/new/1000000001.bench.test", std::ios::binary);
        mail << "From: a@example.test\r\nSubject: one\r\n\r\nbody\r\n";
    }
    int pop3 = -1;
    if (InetPop3Open(Env("INETCALL_POP3_HOST").c_str(), Env("INETCALL_POP3_USER").c_str(),
                     Env("INETCALL_POP3_PASSWORD").c_str(), &pop3) != InetSuccess) {
        std::fprintf(stderr, "POP3 open failed\n");
        return 1;
    }
    int idleCount = 0;
    std::vector<double> idle = StatLatencies(pop3, [&] { return ++idleCount < 200; });
    std::atomic<bool> running{true};
    double longSeconds = 0;
    std::thread download([&] {
        const double start = Now();
        Retrieve(dir + "/long.bin", "long.bin");
        longSeconds = Now() - start;
        running = false;
    });
    std::vector<double> busy = StatLatencies(pop3, [&] { return running.load(); });
    download.join();
    InetPop3Close(pop3);
    std::remove((dir + "/long.bin").c_str());
    std::printf("POP3 STAT latency, ms: idle median %.3f max %.3f (%zu); beside a %lld MiB retrieval (%.2f s): "
                "median %.3f max %.3f (%zu)\n",
                Median(idle), *std::max_element(idle.begin(), idle.end()), idle.size(), longBytes >> 20, longSeconds,
                Median(busy), *std::max_element(busy.begin(), busy.end()), busy.size());
    return 0;
}
