// Load and unload, the message table, returned blocks and their registration, the library lock and
// the run-time binding of the socket and ICMP tables.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/blocks.h"
#include "core/hooks.h"
#include "core/library.h"
#include "inetcall.h"
#include "lifecycle.h"
#include "socket/wsock.h"
#include "support.h"
#include "util/icmp.h"

namespace {

// The table runs without a gap from 0 down to -35 and then checks -42 and -43. Beyond those, -44,
// positive numbers and both ends of int must give the unknown text. INT_MIN matters because it has
// no positive counterpart in an int, so a lookup that simply negates the code would overflow
// there. 10091, the value LoadWSockWrapper returns on failure, is not one of the library's codes
// and has no message of its own.
TEST(ErrorMessages, EveryCodeGivesItsFixedText) {
    const struct {
        int code;
        const char *message;
    } cases[] = {
        {0, "Success"},
        {-1, "Invalid parameter"},
        {-2, "Out of memory"},
        {-3, "Operation timed out"},
        {-4, "System socket error"},
        {-5, "Maximum number of connections already open"},
        {-6, "A file operation failed"},
        {-7, "Error in sending mail"},
        {-8, "Invalid FTP handle"},
        {-9, "Cannot connect to FTP server"},
        {-10, "Lost connection to FTP server"},
        {-11, "FTP Command failed; try using InetFTPSetPassiveMode"},
        {-12, "FTP server error"},
        {-13, "A file error occurred in an FTP function"},
        {-14, "Not authorized to access FTP server with given user id and password"},
        {-15, "No free ports available to establish data connection"},
        {-16, "FTP buffer is empty"},
        {-17, "Could not find or launch the default web browser"},
        {-18, "Failed to load library DLL"},
        {-19, "Failed to find required function in library DLL"},
        {-20, "Failed to create necessary lock object"},
        {-21, "Invalid telnet handle"},
        {-22, "Cannot connect to telnet server"},
        {-23, "Maximum number of telnet connections already open"},
        {-24, "Operation timed out; no data was read from the telnet connection"},
        {-25, "Operation timed out; data was successfully read from the telnet connection but string to "
              "match was not found"},
        {-26, "Failed to load icmp.dll for ping operation"},
        {-27, "Failed to find required function in icmp.dll for ping operation"},
        {-28, "ICMP function failed during ping operation"},
        {-29, "POP3 server returned error; check your input"},
        {-30, "Failed to parse POP3 data"},
        {-31, "Host not found"},
        {-32, "Function not supported on this platform"},
        {-33, "This function cannot be called from FTP command data callback"},
        {-34, "This function cannot be called outside FTP command data callback"},
        {-35, "TLS is not available on this system"},
        {-42, "The server refused the login"},
        {-43, "Cancelled by the caller"},
        {-44, "Unknown error code"},
        {1, "Unknown error code"},
        {10091, "Unknown error code"},
        {INT_MIN, "Unknown error code"},
        {INT_MAX, "Unknown error code"},
    };
    for (const auto &c : cases) EXPECT_STREQ(InetGetErrorMessage(c.code), c.message) << "code " << c.code;
}

// A fake system: modules by name, each function present unless named missing.
struct FakeSystem {
    // The position in this list picks the handle FakeLoad returns, so it must not hold more names
    // than g_moduleIds has elements. It says nothing about the order in which the library asks for
    // modules.
    std::vector<std::string> available;
    // Holds one name at a time, which FakeFind answers with null. Tests that walk through several
    // functions overwrite it and clear it before the final, successful bind.
    std::string missing;
    std::vector<std::string> loads, mutexNames;
    std::vector<platform::Module> frees;
    bool failMutex = false;
    int startups = 0, cleanups = 0;
    // In the Winsock form, with the major version in the low byte and the minor in the high byte:
    // 0x0101 is 1.1 and 0x0202 is 2.2.
    uint16_t grantedVersion = 0x0101;
};
// The system table takes plain function pointers, which cannot carry a fixture, so the fakes find
// their state through this global. It points into the running fixture and must not be used once
// that fixture is gone.
FakeSystem *g_fake = nullptr;
// Guards the lists of loads, frees and mutex names, because the two-thread test reaches the fakes
// from both of its threads.
std::mutex g_fakeLock;
// The addresses alone matter: they are distinct, non-null handles, so a test can tell which module
// was released. The integers are not read.
int g_moduleIds[8];

// The name is noted before the search, so failed attempts show up in loads too and tests can check
// the order of the search. The comparison is exact, including upper and lower case.
platform::Module FakeLoad(const char *name) {
    std::lock_guard<std::mutex> lock(g_fakeLock);
    g_fake->loads.push_back(name);
    for (size_t i = 0; i < g_fake->available.size(); ++i)
        if (g_fake->available[i] == name) return &g_moduleIds[i];
    return nullptr;
}

void FakeFree(platform::Module module) {
    std::lock_guard<std::mutex> lock(g_fakeLock);
    g_fake->frees.push_back(module);
}

// Hands out a real platform mutex, since the two-thread test needs one that really makes the
// second thread wait. The inner block lets go of g_fakeLock before the platform call, and a
// refused request still leaves its name behind.
platform::Mutex FakeMutex(const char *name) {
    {
        std::lock_guard<std::mutex> lock(g_fakeLock);
        g_fake->mutexNames.push_back(name);
        if (g_fake->failMutex) return nullptr;
    }
    return platform::CreateNamedMutex(name);
}

// Reports success whatever version it grants, so the loader can notice an unsuitable one only by
// reading wVersion.
int FakeStartup(uint16_t, ws::WsaData *data) {
    ++g_fake->startups;
    data->wVersion = g_fake->grantedVersion;
    return 0;
}
int FakeCleanup() { return ++g_fake->cleanups, 0; }
// Its address fills the places of functions that must be found but not used. Calling it ends the
// test program at once, so an unexpected call cannot pass unnoticed.
void NeverCalled() { std::abort(); }

// The missing name is tested first, so even WSAStartup and WSACleanup can be made to disappear.
void *FakeFind(platform::Module, const char *name) {
    if (g_fake->missing == name) return nullptr;
    if (std::strcmp(name, "WSAStartup") == 0) return reinterpret_cast<void *>(&FakeStartup);
    if (std::strcmp(name, "WSACleanup") == 0) return reinterpret_cast<void *>(&FakeCleanup);
    return reinterpret_cast<void *>(&NeverCalled);
}

// Installs the fake for one test; the real services and bindings come back afterwards.
class FakeSystemTest : public ::testing::Test {
protected:
    // The table entries are replaced first and the bindings dropped after that. Without the two
    // resets a table bound by an earlier test would answer at once, and the fakes would not be
    // asked.
    void SetUp() override {
        g_fake = &fake;
        InetSystem.loadModule = FakeLoad;
        InetSystem.freeModule = FakeFree;
        InetSystem.findFunction = FakeFind;
        InetSystem.createNamedMutex = FakeMutex;
        ResetWSockWrapperForTest();
        ResetIcmpWrapperForTest();
    }
    FakeSystem fake;
    // Constructed with the fixture, before SetUp replaces the entries, and destroyed before fake,
    // since members are destroyed in reverse order of declaration.
    test::SystemOverride restore;
};

using SocketBinding = FakeSystemTest;

// Wsock32.dll is listed first on purpose: the loader's own order must win, and after ws2_32.dll is
// found the other is not asked for. With ws2_32.dll gone both are asked, in that order. A module
// that was bound stays loaded, hence no frees.
TEST_F(SocketBinding, PrefersWs2_32AndFallsBackToWsock32) {
    fake.available = {"Wsock32.dll", "ws2_32.dll"};
    EXPECT_EQ(LoadWSockWrapper(), 0);
    EXPECT_EQ(fake.loads, (std::vector<std::string>{"ws2_32.dll"}));

    ResetWSockWrapperForTest();
    fake.loads.clear();
    fake.available = {"Wsock32.dll"};
    EXPECT_EQ(LoadWSockWrapper(), 0);
    EXPECT_EQ(fake.loads, (std::vector<std::string>{"ws2_32.dll", "Wsock32.dll"}));
    EXPECT_TRUE(fake.frees.empty());
}

// A failure is not remembered: two calls with two modules each give four loads. In the second half
// a module is available but the mutex is refused, and the empty load list shows that nothing is
// loaded without the lock.
TEST_F(SocketBinding, WithoutModuleOrMutexTheTableStaysUnboundAndIsTriedAgain) {
    EXPECT_EQ(LoadWSockWrapper(), 10091);
    EXPECT_EQ(LoadWSockWrapper(), 10091);
    EXPECT_EQ(fake.loads.size(), 4u);  // both modules, twice

    fake.available = {"ws2_32.dll"};
    fake.failMutex = true;
    fake.loads.clear();
    EXPECT_EQ(LoadWSockWrapper(), 10091);
    EXPECT_TRUE(fake.loads.empty());
}

TEST_F(SocketBinding, AModuleLackingAnyFunctionIsReleasedAndNotUsed) {
// Turns the library's own function list into strings and drops the other two arguments, so a
// function added to that list is covered here without a change.
#define INET_WSOCK_NAME(name, Kind, failure) #name,
    const char *names[] = {INET_WSOCK_FUNCTIONS(INET_WSOCK_NAME)};
#undef INET_WSOCK_NAME
    fake.available = {"ws2_32.dll", "Wsock32.dll"};
    for (const char *name : names) {
        // One function is missing per round. ws2_32.dll loads but is incomplete, so it is
        // released, and Wsock32.dll is not tried although it is available: the fallback is for a
        // module that fails to load. The freed handle is element 0 because ws2_32.dll comes first
        // in available.
        fake.missing = name;
        fake.frees.clear();
        fake.loads.clear();
        EXPECT_EQ(LoadWSockWrapper(), 10091) << name;
        EXPECT_EQ(fake.loads, (std::vector<std::string>{"ws2_32.dll"})) << name;
        ASSERT_EQ(fake.frees.size(), 1u) << name;
        EXPECT_EQ(fake.frees[0], &g_moduleIds[0]) << name;
    }
    fake.missing.clear();
    EXPECT_EQ(LoadWSockWrapper(), 0);
}

TEST_F(SocketBinding, TwoThreadsBindOnceAndABoundTableNeverTouchesTheMutex) {
    fake.available = {"ws2_32.dll"};
    std::atomic<bool> loading{false};
    // The replacement loader must be a lambda without captures to convert to a function pointer. A
    // static can be used in it without a capture, so the local flag is reached through this
    // pointer.
    static std::atomic<bool> *s_loading;
    s_loading = &loading;
    InetSystem.loadModule = [](const char *name) {
        s_loading->store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the other thread arrives meanwhile
        return FakeLoad(name);
    };
    int first = -1, second = -1;
    std::thread binder([&] { first = LoadWSockWrapper(); });
    // Waits until the binder is inside the load before starting the second thread. The loop is
    // bounded, at 1000 rounds of about 1 ms, so a binder that gets no further fails the test
    // instead of hanging it.
    for (int i = 0; i < 1000 && !loading.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread waiter([&] { second = LoadWSockWrapper(); });
    binder.join();
    waiter.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    // One load but two mutex requests: the second thread found the table unbound, asked for the
    // mutex, and after the wait found the work done. Once the table is bound, the three calls
    // below request no mutex at all.
    EXPECT_EQ(fake.loads.size(), 1u);
    EXPECT_EQ(fake.mutexNames.size(), 2u);

    fake.mutexNames.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LoadWSockWrapper(), 0);
    EXPECT_TRUE(fake.mutexNames.empty());
}

// The process id keeps the names of two running processes apart, so neither waits on the other's
// binding. The socket name carries it in decimal and the ICMP name in hexadecimal; process 255
// would give 255 and ff.
TEST_F(SocketBinding, MutexNamesCarryTheProcessId) {
    fake.available = {"ws2_32.dll", "icmp.dll"};
    ASSERT_EQ(LoadWSockWrapper(), 0);
    ASSERT_EQ(LoadIcmpWrapper(), 0);
    char socketName[96], icmpName[96];
    std::snprintf(socketName, sizeof socketName, "Corvane Tessmark/ZEPH ZEPH WSock32 Wrapper Library %u",
                  platform::ProcessId());
    std::snprintf(icmpName, sizeof icmpName, "Corvane Tessmark/ZEPH ZEPH ICMP Wrapper Library %x",
                  platform::ProcessId());
    EXPECT_EQ(fake.mutexNames, (std::vector<std::string>{socketName, icmpName}));
}

using IcmpBinding = FakeSystemTest;

// The codes follow the order of the steps: lock, module, functions. After the first two calls
// loads holds a single entry, so the call without a mutex did not get as far as loading. An
// incomplete module is released once per attempt, and the table stays unbound until the last call
// succeeds.
TEST_F(IcmpBinding, FailuresMapToTheirCodes) {
    fake.failMutex = true;
    EXPECT_EQ(LoadIcmpWrapper(), InetErrCreateLock);
    fake.failMutex = false;
    EXPECT_EQ(LoadIcmpWrapper(), InetErrLoadIcmp);
    EXPECT_EQ(fake.loads, (std::vector<std::string>{"icmp.dll"}));

    fake.available = {"icmp.dll"};
    for (const char *name : {"IcmpCreateFile", "IcmpCloseHandle", "IcmpSendEcho"}) {
        fake.missing = name;
        fake.frees.clear();
        EXPECT_EQ(LoadIcmpWrapper(), InetErrFindIcmpFunction) << name;
        EXPECT_EQ(fake.frees.size(), 1u) << name;
    }
    fake.missing.clear();
    EXPECT_EQ(LoadIcmpWrapper(), 0);
}

// Load and unload around a fake socket library; the real library is loaded again afterwards.
class Load : public FakeSystemTest {
protected:
    // The unload comes first, while the real bindings are still in place. The other way round it
    // would run against the fake system whose startups and cleanups the tests count.
    void SetUp() override {
        UnloadLibrary();
        FakeSystemTest::SetUp();
    }
    // The order matters: unload while the fakes still answer, put the real table back, drop the
    // fake binding, then load. Without the reset the load would keep using functions from the
    // fake. The assertion is here because later tests in the same program need a loaded library.
    void TearDown() override {
        UnloadLibrary();
        RestoreSystemTable();
        ResetWSockWrapperForTest();
        ASSERT_EQ(InitializeLibrary(), InetSuccess);
    }
};

TEST_F(Load, WithoutSocketsEveryExportButTheMessagesRefuses) {
    EXPECT_EQ(InitializeLibrary(), InetErrSocket);
    EXPECT_FALSE(LibraryReady());
    char **addresses = nullptr;
    // -7 is a marker: a refused call must leave the output arguments as they were. Even freeing
    // null, which succeeds in a loaded library, is refused here.
    int count = -7, reachable = -7;
    EXPECT_EQ(InetResolveHostname("localhost", &addresses, &count), InetErrSocket);
    EXPECT_EQ(InetPing("127.0.0.1", &reachable, 100), InetErrSocket);
    EXPECT_EQ(InetLaunchDefaultWebBrowser(nullptr), InetErrSocket);
    EXPECT_EQ(InetFreeMemory(nullptr), InetErrSocket);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(reachable, -7);
    EXPECT_STREQ(InetGetErrorMessage(-4), "System socket error");
}

TEST_F(Load, AVersionOtherThan1_1IsStoppedAgainAndRefused) {
    fake.available = {"ws2_32.dll"};
    fake.grantedVersion = 0x0202;
    EXPECT_EQ(InitializeLibrary(), InetErrSocket);
    EXPECT_EQ(fake.startups, 1);
    EXPECT_EQ(fake.cleanups, 1);
    UnloadLibrary();  // the unload steps after a refused load stop the socket API once more
    EXPECT_EQ(fake.cleanups, 2);

    // A refused load does not block a later one. The accepted version is not stopped again, so the
    // count stays at 2.
    fake.grantedVersion = 0x0101;
    EXPECT_EQ(InitializeLibrary(), InetSuccess);
    EXPECT_TRUE(LibraryReady());
    EXPECT_EQ(fake.cleanups, 2);
}

TEST(LibraryLock, IsReentrantAndSerialisesOtherThreads) {
    std::atomic<bool> freed{false};
    std::thread other;
    {
        LibraryLockGuard outer;
        LibraryLockGuard inner;  // the owning thread enters again
        EXPECT_EQ(InetFreeMemory(nullptr), InetSuccess);
        other = std::thread([&] {
            InetFreeMemory(nullptr);
            freed.store(true);
        });
        // Gives the other thread time to reach the lock. If it starts late the check below still
        // holds, so a slow machine cannot cause a false failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(freed.load());
    }
    // The join has to come after the block. Inside it, this thread would hold the lock while
    // waiting for a thread that needs the lock.
    other.join();
    EXPECT_TRUE(freed.load());
}

// The recorder outlives the fixture, so it is cleared on both sides of a test. SetUp leaves
// recording off and a test that wants acquisitions turns it on itself. TearDown binds the ordinary
// hooks again, so later tests do not report to the recorder.
class Tracking : public ::testing::Test {
protected:
    void SetUp() override {
        recorder.Bind();
        recorder.Clear();
    }
    void TearDown() override {
        recorder.Enable(false);
        recorder.Clear();
        BindResourceHooks();
    }
    test::Recorder &recorder = test::Recorder::Get();
};

// The description as the Windows runtime writes it: "0x" and the address in 16 upper-case hex
// digits, spelled out here without any "%p" (glibc's adds a prefix of its own and writes "(nil)").
std::string BlockDescription(const void *block, unsigned long long size, const char *ending) {
    static const char kDigits[] = "0123456789ABCDEF";
    // Widened to 64 bits because the loop shifts by up to 60. Its 16 rounds take the highest digit
    // first, so the address 0x1A2B becomes twelve zeros followed by 1A2B.
    const uint64_t address = reinterpret_cast<uintptr_t>(block);
    std::string hex;
    for (int shift = 60; shift >= 0; shift -= 4) hex += kDigits[(address >> shift) & 15];
    return "Block 0x" + hex + " of " + std::to_string(size) + " byte" + ending;
}

// No strings means no allocation, yet Register still reports one entry, with a null resource and a
// size of 0. The plural is used for 0 as well.
TEST_F(Tracking, AnEmptyResultIsANullArrayOfNoBytes) {
    recorder.Enable(true);
    TrackedStringArray result(0);
    char **array = result.HandOut();
    ASSERT_EQ(array, nullptr);
    result.Register(array);
    auto entries = recorder.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].resource, nullptr);
    EXPECT_STREQ(entries[0].description, "Block 0x0000000000000000 of 0 bytes");
}

