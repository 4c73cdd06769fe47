/* The consumer for the MSVC ABI: the same message and addresses of localhost, linked against the
 * installed inetcall.lib. No MSVC runtime is at hand, so the program is freestanding: its own
 * entry point and three kernel32 calls. */
#include <inetcall.h>

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int status);

static void WriteLine(const char *text) {
    unsigned long length = 0, written;
    while (text[length]) ++length;
    void *out = GetStdHandle((unsigned long)-11); /* STD_OUTPUT_HANDLE */
    WriteFile(out, text, length, &written, 0);
    WriteFile(out, "\n", 1, &written, 0);
}

void mainCRTStartup(void) {
    const char *message = InetGetErrorMessage(InetErrHostNotFound);
    WriteLine(message);
    char **addresses = 0;
    int count = 0;
    int result = InetResolveHostname("localhost", &addresses, &count);
    if (result != InetSuccess) {
        WriteLine(InetGetErrorMessage(result));
        ExitProcess(1);
    }
    for (int i = 0; i < count; ++i) {
        WriteLine(addresses[i]);
        InetFreeMemory(addresses[i]);
    }
    InetFreeMemory(addresses);
    ExitProcess(count > 0 ? 0 : 1);
}
