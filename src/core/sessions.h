// What each session table adds to its records so that calls on different sessions run in
// parallel: a lock per slot, held for a call's dialogue, and a generation count that tells a call
// which waited for a slot whether the session it found there is still the one it came for.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/detail.h"

#include "core/library.h"
#include "core/slots.h"
#include "core/watch.h"
#include "platform/platform.h"

// One slot's gate. Its fields are touched only under InetLibraryLock (the cancel flag aside); the
// lock lives as long as the library, from the first time the slot is taken.
struct SessionGate {
    platform::Mutex lock = nullptr;  // re-entrant for the owning thread, as the data callback needs
    uint32_t generation = 0;         // counts the sessions that ended in this slot
    bool reserved = false;           // an open is under way on the slot, which is not in use yet
    // Set by the session's cancel export from any thread (never holding the session's lock), read by
    // the waits of the call under way without any lock; cleared by each call as it takes the
    // session, so that a cancel with no call under way affects nothing later.
    std::atomic<bool> cancel{false};
};

constexpr int kSessionWaitForever = -1;

// Takes a slot found by the slot search for an open under way (InetLibraryLock held): creates the
// slot's lock when it has none. False when the lock cannot be created; the slot then stays free.
bool ReserveSessionSlot(SessionGate &gate);
// Creates the slot's lock when it has none (InetLibraryLock held). False when it cannot.
bool EnsureSessionLock(SessionGate &gate);
// Counts a session's end (InetLibraryLock held), so that no call that waited for the slot uses it.
inline void EndSessionInSlot(SessionGate &gate) {
    AssertLibraryLockHeld();
    ++gate.generation;
}

// A cancel export's body: when the slot holds a session (inUse(), asked under InetLibraryLock,
// which guards only the table and is never held for a dialogue), sets its flag, which the waits of
// the call under way on it look at; never waits for the session's lock. 0, or freeError.
template <class InUse>
int CancelSessionCall(SessionGate &gate, int freeError, InUse inUse) {
    LibraryLockGuard guard;
    if (!inUse()) return freeError;
    gate.cancel.store(true, std::memory_order_release);
    return 0;
}

// The session lock of one call, left when the hold ends.
class SessionHold {
public:
    SessionHold() = default;
    ~SessionHold();
    SessionHold(const SessionHold &) = delete;
    SessionHold &operator=(const SessionHold &) = delete;

    // Waits for the slot's session within waitMs (kSessionWaitForever: no limit) and holds it.
    // inUse() tells, under InetLibraryLock, whether the slot holds a session; waitMs(), asked only
    // then, how long to wait for it. 0; freeError when the slot is free, or was freed while this
    // call waited (also when another session has taken it since); InetErrOutOfMemory when the slot's
    // lock cannot be made; InetErrTimeout when the session
    // stayed busy for the whole wait.
    template <class InUse, class WaitMs>
    int Enter(SessionGate &gate, int freeError, InUse inUse, WaitMs waitMs) {
        platform::Mutex lock;
        uint32_t generation;
        int limit;
        {
            LibraryLockGuard guard;
            if (!inUse()) return freeError;
            if (!EnsureSessionLock(gate)) return InetErrOutOfMemory;
            lock = gate.lock;
            generation = gate.generation;
            limit = waitMs();
        }
        if (!Wait(lock, limit)) return InetErrTimeout;
        {
            LibraryLockGuard guard;
            if (!inUse() || gate.generation != generation) {
                platform::ReleaseMutex(lock);
                return freeError;
            }
        }
        held_ = lock;
        Watch(gate);
        return 0;
    }

private:
    static bool Wait(platform::Mutex lock, int waitMs);
    // The call under way from here on is the one that the session's cancel stops; a call nested
    // in one on the same session (the data calls inside an FTP data callback) keeps the flag.
    static void Watch(SessionGate &gate);
    platform::Mutex held_ = nullptr;
};

