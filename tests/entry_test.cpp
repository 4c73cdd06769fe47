// Loads the built shared library the way a host program does: by path, after the host's resource
// tracker module (or without one), and calls its exports through the symbols it exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures/recorder.h"
#include "inetcall.h"
#include "kit/host.h"

namespace {

// Only the presence of the variable counts, whatever its value.
bool WithHost() { return std::getenv("INETCALL_ENTRY_NO_HOST") == nullptr; }

struct Library {
    // The recorder is loaded before the library so that it is already in the process when the
    // library looks for a tracker. A failed load or lookup leaves the pointers null, and the tests
    // assert on them before using them.
    Library() {
        if (WithHost()) {
            recorder = kit::LoadModuleFile(INETCALL_RECORDER_PATH);
            if (recorder) {
                setEnabled = reinterpret_cast<RecorderSetEnabledFn>(kit::FindSymbol(recorder, "RecorderSetEnabled"));
                count = reinterpret_cast<RecorderCountFn>(kit::FindSymbol(recorder, "RecorderCount"));
                get = reinterpret_cast<RecorderGetFn>(kit::FindSymbol(recorder, "RecorderGet"));
            }
        }
        module = kit::LoadModuleFile(INETCALL_LIBRARY_PATH);
        if (!module) return;
        // The cast follows the type of the field, so the compiler does not check these
        // declarations against inetcall.h; both must be kept in step by hand.
        message = reinterpret_cast<decltype(message)>(kit::FindSymbol(module, "InetGetErrorMessage"));
        freeMemory = reinterpret_cast<decltype(freeMemory)>(kit::FindSymbol(module, "InetFreeMemory"));
        resolve = reinterpret_cast<decltype(resolve)>(kit::FindSymbol(module, "InetResolveHostname"));
        ping = reinterpret_cast<decltype(ping)>(kit::FindSymbol(module, "InetPing"));
    }
    void *recorder = nullptr, *module = nullptr;
    RecorderSetEnabledFn setEnabled = nullptr;
    RecorderCountFn count = nullptr;
    RecorderGetFn get = nullptr;
    const char *(*message)(int) = nullptr;
    int (*freeMemory)(void *) = nullptr;
    int (*resolve)(const char *, char ***, int *) = nullptr;
    int (*ping)(const char *, int *, int) = nullptr;
};

// Both tests share one copy, loaded at first use and not unloaded here.
Library &Loaded() {
    static Library library;
    return library;
}

TEST(Entry, TheLibraryLoadsAndExportsOnlyItsInterface) {
    Library &lib = Loaded();
    ASSERT_NE(lib.module, nullptr);
    ASSERT_TRUE(lib.message && lib.freeMemory && lib.resolve && lib.ping);
    EXPECT_STREQ(lib.message(-31), "Host not found");
    for (const char *internal : {"InitializeLibrary", "LoadWSockWrapper", "ReadReply", "WSockWrapper"})
        EXPECT_EQ(kit::FindSymbol(lib.module, internal), nullptr) << internal;
}

TEST(Entry, ExportsWorkAndReportToTheHostTracker) {
    Library &lib = Loaded();
    ASSERT_NE(lib.module, nullptr);
    if (WithHost()) {
        ASSERT_TRUE(lib.setEnabled && lib.count && lib.get);
        // Must come before the first call that returns memory, or its acquisitions would not be
        // recorded.
        lib.setEnabled(1);
    }
    char **addresses = nullptr;
    int count = 0;
    ASSERT_EQ(lib.resolve("127.0.0.1", &addresses, &count), InetSuccess);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(addresses[0], "127.0.0.1");
    // Saved because the pointer is stored in the array, which is freed before the recorded entries
    // are compared.
    void *string = addresses[0];
    EXPECT_EQ(lib.freeMemory(addresses[0]), 0);
    EXPECT_EQ(lib.freeMemory(addresses), 0);
    int reachable = -1;
    EXPECT_EQ(lib.ping("127.0.0.1", &reachable, 2000), InetSuccess);
    EXPECT_EQ(reachable, 1);
    // Without a recorder the function pointers below are null.
    if (!WithHost()) return;

    // The string and the array were acquired, then both released.
    ASSERT_EQ(lib.count(), 4);
    RecordedResource entry;
    ASSERT_TRUE(lib.get(0, &entry));
    EXPECT_EQ(entry.released, 0);
    EXPECT_EQ(entry.resource, string);
    EXPECT_STREQ(entry.category, "Memory");
    // Entries 0 and 1 are the string and the array acquired, 2 and 3 the same two released, so the
    // last one is the array. Ping adds none.
    ASSERT_TRUE(lib.get(3, &entry));
    EXPECT_EQ(entry.released, 1);
    // The array is already freed, so its address is compared but not followed.
    EXPECT_EQ(entry.resource, static_cast<void *>(addresses));
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
