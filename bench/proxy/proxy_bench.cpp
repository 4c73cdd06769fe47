// FTP through the proxies of tests/servers/proxy.sh beside curl through the same proxies, to the
// same vsftpd at the address that only the proxies reach: RETR and STOR of one file through the
// SOCKS5 proxy (MiB/s and CPU seconds, curl --proxy socks5h://), and the connect time of a login
// (open, login, close) straight and through each proxy kind. Medians of ROUNDS rounds.
//
//   proxy_bench MIB ROUNDS LOCAL_DIR      (run through bench/proxy/run.sh)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inetcall.h"
#include "measure.h"

namespace {

const char *Detail() {
    static char text[1024];
    InetGetErrorDetail(text, sizeof text);
    return text;
}

struct Setting {
    std::string hidden, servers, port, user, password, proxy, socks, socksLogin, http, proxyUser, proxyPassword;
};

Setting Read() {
    Setting s;
    s.hidden = bench::Env("INETCALL_PROXY_HIDDEN");
    s.servers = bench::Env("INETCALL_FTP_HOST");
    s.port = bench::Env("INETCALL_FTP_PORT");
    s.user = bench::Env("INETCALL_FTP_USER");
    s.password = bench::Env("INETCALL_FTP_PASSWORD");
    s.proxy = bench::Env("INETCALL_PROXY_HOST");
    s.socks = bench::Env("INETCALL_PROXY_SOCKS_PORT");
    s.socksLogin = bench::Env("INETCALL_PROXY_SOCKS_LOGIN_PORT");
    s.http = bench::Env("INETCALL_PROXY_HTTP_PORT");
    s.proxyUser = bench::Env("INETCALL_PROXY_USER");
    s.proxyPassword = bench::Env("INETCALL_PROXY_PASSWORD");
    return s;
}

int Open(const Setting &s, const std::string &host, const std::string &proxy) {
    InetOptions options{};
    options.size = sizeof options;
    options.port = std::atoi(s.port.c_str());
    options.timeoutMs = 60000;
    options.proxy = proxy.empty() ? nullptr : proxy.c_str();
    return InetFTPOpen(host.c_str(), s.user.c_str(), s.password.c_str(), &options);
}

struct Sample {
    double wall = 0, cpu = 0;
};

// One library transfer: login, RETR or STOR, close.
Sample Library(const Setting &s, const std::string &proxy, bool store, const std::string &local, const char *remote) {
    const double wall = bench::Now(), cpu = bench::SelfCpu();
    int handle = Open(s, s.hidden, proxy);
    if (handle < 0) {
        std::fprintf(stderr, "open: %d %s\n", handle, Detail());
        std::exit(1);
    }
    int r = store ? InetFTPSendFile(handle, local.c_str(), remote, 2) : InetFTPRetrieveFile(handle, local.c_str(), remote, 2);
    if (r != 0) {
        std::fprintf(stderr, "%s: %d %s\n", store ? "STOR" : "RETR", r, Detail());
        std::exit(1);
    }
    InetFTPClose(handle);
    return {bench::Now() - wall, bench::SelfCpu() - cpu};
}

Sample Curl(const Setting &s, const std::string &proxy, bool store, const std::string &local, const char *remote) {
    const std::string url = "ftp://" + s.hidden + ":" + s.port + "/" + remote;
    std::vector<std::string> args = {"curl", "-s", "-S", "--proxy", proxy, "--user", s.user + ":" + s.password};
    if (store) args.insert(args.end(), {"-T", local, url});
    else args.insert(args.end(), {"-o", local, url});
    bench::Process p = bench::Spawn(args);
    if (!p.ok) {
        std::fprintf(stderr, "curl failed (%d)\n", p.exitCode);
        std::exit(1);
    }
    return {p.wall, p.cpu};
}

void Row(const char *what, double mib, const std::vector<Sample> &samples) {
    std::vector<double> rate, cpu;
    for (const Sample &x : samples) {
        rate.push_back(mib / x.wall);
        cpu.push_back(x.cpu);
    }
    std::printf("  %-34s %9.1f MiB/s  %6.2f s CPU\n", what, bench::Median(rate), bench::Median(cpu));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MIB ROUNDS LOCAL_DIR\n", argv[0]);
        return 2;
    }
    const long long mib = std::atoll(argv[1]);
    const int rounds = std::atoi(argv[2]);
    const std::string dir = argv[3];
    const Setting s = Read();
    const std::string socks5 = "socks5://" + s.proxy + ":" + s.socks;
    const std::string socks5h = "socks5h://" + s.proxy + ":" + s.socks;
    const std::string login = s.proxyUser + ":" + s.proxyPassword + "@";

