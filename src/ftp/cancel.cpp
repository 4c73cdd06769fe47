// InetFTPCancel: stops the call under way on a session from any thread.
#include "ftp/session.h"

extern "C" INET_API int InetFTPCancel(int handle) {
    // Not through RunFtpExport: a data callback's thread may cancel its own session's call too.
    return RunExport([&] { return FtpSessions.Cancel(handle, InetErrInvalidParameter, InetErrInvalidFtpHandle); });
}