TEST_F(Tracking, ArraysRegisterTheirStringsInOrderThenThemselves) {
    recorder.Enable(true);
    TrackedStringArray result(2);
    ASSERT_TRUE(result.Allocated());
    ASSERT_TRUE(result.Set(0, "", 0));
    ASSERT_TRUE(result.Set(1, "thirteen char", 13));
    char **array = result.HandOut();
    result.Register(array);

    auto entries = recorder.Entries();
    ASSERT_EQ(entries.size(), 3u);
    // Sizes include the terminator: the empty string takes 1 byte and is the one singular, and 13
    // characters take 14. The array is counted as two pointers, 16 bytes where a pointer has 8,
    // with no extra closing element.
    const struct {
        void *block;
        unsigned long long size;
        const char *ending;
    } expected[] = {{array[0], 1, ""}, {array[1], 14, "s"}, {array, 2 * sizeof(char *), "s"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].released, 0);
        EXPECT_EQ(entries[i].resource, expected[i].block);
        EXPECT_STREQ(entries[i].category, "Memory");
        EXPECT_EQ(entries[i].description, BlockDescription(expected[i].block, expected[i].size, expected[i].ending));
    }

    recorder.Clear();
    // Copied now because the array itself is freed before the comparison, after which array[0] may
    // no longer be read. For the same reason the strings are freed before the array that holds
    // their addresses.
    void *first = array[0];
    EXPECT_EQ(InetFreeMemory(array[0]), 0);
    EXPECT_EQ(InetFreeMemory(array[1]), 0);
    EXPECT_EQ(InetFreeMemory(array), 0);
    EXPECT_EQ(InetFreeMemory(nullptr), 0);
    entries = recorder.Entries();
    // Four calls, four entries: freeing null is reported as a release too.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].resource, first);
    for (const auto &entry : entries) EXPECT_EQ(entry.released, 1);
    EXPECT_EQ(entries[3].resource, nullptr);
}

