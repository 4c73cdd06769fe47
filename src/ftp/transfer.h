// The data loops of the file transfers.
#pragma once

#include <cstdio>

// Copies the data connection into a new local file: 0, InetErrOutOfMemory, InetErrTimeout,
// InetErrSocket or InetErrFtpFile (the file cannot be created or written).
int FtpReceiveToFile(int handle, const char *localPath);
// Copies the open file into the data connection: 0, InetErrOutOfMemory, InetErrTimeout,
// InetErrSocket or InetErrFtpFile (the file cannot be read).
int FtpSendFromFile(int handle, std::FILE *file);
