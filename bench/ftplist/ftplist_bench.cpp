// A listing of many names through InetFTPGetDirList beside the same folder listed by curl (-l, and
// -X "NLST -aF" for the listing's own command), and
// one large file retrieved into memory through the data callback beside the library's retrieval
// into a file and curl's, alternately, on the same server in the same run. Reports medians of time
// (or MB/s, 10^6 bytes a second) and client CPU seconds (user + system). The library is timed by
// this program's own clock and rusage around a whole session (login to close); curl as a whole
// process, by its wait4 rusage.
//
//   inetcall_ftplist_bench NAMES MIB ROUNDS LOCAL_DIR   (server from INETCALL_FTP_HOST, _PORT,
//                                                        _USER, _PASSWORD, _HOME)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

[[noreturn]] void Fail(const char *what, long long result) {
    std::fprintf(stderr, "%s failed: %lld\n", what, result);
    std::exit(1);
}

bool WriteFile(const std::string &path, long long bytes, std::vector<char> *copy) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    copy->resize(static_cast<size_t>(bytes));
    uint32_t x = 2463534242u;
    for (char &c : *copy) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    bool ok = std::fwrite(copy->data(), 1, copy->size(), file) == copy->size();
    return std::fclose(file) == 0 && ok;
}

// A session of the library in passive mode: the body runs between login and close.
template <class Body>
Sample Ours(const char *what, Body body) {
    std::string host = Env("INETCALL_FTP_HOST") + ":" + Env("INETCALL_FTP_PORT");
    std::string user = Env("INETCALL_FTP_USER"), password = Env("INETCALL_FTP_PASSWORD");
    double cpu = SelfCpu(), start = Now();
    int handle = InetFTPLoginEx(host.data(), user.c_str(), password.c_str(), 30000);
    if (handle < 0) Fail("login", handle);
    InetFTPSetPassiveMode(handle, 1);
    long long result = body(handle);
    InetFTPClose(handle);
    Sample sample{Now() - start, SelfCpu() - cpu};
    if (result < 0) Fail(what, result);
    return sample;
}

