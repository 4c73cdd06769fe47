// Load and unload of the shared library. A load cannot be refused here; a failed initialisation
// leaves the library not ready, so that its exports answer InetErrSocket.
#include "lifecycle.h"

__attribute__((constructor)) static void LoadInetcall() { InitializeLibrary(); }
__attribute__((destructor)) static void UnloadInetcall() { UnloadLibrary(); }
