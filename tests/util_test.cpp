// Name resolution, ping and the browser launch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "inetcall.h"
#include "kit/host.h"
#include "support.h"
#include "util/browser.h"
#include "util/icmp.h"

namespace {

// These tests call InetResolveHostname and InetPing and check results, outputs and side effects.
// Resolve copies the returned strings into a vector, then frees each string and last the array
// that holds them. Several tests put their own functions into InetSystem to make an allocation
// fail, to supply a resource tracker or to stand in for the ICMP library. Those fakes are steered
// by the globals beside them, which must be set before each call.
std::vector<std::string> Resolve(const char *name, int *result) {
    char **addresses = nullptr;
    int count = -1;
    *result = InetResolveHostname(name, &addresses, &count);
    std::vector<std::string> dotted;
    if (*result != InetSuccess) return dotted;
    for (int i = 0; i < count; ++i) {
        dotted.push_back(addresses[i]);
        InetFreeMemory(addresses[i]);
    }
    InetFreeMemory(addresses);
    return dotted;
}

TEST(Resolve, GivesEveryAddressInOrder) {
    if (!InTestNetwork()) GTEST_SKIP() << "needs the test hosts file (tests/run-in-netns.sh)";
    int result;
    // Comparing whole vectors checks the number and the order of the addresses as well as their
    // text.
    EXPECT_EQ(Resolve("inetcall-three.test", &result), (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
    EXPECT_EQ(result, InetSuccess);
    // An address in dotted form comes back as the only entry.
    EXPECT_EQ(Resolve("127.0.0.1", &result), (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(result, InetSuccess);
}

TEST(Resolve, RefusesNullArgumentsAndUnknownNamesLeavingTheOutputs) {
    // The pointer is given its own address, a value that is not null and easy to recognise, so
    // that any write to it would show.
    char **addresses = reinterpret_cast<char **>(&addresses);
    char **const before = addresses;
    int count = 42;
    EXPECT_EQ(InetResolveHostname(nullptr, &addresses, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetResolveHostname("localhost", nullptr, &count), InetErrInvalidParameter);
    EXPECT_EQ(InetResolveHostname("localhost", &addresses, nullptr), InetErrInvalidParameter);
    EXPECT_EQ(InetResolveHostname("no-such-host.invalid", &addresses, &count), InetErrHostNotFound);
    EXPECT_EQ(addresses, before);
    EXPECT_EQ(count, 42);
}

TEST(Resolve, RegistersTheStringsThenTheArray) {
    if (!InTestNetwork()) GTEST_SKIP() << "needs the test hosts file (tests/run-in-netns.sh)";
    test::Recorder &recorder = test::Recorder::Get();
    recorder.Bind();
    recorder.Clear();
    // Recording is on for this one call only, so the entries are its own and not those of the
    // frees below.
    recorder.Enable(true);
    char **addresses = nullptr;
    int count = 0;
    ASSERT_EQ(InetResolveHostname("inetcall-two.test", &addresses, &count), InetSuccess);
    recorder.Enable(false);
    auto entries = recorder.Entries();
    ASSERT_EQ(count, 2);
    // Two strings and the array that points to them make three entries.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].resource, addresses[0]);
    EXPECT_EQ(entries[1].resource, addresses[1]);
    EXPECT_EQ(entries[2].resource, static_cast<void *>(addresses));
    // "127.0.0.x" has 9 characters and its NUL makes 10. The array holds two pointers of 8 bytes,
    // so 16 bytes presumes a 64-bit build.
    EXPECT_NE(std::strstr(entries[0].description, " of 10 bytes"), nullptr) << entries[0].description;
    EXPECT_NE(std::strstr(entries[2].description, " of 16 bytes"), nullptr) << entries[2].description;
    for (int i = 0; i < count; ++i) InetFreeMemory(addresses[i]);
    InetFreeMemory(addresses);
    recorder.Clear();
    BindResourceHooks();
}

// The allocation whose number equals g_failAt fails, counted from 1 since g_allocations was last
// set to zero. With g_failAt at 0 none fails.
int g_allocations, g_failAt;
void *FailingAllocate(size_t size) {
    // With g_failAt at 2 the first call gets memory and the second gets null. A request for 0
    // bytes becomes 1, because malloc(0) may return null and would look like a failure.
    return ++g_allocations == g_failAt ? nullptr : std::malloc(size ? size : 1);
}

TEST(Resolve, RunningOutOfMemoryAnywhereLeavesNothingBehind) {
    if (!InTestNetwork()) GTEST_SKIP() << "needs the test hosts file (tests/run-in-netns.sh)";
    test::SystemOverride restore;
    InetSystem.allocate = FailingAllocate;
    // Three addresses need four allocations: one for the array and three for the strings. Failing
    // the fourth leaves the most to undo.
    for (int failAt : {1, 2, 4}) {  // the array, the first string, the last string
        g_allocations = 0;
        g_failAt = failAt;
        char **addresses = nullptr;
        int count = -1;
        EXPECT_EQ(InetResolveHostname("inetcall-three.test", &addresses, &count), InetErrOutOfMemory) << failAt;
        EXPECT_EQ(addresses, nullptr);
        // Neither output may be touched on failure, so both still have their starting values.
        EXPECT_EQ(count, -1);
    }
}

// A tracker, found through the module-loader seam, that counts how often it is asked whether it is on.
int g_enabledAsked;
// The comma operator counts the question and then answers 1, for on.
int FakeIsEnabled() { return ++g_enabledAsked, 1; }
void *FakeAcquire(void *resource, const char *, const char *, ...) { return resource; }
void *FakeRelease(void *resource) { return resource; }

TEST(Resolve, AsksTheTrackerOnceAndOnlyWhenTheResultIsStored) {
    test::SystemOverride restore;
    const SystemTable real = InetSystem;
    // Any address that is not null will do as a module, since the fake lookup below ignores it.
    InetSystem.findLoadedModule = [](const char *) -> platform::Module { return &g_enabledAsked; };
    InetSystem.findFunction = [](platform::Module, const char *name) -> void * {
        if (std::strcmp(name, "__ZEPH_Resource_IsEnabled") == 0) return reinterpret_cast<void *>(&FakeIsEnabled);
        if (std::strcmp(name, "__ZEPH_Resource_AcquireUtf8") == 0) return reinterpret_cast<void *>(&FakeAcquire);
        return reinterpret_cast<void *>(&FakeRelease);
    };
    // The hooks must be bound while the fake lookups are in the table. The real table then goes
    // back, so that resolving uses the real functions and only the allocator is replaced.
    BindResourceHooks();
    InetSystem = real;
    InetSystem.allocate = FailingAllocate;
    // A failAt of 0 lets every allocation succeed. The failing rows expect no question to the
    // tracker, because no result was stored.
    const struct {
        const char *what, *name;
        int failAt, result, asked;
    } cases[] = {
        {"unknown name", "no-such-host.invalid", 0, InetErrHostNotFound, 0},
        {"no memory for the array", "127.0.0.1", 1, InetErrOutOfMemory, 0},
        {"no memory for the string", "127.0.0.1", 2, InetErrOutOfMemory, 0},
        {"success", "127.0.0.1", 0, InetSuccess, 1},
    };
    for (const auto &c : cases) {
        g_allocations = 0;
        g_failAt = c.failAt;
        g_enabledAsked = 0;
        char **addresses = nullptr;
        int count = 0;
        EXPECT_EQ(InetResolveHostname(c.name, &addresses, &count), c.result) << c.what;
        // Compared before the memory is freed, so that questions asked during the frees cannot
        // enter the count.
        EXPECT_EQ(g_enabledAsked, c.asked) << c.what;
        if (c.result != InetSuccess) continue;
        for (int i = 0; i < count; ++i) InetFreeMemory(addresses[i]);
        InetFreeMemory(addresses);
    }
    RestoreSystemTable();
    // Binding again, now with the table restored, takes the fake tracker out of the hooks.
    BindResourceHooks();
}

TEST(Ping, LoopbackAnswers) {
    int reachable = -1;
    ASSERT_EQ(InetPing("127.0.0.1", &reachable, 2000), InetSuccess);
    EXPECT_EQ(reachable, 1);
}

TEST(Ping, BadArgumentsAndUnknownHosts) {
    int reachable = -1;
    EXPECT_EQ(InetPing("", &reachable, 100), InetErrInvalidParameter);
    EXPECT_EQ(InetPing(nullptr, &reachable, 100), InetErrInvalidParameter);
    // Refused arguments leave the output alone, so it still has its starting value.
    EXPECT_EQ(reachable, -1);
    EXPECT_EQ(InetPing("127.0.0.1", nullptr, 100), InetErrInvalidParameter);
    // An unknown host is an answer and not an error: the call succeeds and reports the host as not
    // reachable. InetResolveHostname returns InetErrHostNotFound for the same name.
    EXPECT_EQ(InetPing("no-such-host.invalid", &reachable, 100), InetSuccess);
    EXPECT_EQ(reachable, 0);
}

// A fake ICMP library whose echo answers with a chosen status.
uint32_t g_echoStatus;
bool g_createFails;
// The value 8 only has to differ from the invalid handle, as the other fakes ignore the handle.
ws::Handle FakeCreate() { return g_createFails ? ws::InvalidHandle() : reinterpret_cast<ws::Handle>(8); }
int FakeClose(ws::Handle) { return 1; }
uint32_t FakeEcho(ws::Handle, uint32_t address, void *, uint16_t, ws::IpOptionInformation *, void *buffer,
                  uint32_t size, uint32_t) {
    // The return value is the number of replies, so 0 reports a failure and 1 below a single
    // reply.
    if (size < sizeof(ws::IcmpEchoReply)) return 0;
    auto *reply = static_cast<ws::IcmpEchoReply *>(buffer);
    *reply = {};
    reply->Address = address;
    reply->Status = g_echoStatus;
    return 1;
}
void *FakeIcmpFind(platform::Module, const char *name) {
    if (std::strcmp(name, "IcmpCreateFile") == 0) return reinterpret_cast<void *>(&FakeCreate);
    if (std::strcmp(name, "IcmpCloseHandle") == 0) return reinterpret_cast<void *>(&FakeClose);
    if (std::strcmp(name, "IcmpSendEcho") == 0) return reinterpret_cast<void *>(&FakeEcho);
    return nullptr;
}

TEST(Ping, TheReplyStatusAndTheIcmpLibraryDecide) {
    test::SystemOverride restore;
    InetSystem.loadModule = [](const char *) -> platform::Module { return nullptr; };
    // The wrapper is reset after the loader has been replaced, so that the next ping looks for the
    // library through the new loader.
    ResetIcmpWrapperForTest();
    int reachable = -1;
    EXPECT_EQ(InetPing("127.0.0.1", &reachable, 100), InetErrLoadIcmp);
    // Unlike a refused argument, a library that cannot be loaded does set the output, to 0.
    EXPECT_EQ(reachable, 0);

    // There is no reset before this second part: after a failed load the next ping is expected to
    // try again.
    InetSystem.loadModule = [](const char *name) -> platform::Module {
        static int module;
        return std::strcmp(name, "icmp.dll") == 0 ? &module : nullptr;
    };
    InetSystem.findFunction = FakeIcmpFind;
    // The reply status decides only whether the host is reachable, while the call itself succeeds.
    // In the last row no handle can be opened, which is an error although the status would have
    // been good.
    const struct {
        bool createFails;
        uint32_t status;
        int result, reachable;
    } cases[] = {
        {false, ws::kIpSuccess, InetSuccess, 1},
        {false, ws::kIpDestHostUnreachable, InetSuccess, 0},
        {true, ws::kIpSuccess, InetErrIcmpFailed, 0},
    };
    for (const auto &c : cases) {
        g_createFails = c.createFails;
        g_echoStatus = c.status;
        // Set to -1 each time, so that a 0 found afterwards must have come from the call.
        reachable = -1;
        EXPECT_EQ(InetPing("127.0.0.1", &reachable, 100), c.result) << c.status;
        EXPECT_EQ(reachable, c.reachable) << c.status;
    }
}

}  // namespace