Sample Curl(const std::vector<std::string> &options, const std::string &path) {
    std::string url = "ftp://" + Env("INETCALL_FTP_USER") + ":" + Env("INETCALL_FTP_PASSWORD") + "@" +
                      Env("INETCALL_FTP_HOST") + ":" + Env("INETCALL_FTP_PORT") + "/" + path;
    std::vector<std::string> args{"curl", "-s", "-S"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(url);
    const Process curl = Spawn(args);
    if (!curl.ok) Fail("curl", curl.exitCode);
    return {curl.wall, curl.cpu};
}

// The callback's target: the whole file, received in pieces of a mebibyte.
std::vector<char> g_memory;
long long g_received;
int IntoMemory(int handle, int code) {
    if (code != 125 && code != 150) return code;
    g_received = 0;
    for (;;) {
        long long room = static_cast<long long>(g_memory.size()) - g_received;
        long long n = InetFTPReceiveData(handle, g_memory.data() + g_received, std::min(room, 1LL << 20));
        if (n <= 0) return static_cast<int>(n);
        g_received += n;
        if (g_received == static_cast<long long>(g_memory.size())) {
            // Full: the next receive sees the end of the data.
            char probe;
            return static_cast<int>(InetFTPReceiveData(handle, &probe, 1));
        }
    }
}

// The callback of a raw NLST: the listing as text, its lines counted.
std::string g_text;
int IntoText(int handle, int code) {
    if (code != 125 && code != 150) return code;
    g_text.clear();
    char piece[65536];
    for (long long n; (n = InetFTPReceiveData(handle, piece, sizeof piece)) != 0;) {
        if (n < 0) return static_cast<int>(n);
        g_text.append(piece, static_cast<size_t>(n));
    }
    return 0;
}

std::vector<double> Seconds(const std::vector<Sample> &samples) {
    std::vector<double> out;
    for (const Sample &s : samples) out.push_back(s.seconds);
    return out;
}
std::vector<double> Cpus(const std::vector<Sample> &samples) {
    std::vector<double> out;
    for (const Sample &s : samples) out.push_back(s.cpu);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s NAMES MIB ROUNDS LOCAL_DIR\n", argv[0]);
        return 2;
    }
    const int names = std::atoi(argv[1]);
    const long long bytes = std::atoll(argv[2]) << 20;
    const int rounds = std::atoi(argv[3]);
    const std::string dir = argv[4];
    const std::string home = Env("INETCALL_FTP_HOME");

    // The folder to list and the file to retrieve, put straight into the server's folder.
    if (!MakeEmptyFiles(home + "/many", names)) Fail("making the names", names);
    std::vector<char> source;
    if (!WriteFile(home + "/source.bin", bytes, &source)) Fail("writing the file", bytes);
    g_memory.assign(static_cast<size_t>(bytes), 1);  // touched once, so no round pays its page faults

    std::vector<Sample> oursList, oursNlst, curlList, curlOptions, oursMemory, oursFile, curlFile;
    const std::string curlListing = dir + "/curl-listing.txt", oursLocal = dir + "/library.bin",
                      curlLocal = dir + "/curl.bin";
    for (int round = 0; round < rounds; ++round) {
        // Who goes first alternates, so that neither always meets a warmer cache.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                int count = 0;
                oursList.push_back(Ours("listing", [&](int handle) -> long long {
                    if (int result = InetFTPChangeDir(handle, "many")) return result;
                    char **list = nullptr;
                    if (int result = InetFTPGetDirList(handle, &list, &count)) return result;
                    for (int i = 0; i < count; ++i) InetFreeMemory(list[i]);
                    InetFreeMemory(list);
                    return 0;
                }));
                if (count != names + 2) Fail("the library's listing count", count);  // with ./ and ../
                // The command curl sends, through the data callback: what the server's side of
                // NLST -aF costs beside a plain NLST.
                oursNlst.push_back(Ours("raw NLST", [&](int handle) -> long long {
                    if (int result = InetFTPChangeDir(handle, "many")) return result;
                    if (int reply = InetFTPCommand(handle, "TYPE A", nullptr, 0, nullptr); reply != 200) return -reply;
                    int reply = InetFTPCommand(handle, "NLST", nullptr, 0, &IntoText);
                    return reply == 226 ? 0 : -1000 - reply;
                }));
                if (std::count(g_text.begin(), g_text.end(), '\n') != names) Fail("the raw NLST's count", 0);
                oursMemory.push_back(Ours("retrieval into memory", [&](int handle) -> long long {
                    if (int reply = InetFTPCommand(handle, "TYPE I", nullptr, 0, nullptr); reply != 200) return -reply;
                    int reply = InetFTPCommand(handle, "RETR source.bin", nullptr, 0, &IntoMemory);
                    return reply == 226 ? 0 : -1000 - reply;
                }));
                if (g_received != bytes) Fail("the size in memory", g_received);
                if (round == 0 && std::memcmp(g_memory.data(), source.data(), source.size()) != 0)
                    Fail("the bytes in memory", 0);
                oursFile.push_back(Ours("retrieval into a file", [&](int handle) -> long long {
                    return InetFTPRetrieveFile(handle, oursLocal.c_str(), "source.bin", 2);
                }));
            } else {
                curlList.push_back(Curl({"-l", "-o", curlListing}, "many/"));
                if (FileLines(curlListing) != names) Fail("curl's listing count", FileLines(curlListing));
                // curl sending the library's listing command in place of its own.
                curlOptions.push_back(Curl({"-X", "NLST -aF", "-o", curlListing}, "many/"));
                if (FileLines(curlListing) != names + 2) Fail("curl's NLST -aF count", FileLines(curlListing));
                curlFile.push_back(Curl({"-o", curlLocal}, "source.bin"));
            }
        }
    }
    std::printf("%d names, %lld MiB, %d rounds, medians (CPU = client user + system)\n", names, bytes >> 20, rounds);
    std::printf("listing   library %8.1f ms %6.3f s CPU | curl -l %8.1f ms %6.3f s CPU | time x%.2f\n",
                Median(Seconds(oursList)) * 1e3, Median(Cpus(oursList)), Median(Seconds(curlList)) * 1e3,
                Median(Cpus(curlList)), Median(Seconds(oursList)) / Median(Seconds(curlList)));
    std::printf("NLST      library %8.1f ms %6.3f s CPU | curl -l %8.1f ms %6.3f s CPU | time x%.2f"
                " (curl's command, through the callback)\n",
                Median(Seconds(oursNlst)) * 1e3, Median(Cpus(oursNlst)), Median(Seconds(curlList)) * 1e3,
                Median(Cpus(curlList)), Median(Seconds(oursNlst)) / Median(Seconds(curlList)));
    std::printf("NLST -aF  library %8.1f ms %6.3f s CPU | curl -X %8.1f ms %6.3f s CPU | time x%.2f"
                " (the listing's command on both sides)\n",
                Median(Seconds(oursList)) * 1e3, Median(Cpus(oursList)), Median(Seconds(curlOptions)) * 1e3,
                Median(Cpus(curlOptions)), Median(Seconds(oursList)) / Median(Seconds(curlOptions)));
    const auto rate = [&](const std::vector<Sample> &samples) { return static_cast<double>(bytes) / 1e6 / Median(Seconds(samples)); };
    std::printf("RETR      callback %7.1f MB/s %6.3f s CPU | file %7.1f MB/s %6.3f s CPU | curl %7.1f MB/s %6.3f s CPU"
                " | callback/file x%.2f\n",
                rate(oursMemory), Median(Cpus(oursMemory)), rate(oursFile), Median(Cpus(oursFile)), rate(curlFile),
                Median(Cpus(curlFile)), rate(oursMemory) / rate(oursFile));
    for (const std::string &path : {curlListing, oursLocal, curlLocal}) std::remove(path.c_str());
    return 0;
}
