// The load and unload steps of the library: the one place that reaches into every subsystem.
#pragma once

#include "inetcall.h"

// The load steps: lock, socket table, socket API start, resource hooks. 0 or InetErrSocket.
int InitializeLibrary();
// The unload steps, the FTP and POP3 sessions still open closed first, within a short bound in all
// (also safe after a refused load).
void UnloadLibrary();