// A slot taken for an open under way: found by the slot search and reserved under InetLibraryLock,
// then held by its session lock (a call still finishing on the session that ended there is waited
// for) while the open runs without InetLibraryLock. Published as a session, or given back when the
// reservation ends unpublished.
class SlotReservation {
public:
    SlotReservation() = default;
    ~SlotReservation();
    SlotReservation(const SlotReservation &) = delete;
    SlotReservation &operator=(const SlotReservation &) = delete;

    // The slot search of a table (FindFreeSlot over the slots neither in use nor reserved): the
    // index, full when every slot is taken (the cursor then stays), InetErrOutOfMemory when the
    // slot's lock cannot be made.
    template <class InUse>
    int Reserve(SessionGate *gates, int &cursor, int slotCount, int full, InUse inUse) {
        {
            LibraryLockGuard guard;
            int index = FindFreeSlot(cursor, slotCount, [&](int i) { return inUse(i) || gates[i].reserved; });
            if (index < 0) return full;
            if (!ReserveSessionSlot(gates[index])) return InetErrOutOfMemory;
            gate_ = &gates[index];
        }
        platform::WaitMutex(gate_->lock);
        return static_cast<int>(gate_ - gates);
    }

    // Under InetLibraryLock: publish() fills the slot and marks it in use (and registers it); the
    // reservation is over.
    template <class Fill>
    void Publish(Fill publish) {
        LibraryLockGuard guard;
        publish();
        gate_->reserved = false;
        published_ = true;
    }

private:
    SessionGate *gate_ = nullptr;
    bool published_ = false;
};

// One protocol's session table: its records, each with a bool inUse that only InetLibraryLock
// guards, their gates, and the cursor of the slot search. A handle is the index of its slot.
template <class Record, int Slots>
struct SessionTable {
    static constexpr int kSlots = Slots;

    const char *protocol;  // "FTP": as the details name it
    Record records[Slots]{};
    SessionGate gates[Slots];
    int cursor = -1;  // the slot chosen by the latest search; -1 before the first

    explicit constexpr SessionTable(const char *name) : protocol(name) {}
    SessionTable(const SessionTable &) = delete;
    SessionTable &operator=(const SessionTable &) = delete;

    // The one range check: compared unsigned, so that no negative handle passes.
    static constexpr bool InRange(int handle) { return static_cast<unsigned>(handle) < static_cast<unsigned>(Slots); }
    // The one lookup: the record of an in-range handle, which the call holds (SessionHold) or is
    // about to fill.
    Record &operator[](int handle) { return records[handle]; }
    // The open session that handle names, or null (out of range, or its slot is free).
    Record *Find(int handle) { return InRange(handle) && records[handle].inUse ? &records[handle] : nullptr; }
    bool InUse(int handle) const { return records[handle].inUse; }
    int IndexOf(const Record &record) const { return static_cast<int>(&record - records); }

    // SessionHold::Enter on the slot of an in-range handle; freeError when it holds no session.
    template <class WaitMs>
    int Enter(SessionHold &hold, int handle, int freeError, WaitMs waitMs) {
        return hold.Enter(gates[handle], freeError, [this, handle] { return InUse(handle); }, waitMs);
    }

    // The cancel export's body: outside for a handle out of range, freeError for a free slot.
    int Cancel(int handle, int outside, int freeError) {
        if (!InRange(handle)) return outside;
        return CancelSessionCall(gates[handle], freeError, [this, handle] { return InUse(handle); });
    }

    // The slot search of an open (SlotReservation::Reserve): the index, or full, or
    // InetErrOutOfMemory, with the detail saying which.
    int Reserve(SlotReservation &reservation, int full) {
        int slot = reservation.Reserve(gates, cursor, Slots, full, [this](int i) { return InUse(i); });
        if (slot == full)
            SetErrorDetail("%s sessions: all %d are open or opening", protocol, Slots);
        else if (slot < 0)
            SetErrorDetail("%s sessions: out of memory for the slot's lock", protocol);
        return slot;
    }

    // Frees a session's slot (InetLibraryLock held), so that no call that waited for it uses it.
    void End(Record &record) {
        AssertLibraryLockHeld();
        record.inUse = false;
        EndSessionInSlot(gates[IndexOf(record)]);
    }
};
