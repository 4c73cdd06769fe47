// FTP directory listing: the data connection read whole into the session's listing buffer, then
// cut into lines handed to the caller.
#pragma once

// Reads the data connection until the server closes it into the session's listing buffer.
// 0, InetErrOutOfMemory, InetErrTimeout or InetErrSocket.
int FtpReadAllData(int handle);

// Cuts the listing buffer into one string per line, stores them in the out-parameters, frees the
// buffer and registers the result. 0 or InetErrOutOfMemory (nothing stored, nothing registered).
int FtpSplitListing(int handle, char ***listOut, int *countOut);

// Frees the session's listing buffer, if any.
void FtpFreeListing(int handle);
