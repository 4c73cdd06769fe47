// The session table template that FTP, POP3 and Telnet share: the one range check, the lookup, the
// slot search with its detail, the end of a session in its slot, the cancel's answers.
#include <gtest/gtest.h>

#include <climits>

#include "core/detail.h"
#include "core/sessions.h"
#include "platform/platform.h"
#include "support.h"

namespace {

struct Record {
    bool inUse;
    int value;
};

// A table of the test's own goes with its scope; the library's live as long as the process, so
// the slots' locks that a search made are closed here.
template <class Table>
void CloseLocks(Table &table) {
    for (auto &gate : table.gates)
        if (gate.lock) platform::CloseMutex(gate.lock);
}

TEST(SessionTable, OneRangeCheckForEveryHandle) {
    using Table = SessionTable<Record, 3>;
    const struct {
        int handle;
        bool inRange;
    } cases[] = {{0, true}, {2, true}, {3, false}, {-1, false}, {INT_MIN, false}, {INT_MAX, false}};
    for (const auto &c : cases) EXPECT_EQ(Table::InRange(c.handle), c.inRange) << c.handle;
}

TEST(SessionTable, FindGivesOnlyOpenSessions) {
    SessionTable<Record, 3> table{"Test"};
    table[1] = {true, 7};
    EXPECT_EQ(table.Find(0), nullptr);
    ASSERT_EQ(table.Find(1), &table.records[1]);
    EXPECT_EQ(table.Find(1)->value, 7);
    EXPECT_EQ(table.Find(3), nullptr);
    EXPECT_EQ(table.Find(-1), nullptr);
    EXPECT_EQ(table.IndexOf(table[2]), 2);
}

TEST(SessionTable, TheSlotSearchTakesFreeSlotsInTurnAndTellsAFullTable) {
    SessionTable<Record, 2> table{"Test"};
    {
        SlotReservation first;
        EXPECT_EQ(table.Reserve(first, InetErrTooManyConnections), 0);
        SlotReservation second;
        EXPECT_EQ(table.Reserve(second, InetErrTooManyConnections), 1);  // slot 0 is reserved
        SlotReservation third;
        ClearErrorDetail();
        EXPECT_EQ(table.Reserve(third, InetErrTooManyConnections), InetErrTooManyConnections);
        EXPECT_EQ(Detail(), "Test sessions: all 2 are open or opening");
        EXPECT_EQ(table.cursor, 1) << "a refused search leaves the cursor";
        first.Publish([&] { table[0].inUse = true; });
    }
    // The reservation of slot 1 ended unpublished: it is free again, slot 0 holds a session.
    EXPECT_FALSE(table.gates[1].reserved);
    {
        SlotReservation next;
        EXPECT_EQ(table.Reserve(next, InetErrTooManyConnections), 1);
    }
    ClearErrorDetail();
    CloseLocks(table);
}

TEST(SessionTable, EndFreesTheSlotForEveryCallThatWaitedForIt) {
    SessionTable<Record, 2> table{"Test"};
    table[1].inUse = true;
    const uint32_t generation = table.gates[1].generation;
    {
        LibraryLockGuard lock;
        table.End(table[1]);
    }
    EXPECT_FALSE(table[1].inUse);
    EXPECT_EQ(table.gates[1].generation, generation + 1);
    SessionHold hold;
    EXPECT_EQ(table.Enter(hold, 1, InetErrInvalidParameter, [] { return 0; }), InetErrInvalidParameter);
}

TEST(SessionTable, CancelTellsOutOfRangeFreeAndOpenApart) {
    SessionTable<Record, 2> table{"Test"};
    table[0].inUse = true;
    EXPECT_EQ(table.Cancel(2, InetErrInvalidParameter, InetErrInvalidTelnetHandle), InetErrInvalidParameter);
    EXPECT_EQ(table.Cancel(-1, InetErrInvalidParameter, InetErrInvalidTelnetHandle), InetErrInvalidParameter);
    EXPECT_EQ(table.Cancel(1, InetErrInvalidParameter, InetErrInvalidTelnetHandle), InetErrInvalidTelnetHandle);
    EXPECT_EQ(table.Cancel(0, InetErrInvalidParameter, InetErrInvalidTelnetHandle), 0);
    EXPECT_TRUE(table.gates[0].cancel.load());
    EXPECT_FALSE(table.gates[1].cancel.load());
}

TEST(SessionTable, TheLibraryLockIsKnownToItsHolder) {
    EXPECT_FALSE(LibraryLockHeld());
    {
        LibraryLockGuard outer;
        LibraryLockGuard inner;  // re-entrant
        EXPECT_TRUE(LibraryLockHeld());
    }
    EXPECT_FALSE(LibraryLockHeld());
}

}  // namespace
