// InetFTPListEntries (MLSD) on a folder of many files beside curl listing the same folder (LIST),
// alternately, on the same server (pure-ftpd, tests/servers/mlsd.sh) in the same run. Reports the
// medians of wall time and client CPU seconds (user + system): the library timed by this program's
// own clock and rusage around a whole session (login to close), curl as a whole process by its
// wait4 rusage; and, apart, the library's listing call alone inside a session.
//
//   inetcall_ftpentries_bench NAMES ROUNDS LOCAL_DIR   (server from INETCALL_MLSD_HOST, _PORT,
//                                                       _USER, _PASSWORD, _HOME)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inetcall.h"
#include "measure.h"

namespace {

using namespace bench;

struct Sample {
    double seconds;
    double cpu;
    double call;  // the listing call alone
};

[[noreturn]] void Fail(const char *what, long long result) {
    std::fprintf(stderr, "%s failed: %lld\n", what, result);
    std::exit(1);
}

Sample Ours(int names) {
    std::string host = Env("INETCALL_MLSD_HOST") + ":" + Env("INETCALL_MLSD_PORT");
    double cpu = SelfCpu(), start = Now();
    int handle = InetFTPLoginEx(host.data(), Env("INETCALL_MLSD_USER").c_str(), Env("INETCALL_MLSD_PASSWORD").c_str(),
                                30000);
    if (handle < 0) Fail("login", handle);
    InetFTPSetPassiveMode(handle, 1);
    InetFTPEntry *entries = nullptr;
    int count = 0;
    double before = Now();
    int result = InetFTPListEntries(handle, "many", &entries, &count);
    double call = Now() - before;
    InetFreeMemory(entries);
    InetFTPClose(handle);
    Sample sample{Now() - start, SelfCpu() - cpu, call};
    if (result < 0) Fail("InetFTPListEntries", result);
    if (count != names) Fail("the entry count", count);
    return sample;
}

Sample Curl(const std::string &output) {
    std::string url = "ftp://" + Env("INETCALL_MLSD_USER") + ":" + Env("INETCALL_MLSD_PASSWORD") + "@" +
                      Env("INETCALL_MLSD_HOST") + ":" + Env("INETCALL_MLSD_PORT") + "/many/";
    const Process curl = Spawn({"curl", "-s", "-S", "-o", output, url});
    if (!curl.ok) Fail("curl", curl.exitCode);
    return {curl.wall, curl.cpu, 0};
}

template <class Field>
double MedianOf(const std::vector<Sample> &samples, Field field) {
    std::vector<double> values;
    for (const Sample &s : samples) values.push_back(s.*field);
    return Median(values);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s NAMES ROUNDS LOCAL_DIR\n", argv[0]);
        return 2;
    }
    const int names = std::atoi(argv[1]);
    const int rounds = std::atoi(argv[2]);
    const std::string dir = argv[3];

    // The folder, put straight into the server's folder: empty files of a name each.
    if (!MakeEmptyFiles(Env("INETCALL_MLSD_HOME") + "/many", names)) Fail("making the names", names);
    const std::string listing = dir + "/curl-listing.txt";
    std::vector<Sample> ours, curl;
    for (int round = 0; round < rounds; ++round) {
        // Who goes first alternates, so that neither always meets a warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                ours.push_back(Ours(names));
            } else {
                curl.push_back(Curl(listing));
                if (FileLines(listing) != names) Fail("curl's listing count", FileLines(listing));
            }
        }
    }
    const double oursTime = MedianOf(ours, &Sample::seconds), curlTime = MedianOf(curl, &Sample::seconds);
    std::printf("%d names, %d rounds, medians (CPU = client user + system)\n", names, rounds);
    std::printf("entries   library (MLSD) %8.1f ms %6.3f s CPU (the call alone %6.1f ms) | curl (LIST) %8.1f ms "
                "%6.3f s CPU | time x%.2f\n",
                oursTime * 1e3, MedianOf(ours, &Sample::cpu), MedianOf(ours, &Sample::call) * 1e3, curlTime * 1e3,
                MedianOf(curl, &Sample::cpu), oursTime / curlTime);
    std::remove(listing.c_str());
    return 0;
}
