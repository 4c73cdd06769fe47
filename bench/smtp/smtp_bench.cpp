// One mail sent through the library and through curl's SMTP upload, alternately, ROUNDS times each,
// on the same server with the same file; prints the medians of wall time, client CPU (user +
// system) and peak memory.
//   plain      a text part and an attachment of COUNT MiB: InetSendMail to smtp.sh's server
//   starttls   the same through InetSendMailEx with STARTTLS and a login, to submit.sh's server
//   modern     the same through the second version of InetMail (names, a non-ASCII subject and
//              attachment name, Date, Message-ID), plain, to smtp.sh's server
//   recipients a short mail to COUNT recipients through the second version of InetMail, to
//              exim.sh's server and then relay.sh's, each on its port that offers PIPELINING and on
//              its port that does not; curl (which sends RCPT by RCPT) to the first
//
//   inetcall_smtp_bench COUNT [ROUNDS] [plain|starttls|modern|recipients]   (bench/smtp/run.sh)
//
// The library is timed by this program's own clock and rusage around the call, curl as a whole
// process (its wait4 rusage). The peak memory of the library's side is this process's own peak,
// so one process measures one size. In recipients mode the trace callback also times the envelope:
// from MAIL going out to DATA going out, which holds every RCPT reply.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "inetcall.h"
#include "measure.h"

