// Set-up shared by every fuzz target: the ANSI code page the target was built for.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
#ifdef INETCALL_FUZZ_ACP
    // Before the first lead-byte test, which reads the code page once.
    setenv("INETCALL_ACP", INETCALL_FUZZ_ACP, 1);
    if (!platform::IsLeadByte(0x82)) {
        std::fprintf(stderr, "code page %s did not take effect\n", INETCALL_FUZZ_ACP);
        std::abort();
    }
#else
    unsetenv("INETCALL_ACP");
#endif
    return 0;
}
