// InetFTPCancel: stops the call under way on a session from any thread.
#include "ftp/session.h"

extern "C" INET_API int InetFTPCancel(int handle) {
    // Not through RunFtpExport: a data callback's thread may cancel its own session's call too, and
    // the calling thread's error detail is left as it is.
    return RunExport([&]() -> int {
        if (!FtpHandleInRange(handle)) return InetErrInvalidParameter;
        return CancelSessionCall(FtpGates[handle], InetErrInvalidFtpHandle, [&] { return FtpSession(handle).inUse != 0; });
    });
}
