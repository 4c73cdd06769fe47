// The ICMP echo functions bound at run time (IcmpWrapper).
#pragma once

#include "platform/wsock_abi.h"

struct IcmpTable {
    ws::IcmpCreateFileFn IcmpCreateFile;
    ws::IcmpCloseHandleFn IcmpCloseHandle;
    ws::IcmpSendEchoFn IcmpSendEcho;
};

extern IcmpTable IcmpWrapper;

// 0 when the table is bound (binding it on first use), else InetErrCreateLock, InetErrLoadIcmp or
// InetErrFindIcmpFunction.
int LoadIcmpWrapper();

// Forgets the binding, so that a test can bind again from scratch.
void ResetIcmpWrapperForTest();