namespace {

using namespace bench;

// Empties a server's store so that the rounds do not fill the disk: a maildir's new/, or a queue
// folder whose every file is one message's (exim's spool input, which it writes before its 250 and,
// queuing only, never touches after).
void ClearDeliveries(const std::string &store) {
    std::error_code error;
    if (!std::filesystem::is_directory(store + "/new", error)) {
        for (const auto &entry : std::filesystem::directory_iterator(store, error))
            std::filesystem::remove_all(entry.path(), error);
        return;
    }
    for (int i = 0; i < 100; ++i) {
        for (const auto &entry : std::filesystem::directory_iterator(store + "/new", error))
            std::filesystem::remove(entry.path(), error);
        // Delivery follows the 250 asynchronously; wait (bounded) until nothing is in flight.
        if (std::filesystem::is_empty(store + "/tmp", error)) return;
        usleep(20000);
    }
}

// When MAIL, DATA and QUIT went out, from the trace of the dialogue.
struct EnvelopeClock {
    double mail = 0, data = 0, quit = 0;
};

void TimeEnvelope(void *context, int direction, const char *line, size_t length) {
    auto *clock = static_cast<EnvelopeClock *>(context);
    if (direction != 0) return;
    const std::string_view text(line, length);
    if (text.substr(0, 5) == "MAIL ") clock->mail = Now();
    if (text == "DATA") clock->data = Now();
    if (text == "QUIT") clock->quit = Now();
}

// One client's figures over the rounds, in seconds and KiB.
struct Samples {
    std::vector<double> wall, cpu, envelope, toQuit, peakKiB;
};

// One round of the library: the store emptied, then the call timed. Exits with the detail when
// the call fails.
template <class Call>
void LibraryRound(const std::string &store, Call &&call, Samples &samples, const EnvelopeClock *clock = nullptr) {
    ClearDeliveries(store);
    double cpu = SelfCpu(), start = Now();
    const int result = call();
    samples.wall.push_back(Now() - start);
    samples.cpu.push_back(SelfCpu() - cpu);
    if (result != InetSuccess) {
        char detail[512];
        InetGetErrorDetail(detail, sizeof detail);
        std::fprintf(stderr, "the library's call: %d %s: %s\n", result, InetGetErrorMessage(result), detail);
        std::exit(1);
    }
    if (clock) {
        samples.envelope.push_back(clock->data - clock->mail);
        samples.toQuit.push_back(clock->quit - start);
    }
    // This process's peak so far; one process measures one size.
    samples.peakKiB.push_back(static_cast<double>(SelfPeakKiB()));
}

// One round of curl: the store emptied, then curl run to its end as a whole process.
void CurlRound(const std::string &store, const std::vector<std::string> &curl, Samples &samples) {
    ClearDeliveries(store);
    const Process run = Spawn(curl);
    if (!run.ok) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    samples.wall.push_back(run.wall);
    samples.cpu.push_back(run.cpu);
    samples.peakKiB.push_back(static_cast<double>(run.peakKiB));
}

void PrintRow(const char *who, const Samples &samples) {
    std::printf("  %-23s wall %8.4f s   cpu %8.4f s   peak %7.0f KiB\n", who, Median(samples.wall),
                Median(samples.cpu), Median(samples.peakKiB));
}

// COUNT recipients, a short text: with PIPELINING, without it, and curl, to the server whose
// settings are INETCALL_<SERVER>_... (its two ports) and whose deliveries land in STORE.
void Recipients(int count, int rounds, const std::string &server, const std::string &store) {
    const std::string host = Env(("INETCALL_" + server + "_HOST").c_str());
    const std::string pipelined = host + ":" + Env(("INETCALL_" + server + "_PIPELINING_PORT").c_str());
    const std::string serial = host + ":" + Env(("INETCALL_" + server + "_SERIAL_PORT").c_str());
    const std::string sender = "bench@inetcall.test";
    std::string list;
    std::vector<std::string> curl = {"curl", "-sS", "smtp://" + pipelined, "--mail-from", sender};
    for (int i = 1; i <= count; ++i) {
        char address[64];
        std::snprintf(address, sizeof address, "r%03d@inetcall.test", i);
        list += (i > 1 ? ", " : "") + std::string(address);
        curl.insert(curl.end(), {"--mail-rcpt", address});
    }
    const std::string body = "A mail to many recipients.";
    curl.insert(curl.end(), {"-H", "Subject: bench", "-F", "=" + body});

    EnvelopeClock clock;
    InetMail mail{};
    mail.size = sizeof mail;
    mail.sender = sender.c_str();
    mail.recipients = list.c_str();
    mail.subject = "bench";
    mail.body = body.c_str();
    InetOptions options{};
    options.size = sizeof options;
    options.trace = TimeEnvelope;
    options.traceContext = &clock;

    Samples with, without, peer;
    for (int round = 0; round < rounds; ++round) {
        // The two ports take turns at going first, so that neither always follows curl's process.
        for (int turn = 0; turn < 2; ++turn) {
            const bool pipelining = (round + turn) % 2 == 0;
            mail.server = pipelining ? pipelined.c_str() : serial.c_str();
            LibraryRound(store, [&] { return InetSendMailEx(&mail, &options); }, pipelining ? with : without, &clock);
        }
        CurlRound(store, curl, peer);
    }
    ClearDeliveries(store);
    std::printf("%d recipients, %s, %d rounds, medians\n", count, server == "EXIM" ? "exim" : "aiosmtpd relay",
                rounds);
    PrintRow("inetcall PIPELINING", with);
    PrintRow("inetcall no PIPELINING", without);
    PrintRow("curl (RCPT by RCPT)", peer);
    std::printf("  envelope (MAIL out to DATA out): PIPELINING %.4f s, without %.4f s\n", Median(with.envelope),
                Median(without.envelope));
    // What a server's lingering over its reply to QUIT does not touch: the call's start to QUIT
    // going out, after the mail's 250.
    std::printf("  start to QUIT out: PIPELINING %.4f s, without %.4f s, ratio %.3f\n", Median(with.toQuit),
                Median(without.toQuit), Median(with.toQuit) / Median(without.toQuit));
    std::printf("  wall PIPELINING/without %.3f   PIPELINING/curl %.3f\n", Median(with.wall) / Median(without.wall),
                Median(with.wall) / Median(peer.wall));
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 3 ? argv[3] : "plain";
    const bool tls = mode == "starttls", modern = mode == "modern";
    if (argc < 2 || (!tls && !modern && mode != "plain" && mode != "recipients")) {
        std::fprintf(stderr, "usage: %s COUNT [ROUNDS] [plain|starttls|modern|recipients] (bench/smtp/run.sh)\n",
                     argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mode == "recipients") {
        // The fast server first; the relay's figures beside it.
        Recipients(std::atoi(argv[1]), rounds, "EXIM", Env("INETCALL_EXIM_SPOOL") + "/input");
        Recipients(std::atoi(argv[1]), rounds, "RELAY", Env("INETCALL_RELAY_MAILDIR"));
        return 0;
    }

    const std::string host = Env(tls ? "INETCALL_SUBMIT_HOST" : "INETCALL_SMTP_HOST");
    const std::string domain = tls ? "inetcall.test" : Env("INETCALL_SMTP_DOMAIN");
    const std::string maildir = Env(tls ? "INETCALL_SUBMIT_MAILDIR" : "INETCALL_SMTP_MAILDIR");
    const std::string port = tls ? Env("INETCALL_SUBMIT_PORT") : "25";
    const long long size = static_cast<long long>(std::atof(argv[1]) * 1024 * 1024);
    const std::string folder = std::filesystem::temp_directory_path() / ("inetcall-smtp-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/attachment.bin";
    if (!WriteSource(file, size)) return 1;
    const std::string sender = "bench@" + domain, rcpt = "sink@" + domain;
    const std::string body = "A mail with one attachment.\r\n";
    std::vector<std::string> curl = {"curl", "-sS", "smtp://" + host + ":" + port,
                                     "--mail-from", sender, "--mail-rcpt", rcpt,
                                     "-H", "Subject: bench", "-F", "=" + body.substr(0, body.size() - 2),
                                     "-F", "=@" + file + ";type=application/octet-stream;encoder=base64"};

    std::string user, password, ca;
    // The modern mail's names and texts: each goes through its encoder.
    const std::string namedSender = "Bench Sender <" + sender + ">", namedRcpt = "Sink Empfänger <" + rcpt + ">";
    const InetAttachment part[] = {{file.c_str(), "Anhang-Größe.bin", nullptr, 0, nullptr}};
    InetMail mail{};
    mail.size = sizeof mail;
    const std::string server = host + ":" + port;
    mail.server = server.c_str();
    mail.sender = sender.c_str();
    mail.recipients = rcpt.c_str();
    mail.subject = "bench";
    mail.body = body.c_str();
    if (modern) {
        mail.sender = namedSender.c_str();
        mail.recipients = namedRcpt.c_str();
        mail.subject = "Prüfung: ein großer Anhang";
        mail.body = "Grüße, mit einem Anhang.\r\n";
        mail.parts = part;
        mail.partCount = 1;
    } else {
        mail.attachments = file.c_str();
    }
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

    Samples ours, peer;
    for (int round = 0; round < rounds; ++round) {
        LibraryRound(maildir, [&] {
            return mode == "plain" ? InetSendMail(host.c_str(), sender.c_str(), rcpt.c_str(), "bench", body.c_str(), file.c_str())
                                   : InetSendMailEx(&mail, &options);
        }, ours);
        CurlRound(maildir, curl, peer);
    }
    ClearDeliveries(maildir);
    std::printf("%s, attachment %.1f MiB, %d rounds, medians\n",
                tls ? "STARTTLS and a login" : modern ? "plain, the second version of InetMail" : "plain",
                static_cast<double>(size) / (1024 * 1024), rounds);
    PrintRow("inetcall (this process)", ours);
    PrintRow("curl", peer);
    std::printf("  cpu inetcall/curl %.3f   wall inetcall/curl %.3f\n", Median(ours.cpu) / Median(peer.cpu),
                Median(ours.wall) / Median(peer.wall));
    std::filesystem::remove_all(folder);
    return 0;
}
