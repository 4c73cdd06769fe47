// The slot search of the session table (core/sessions.h), over its slots in round-robin order.
#pragma once

#include <cstddef>

// Examines the slots after the cursor in round-robin order (after the last comes 0; the cursor's
// own slot is examined last; a cursor of -1 starts at slot 0) and stores the first free one in the
// cursor, which keeps it whether or not the open then succeeds. -1 when all slots are in use; the
// cursor is then left as it was. inUse(index) tells whether a slot is taken.
template <class InUse>
int FindFreeSlot(int &cursor, int slotCount, InUse inUse) {
    for (int step = 1; step <= slotCount; ++step) {
        int index = static_cast<int>((static_cast<long long>(cursor) + step) % slotCount);
        if (!inUse(index)) {
            cursor = index;
            return index;
        }
    }
    return -1;
}
