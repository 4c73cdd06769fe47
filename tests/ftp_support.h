// Pieces of the FTP tests: the scripted login and logout, sessions on the scripted server that are
// released whatever the test does, local files, and the descriptor count around failure paths.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "ftp/session.h"
#include "inetcall.h"
#include "kit/host.h"
#include "kit/server.h"
#include "support.h"

namespace ftptest {

inline constexpr char kUser[] = "anna";
inline constexpr char kPassword[] = "secret";

using Steps = std::vector<kit::Step>;
// One script after another (bring it in with "using ftptest::operator+").
inline Steps operator+(Steps a, const Steps &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The login dialogue, then the rest of the script.
inline std::vector<kit::Step> AfterLogin(std::vector<kit::Step> rest) {
    std::vector<kit::Step> script{kit::Send("220 ready\r\n"), kit::ExpectLine("USER anna"),
                                  kit::Send("331 password please\r\n"), kit::ExpectLine("PASS secret"),
                                  kit::Send("230 logged in\r\n")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

inline std::string HostOf(const kit::Server &server) { return "127.0.0.1:" + std::to_string(server.Port()); }

inline int LogIn(const kit::Server &server, int timeoutMs = 5000) {
    std::string host = HostOf(server);
    return InetFTPLoginEx(host.data(), kUser, kPassword, timeoutMs);
}

// Frees a slot without any traffic, as a lost connection would leave it.
inline void Drop(int handle) {
    if (FtpHandleInRange(handle) && FtpConnectionTable[handle].inUse) FtpReleaseSession(handle);
}

// Counted under InetLibraryLock, which guards the in-use marks: safe while other threads log in.
inline int SessionsInUse() {
    LibraryLockGuard table;
    int n = 0;
    for (const FtpConnection &session : FtpConnectionTable) n += session.inUse;
    return n;
}

// The time-out of the first session in use, 0 when there is none; read as SessionsInUse reads.
inline int FirstSessionTimeout() {
    LibraryLockGuard table;
    for (const FtpConnection &session : FtpConnectionTable)
        if (session.inUse) return session.timeoutMs;
    return 0;
}

// A session on a scripted server, in the mode asked for, dropped at the end of the test.
struct Session {
    explicit Session(const kit::Server &server, int passive = 1, int timeoutMs = 5000)
        : handle(LogIn(server, timeoutMs)) {
        if (handle >= 0) InetFTPSetPassiveMode(handle, passive);
    }
    ~Session() { Drop(handle); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    int handle;
};

// The session's data connection is gone after every call.
inline void ExpectNoDataConnection(int handle, const char *what) {
    const FtpConnection &session = FtpConnectionTable[handle];
    EXPECT_EQ(session.data.socket, ws::kInvalidSocket) << what;
    EXPECT_EQ(session.listener, ws::kInvalidSocket) << what;
    EXPECT_EQ(session.listing, nullptr) << what;
}

inline std::string LocalFile(const std::string &name, const std::string *content = nullptr) {
    std::string path = kit::TempPath(name);
    kit::RemoveFile(path);
    if (content) {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file) {
            std::fwrite(content->data(), 1, content->size(), file);
            std::fclose(file);
        }
    }
    return path;
}

inline bool FileExists(const std::string &path) {
    std::string content;
    return kit::ReadFile(path, &content);
}

inline std::string Pattern(size_t size) {
    std::string data(size, '\0');
    uint32_t x = 2463534242u;
    for (char &c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return data;
}

// Counts the process's descriptors around a block of failure cases (where the system counts them).
class DescriptorCheck {
public:
    DescriptorCheck() : before_(kit::OpenDescriptorCount()) {}
    void Expect(const char *what) const {
        if (before_ < 0) return;
        EXPECT_EQ(kit::OpenDescriptorCount(), before_) << what << ": a descriptor was left open";
    }

private:
    int before_;
};

// The names of a listing that InetFTPGetDirList returned, each string and the array given back.
inline std::vector<std::string> TakeNames(char **list, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.emplace_back(list[i]);
        InetFreeMemory(list[i]);
    }
    InetFreeMemory(list);
    return names;
}

// The allocations of the library, counted; the one numbered failAt (from 1; 0: none) fails.
struct FailingAllocations {
    static inline int made = 0, failAt = 0;
    static void *Allocate(size_t size) { return ++made == failAt ? nullptr : std::malloc(size ? size : 1); }
};

// Runs call() with allocation failAt failing and the tracker recording: call's result.
template <class Call>
int WithAllocationFailing(int failAt, Call call) {
    test::SystemOverride restore;
    InetSystem.allocate = FailingAllocations::Allocate;
    FailingAllocations::made = 0;
    FailingAllocations::failAt = failAt;
    test::Recorder::Get().Enable(true);
    int result = call();
    test::Recorder::Get().Enable(false);
    return result;
}

// attempt(failAt) makes one whole call (its own server and session) through WithAllocationFailing
// and checks what it left in its out-parameters. With no allocation failing it succeeds; with each
// of the allocations it then made failing in turn it fails, and registers no memory. The number of
// allocations of the successful call.
template <class Attempt>
int ExpectEachAllocationFailureFails(Attempt attempt) {
    EXPECT_EQ(attempt(0), InetSuccess);
    const int made = FailingAllocations::made;
    EXPECT_GE(made, 1);
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    for (int failAt = 1; failAt <= made; ++failAt) {
        recorder.Clear();
        EXPECT_LT(attempt(failAt), 0) << failAt;
        for (const RecordedResource &entry : recorder.Entries())
            if (std::string(entry.category) == "Memory") ADD_FAILURE() << failAt << ": " << entry.description;
    }
    recorder.Clear();
    BindResourceHooks();
    return made;
}

}  // namespace ftptest
