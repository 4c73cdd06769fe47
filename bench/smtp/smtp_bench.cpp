// One mail with a text part and one attachment of SIZE MiB, sent to the real SMTP server through
// InetSendMail and through curl's SMTP upload of the same MIME layout (-F, base64), alternately,
// ROUNDS times each; prints the medians of wall time, client CPU (user + system) and peak memory.
//
//   inetcall_smtp_bench SIZE_MIB [ROUNDS]     (with the INETCALL_SMTP_* settings of smtp.sh)
//
// The library is timed by this program's own clock and rusage around the call, curl as a whole
// process (its wait4 rusage). The peak memory of the library's side is this process's own peak,
// so one process measures one size.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "inetcall.h"
#include "measure.h"

namespace {

using namespace bench;

// A file of size bytes of every value, written in pieces so that this process never holds it.
bool WriteFile(const std::string &path, size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<unsigned char> piece(1 << 20);
    unsigned seed = 12345;
    for (size_t left = size; left > 0;) {
        size_t n = std::min(left, piece.size());
        for (size_t i = 0; i < n; ++i) piece[i] = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
        if (std::fwrite(piece.data(), 1, n, f) != n) break;
        left -= n;
    }
    return std::fclose(f) == 0;
}

// Empties the maildir's new/ so that the rounds do not fill the disk.
void ClearDeliveries(const std::string &maildir) {
    std::error_code error;
    for (int i = 0; i < 100; ++i) {
        for (const auto &entry : std::filesystem::directory_iterator(maildir + "/new", error))
            std::filesystem::remove(entry.path(), error);
        // Delivery follows the 250 asynchronously; wait (bounded) until nothing is in flight.
        if (std::filesystem::is_empty(maildir + "/tmp", error)) return;
        usleep(20000);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *host = std::getenv("INETCALL_SMTP_HOST"), *domain = std::getenv("INETCALL_SMTP_DOMAIN"),
               *maildir = std::getenv("INETCALL_SMTP_MAILDIR");
    if (argc < 2 || !host || !domain || !maildir) {
        std::fprintf(stderr, "usage: %s SIZE_MIB [ROUNDS], with the INETCALL_SMTP_* settings (bench/smtp/run.sh)\n",
                     argv[0]);
        return 2;
    }
    const size_t size = static_cast<size_t>(std::atof(argv[1]) * 1024 * 1024);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string folder = std::filesystem::temp_directory_path() / ("inetcall-smtp-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/attachment.bin";
    if (!WriteFile(file, size)) return 1;
    const std::string sender = std::string("bench@") + domain, rcpt = std::string("sink@") + domain;
    const std::string body = "A mail with one attachment.\r\n";
    const std::vector<std::string> curl = {"curl", "-sS", std::string("smtp://") + host + ":25",
                                           "--mail-from", sender, "--mail-rcpt", rcpt,
                                           "-H", "Subject: bench", "-F", "=" + body.substr(0, body.size() - 2),
                                           "-F", "=@" + file + ";type=application/octet-stream;encoder=base64"};

    std::vector<double> oursWall, oursCpu, curlWall, curlCpu, curlPeak;
    for (int round = 0; round < rounds; ++round) {
        ClearDeliveries(maildir);
        double cpu = SelfCpu(), start = Now();
        int result = InetSendMail(host, sender.c_str(), rcpt.c_str(), "bench", body.c_str(), file.c_str());
        double wall = Now() - start;
        cpu = SelfCpu() - cpu;
        if (result != InetSuccess) {
            std::fprintf(stderr, "InetSendMail: %d %s\n", result, InetGetErrorMessage(result));
            return 1;
        }
        oursWall.push_back(wall);
        oursCpu.push_back(cpu);

        ClearDeliveries(maildir);
        const Process run = Spawn(curl);
        if (!run.ok) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curlWall.push_back(run.wall);
        curlCpu.push_back(run.cpu);
        curlPeak.push_back(static_cast<double>(run.peakKiB));
    }
    ClearDeliveries(maildir);
    std::printf("attachment %.1f MiB, %d rounds, medians\n", static_cast<double>(size) / (1024 * 1024), rounds);
    std::printf("  %-12s wall %8.3f s   cpu %8.3f s   peak %7ld KiB (this process)\n", "inetcall", Median(oursWall),
                Median(oursCpu), SelfPeakKiB());
    std::printf("  %-12s wall %8.3f s   cpu %8.3f s   peak %7.0f KiB\n", "curl", Median(curlWall), Median(curlCpu),
                Median(curlPeak));
    std::printf("  cpu inetcall/curl %.3f\n", Median(oursCpu) / Median(curlCpu));
    std::filesystem::remove_all(folder);
    return 0;
}
