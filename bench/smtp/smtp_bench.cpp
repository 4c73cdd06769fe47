// One mail with a text part and one attachment of SIZE MiB, sent through the library and through
// curl's SMTP upload of the same MIME layout (-F, base64), alternately, ROUNDS times each; prints
// the medians of wall time, client CPU (user + system) and peak memory. Plain: InetSendMail to the
// SMTP server of smtp.sh. starttls: InetSendMailEx with STARTTLS and a login to the submission
// server of submit.sh, and curl with --ssl-reqd and the same login.
//
//   inetcall_smtp_bench SIZE_MIB [ROUNDS] [plain|starttls]   (the settings of smtp.sh, submit.sh)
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
    const bool tls = argc > 3 && std::string(argv[3]) == "starttls";
    if (argc < 2 || (argc > 3 && !tls && std::string(argv[3]) != "plain")) {
        std::fprintf(stderr, "usage: %s SIZE_MIB [ROUNDS] [plain|starttls] (bench/smtp/run.sh)\n", argv[0]);
        return 2;
    }
    const std::string host = Env(tls ? "INETCALL_SUBMIT_HOST" : "INETCALL_SMTP_HOST");
    const std::string domain = tls ? "inetcall.test" : Env("INETCALL_SMTP_DOMAIN");
    const std::string maildir = Env(tls ? "INETCALL_SUBMIT_MAILDIR" : "INETCALL_SMTP_MAILDIR");
    const std::string port = tls ? Env("INETCALL_SUBMIT_PORT") : "25";
    const size_t size = static_cast<size_t>(std::atof(argv[1]) * 1024 * 1024);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string folder = std::filesystem::temp_directory_path() / ("inetcall-smtp-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/attachment.bin";
    if (!WriteFile(file, size)) return 1;
    const std::string sender = "bench@" + domain, rcpt = "sink@" + domain;
    const std::string body = "A mail with one attachment.\r\n";
    std::vector<std::string> curl = {"curl", "-sS", "smtp://" + host + ":" + port,
                                     "--mail-from", sender, "--mail-rcpt", rcpt,
                                     "-H", "Subject: bench", "-F", "=" + body.substr(0, body.size() - 2),
                                     "-F", "=@" + file + ";type=application/octet-stream;encoder=base64"};

    std::string user, password, ca;
    InetMail mail{};
    mail.size = sizeof mail;
    const std::string server = host + ":" + port;
    mail.server = server.c_str();
    mail.sender = sender.c_str();
    mail.recipients = rcpt.c_str();
    mail.subject = "bench";
    mail.body = body.c_str();
    mail.attachments = file.c_str();
    InetOptions options{};
    options.size = sizeof options;
    if (tls) {
        user = Env("INETCALL_SUBMIT_USER");
        password = Env("INETCALL_SUBMIT_PASSWORD");
        ca = Env("INETCALL_TLS_CA");
        mail.user = user.c_str();
        mail.password = password.c_str();
        options.tls = InetTlsExplicit;
        options.caFile = ca.c_str();
        // The test server's random password, on curl's command line only for this benchmark.
        for (const std::string &arg : {std::string("--ssl-reqd"), std::string("--cacert"), ca, std::string("--user"),
                                       user + ":" + password})
            curl.push_back(arg);
    }

    std::vector<double> oursWall, oursCpu, curlWall, curlCpu, curlPeak;
    for (int round = 0; round < rounds; ++round) {
        ClearDeliveries(maildir);
        double cpu = SelfCpu(), start = Now();
        int result = tls ? InetSendMailEx(&mail, &options)
                         : InetSendMail(host.c_str(), sender.c_str(), rcpt.c_str(), "bench", body.c_str(), file.c_str());
        double wall = Now() - start;
        cpu = SelfCpu() - cpu;
        if (result != InetSuccess) {
            char detail[512];
            InetGetErrorDetail(detail, sizeof detail);
            std::fprintf(stderr, "%s: %d %s: %s\n", tls ? "InetSendMailEx" : "InetSendMail", result,
                         InetGetErrorMessage(result), detail);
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
    std::printf("%s, attachment %.1f MiB, %d rounds, medians\n", tls ? "STARTTLS and a login" : "plain",
                static_cast<double>(size) / (1024 * 1024), rounds);
    std::printf("  %-12s wall %8.3f s   cpu %8.3f s   peak %7ld KiB (this process)\n", "inetcall", Median(oursWall),
                Median(oursCpu), SelfPeakKiB());
    std::printf("  %-12s wall %8.3f s   cpu %8.3f s   peak %7.0f KiB\n", "curl", Median(curlWall), Median(curlCpu),
                Median(curlPeak));
    std::printf("  cpu inetcall/curl %.3f\n", Median(oursCpu) / Median(curlCpu));
    std::filesystem::remove_all(folder);
    return 0;
}
