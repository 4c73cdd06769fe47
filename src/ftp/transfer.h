// The data loops of the file transfers, and the progress they report.
#pragma once

#include <cstdint>
#include <cstdio>

#include "inetcall.h"

// At most this many milliseconds between two progress calls (about 5 a second), which also come
// at that cadence while nothing moves.
constexpr uint32_t kProgressIntervalMs = 200;

// The bytes a transfer has moved (its offset included) and the caller's callback, if any.
struct FtpProgress {
    InetProgressCallback callback = nullptr;
    void *context = nullptr;
    int64_t done = 0;
    int64_t total = -1;  // -1: unknown
    uint32_t last = 0;
    bool called = false;
    // Counts bytes moved and calls back when due: false when the callback asks to stop.
    bool Moved(int64_t bytes);
    // Calls back when due with what has moved so far: false when the callback asks to stop.
    bool Report();
    // The idle hook of a transfer's waits (core/watch.h): Report while nothing moves.
    static bool Idle(void *progress);
    // The last call, once the data has ended.
    void End();
};

// Copies the data connection into the open local file: 0, InetErrOutOfMemory, InetErrTimeout,
// InetErrSocket, InetErrFtpFile (the file cannot be written) or InetErrCancelled.
int FtpReceiveToFile(int handle, std::FILE *file, FtpProgress &progress);
// Copies the open file into the data connection: 0, InetErrOutOfMemory, InetErrTimeout,
// InetErrSocket, InetErrFtpFile (the file cannot be read) or InetErrCancelled.
int FtpSendFromFile(int handle, std::FILE *file, FtpProgress &progress);