// The switch governs acquisitions only. Releases are reported even while it is off, so the two
// frees leave two entries although Register left none.
TEST_F(Tracking, OffRegistersNothingButFreeStillReleases) {
    TrackedStringArray result(1);
    ASSERT_TRUE(result.Set(0, "x", 1));
    char **array = result.HandOut();
    result.Register(array);
    EXPECT_TRUE(recorder.Entries().empty());
    InetFreeMemory(array[0]);
    InetFreeMemory(array);
    EXPECT_EQ(recorder.Entries().size(), 2u);
}

TEST(Hooks, WithoutAHostModuleTheFallbacksAreInstalled) {
    test::SystemOverride restore;
    InetSystem.findLoadedModule = [](const char *) -> platform::Module { return nullptr; };
    BindResourceHooks();
    int resource;
    EXPECT_EQ(ResourceAcquire(&resource, "Memory", "%s", "x"), &resource);
    EXPECT_EQ(ResourceRelease(&resource), &resource);
    EXPECT_EQ(ResourceIsEnabled(), 0);
    // The hooks were bound through the altered table and keep what they found, so the table is put
    // back first and the hooks are bound again after it.
    RestoreSystemTable();
    BindResourceHooks();
}

// The search stops at the second name, the first one that is loaded, and goes on to no further
// candidate. That module lacks the enabled query, and the answer 0 shows a fallback in its place
// rather than a null pointer or another module's function.
TEST(Hooks, TheFirstModuleFoundDecidesEvenWhenItLacksAFunction) {
    test::SystemOverride restore;
    // Static so that the lambda can use it without a capture, and cleared because a static keeps
    // its entries if the test is repeated in one run.
    static std::vector<std::string> asked;
    asked.clear();
    InetSystem.findLoadedModule = [](const char *name) -> platform::Module {
        asked.push_back(name);
        return std::string(name) == "helvick.dll" ? &g_moduleIds[1] : nullptr;
    };
    InetSystem.findFunction = [](platform::Module, const char *name) -> void * {
        return std::strcmp(name, "__ZEPH_Resource_IsEnabled") == 0 ? nullptr : reinterpret_cast<void *>(&NeverCalled);
    };
    BindResourceHooks();
    EXPECT_EQ(asked, (std::vector<std::string>{"zephrun.dll", "helvick.dll"}));
    EXPECT_EQ(ResourceIsEnabled(), 0);
    RestoreSystemTable();
    BindResourceHooks();
}

}  // namespace