    // The file: made once on this side, stored, then fetched back by both.
    const std::string source = dir + "/source.bin", fetched = dir + "/fetched.bin";
    {
        std::FILE *file = std::fopen(source.c_str(), "wb");
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (long long i = 0; i < mib; ++i) std::fwrite(block.data(), 1, block.size(), file);
        std::fclose(file);
    }
    std::vector<Sample> libStor, curlStor, libRetr, curlRetr;
    for (int round = 0; round < rounds; ++round) {
        libStor.push_back(Library(s, socks5h, true, source, "proxy-bench.bin"));
        curlStor.push_back(Curl(s, socks5h, true, source, "proxy-bench.bin"));
        libRetr.push_back(Library(s, socks5h, false, fetched, "proxy-bench.bin"));
        curlRetr.push_back(Curl(s, socks5h, false, fetched, "proxy-bench.bin"));
    }
    std::printf("FTP through the SOCKS5 proxy (microsocks), %lld MiB, median of %d rounds\n", mib, rounds);
    Row("STOR inetcall socks5h://", static_cast<double>(mib), libStor);
    Row("STOR curl --proxy socks5h://", static_cast<double>(mib), curlStor);
    Row("RETR inetcall socks5h://", static_cast<double>(mib), libRetr);
    Row("RETR curl --proxy socks5h://", static_cast<double>(mib), curlRetr);

    // The connect time: a login and a close (QUIT), by the library and by curl (a listing of
    // nothing: curl's whole run, its process start included), straight and through each kind.
    struct Way {
        const char *what;
        std::string url;  // "": straight to the servers' own address
    } ways[] = {
        {"straight", ""},
        {"socks5", socks5},
        {"socks5h", socks5h},
        {"socks5h, user and password", "socks5h://" + login + s.proxy + ":" + s.socksLogin},
        {"http CONNECT, Basic", "http://" + login + s.proxy + ":" + s.http},
    };
    const int logins = rounds * 10;
    std::printf("Login and close, median of %d, milliseconds\n", logins);
    std::printf("  %-30s %10s %10s\n", "", "inetcall", "curl");
    for (const Way &way : ways) {
        std::vector<double> lib, curl;
        const std::string host = way.url.empty() ? s.servers : s.hidden;
        for (int i = 0; i < logins; ++i) {
            const double start = bench::Now();
            int handle = Open(s, host, way.url);
            if (handle < 0) {
                std::fprintf(stderr, "%s: %d %s\n", way.what, handle, Detail());
                return 1;
            }
            InetFTPClose(handle);
            lib.push_back((bench::Now() - start) * 1000);
            std::vector<std::string> args = {"curl", "-s", "-S", "-I", "--user", s.user + ":" + s.password,
                                             "ftp://" + host + ":" + s.port + "/"};
            // curl speaks FTP through an HTTP proxy by GET unless told to tunnel (--proxytunnel).
            if (way.url.rfind("http://", 0) == 0) args.insert(args.begin() + 1, "--proxytunnel");
            if (!way.url.empty()) args.insert(args.begin() + 1, {"--proxy", way.url});
            else args.insert(args.begin() + 1, {"--noproxy", "*"});
            bench::Process p = bench::Spawn(args, bench::Output::kDiscard);
            if (!p.ok) {
                std::fprintf(stderr, "curl %s failed (%d)\n", way.what, p.exitCode);
                return 1;
            }
            curl.push_back(p.wall * 1000);
        }
        std::printf("  %-30s %10.2f %10.2f\n", way.what, bench::Median(lib), bench::Median(curl));
    }
    return 0;
}
