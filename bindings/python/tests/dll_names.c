/* Loads inetcall.dll by name, as the Python package does (ctypes.CDLL("inetcall.dll")), finds
 * every export named on the command line (the package's prototype table), and calls a few with
 * the types the package declares for them, in the platform's C calling convention: what ctypes
 * does on Windows, where no Python runs here. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

typedef const char *(*Message)(int);
typedef int (*Resolve)(const char *, int, char ***, int *);
typedef int (*Free)(void *);
typedef int (*Detail)(char *, size_t);
typedef int (*Open)(const char *, const void *);
typedef long long (*Receive)(int, void *, long long);

int main(int argc, char **argv) {
    HMODULE library = LoadLibraryA("inetcall.dll");
    if (!library) {
        printf("FAIL: LoadLibrary(inetcall.dll): error %lu\n", GetLastError());
        return 1;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i)
        if (!GetProcAddress(library, argv[i])) {
            printf("FAIL: no export %s\n", argv[i]);
            ++failures;
        }
    if (argc < 50) {
        printf("FAIL: only %d names given\n", argc - 1);
        ++failures;
    }
    Message message = (Message)(void (*)(void))GetProcAddress(library, "InetGetErrorMessage");
    Resolve resolve = (Resolve)(void (*)(void))GetProcAddress(library, "InetResolveHostnameEx");
    Free release = (Free)(void (*)(void))GetProcAddress(library, "InetFreeMemory");
    Detail detail = (Detail)(void (*)(void))GetProcAddress(library, "InetGetErrorDetail");
    Open telnet = (Open)(void (*)(void))GetProcAddress(library, "InetTelnetOpenEx");
    Receive receive = (Receive)(void (*)(void))GetProcAddress(library, "InetFTPReceiveData");
    if (!message || !resolve || !release || !detail || !telnet || !receive) return 1;

    if (strcmp(message(-31), "Host not found") != 0) {
        printf("FAIL: message(-31) is \"%s\"\n", message(-31));
        ++failures;
    }
    char **addresses = NULL;
    int count = 0;
    int result = resolve("localhost", 4, &addresses, &count);
    if (result != 0 || count < 1 || strcmp(addresses[0], "127.0.0.1") != 0) {
        printf("FAIL: resolve(localhost) gave %d, %d addresses\n", result, count);
        ++failures;
    }
    for (int i = 0; i < count; ++i) release(addresses[i]);
    release(addresses);
    /* A failure's detail comes to the same thread; a 64-bit result comes back whole. */
    char text[512];
    result = resolve("nonexistent.invalid", 0, &addresses, &count);
    if (result != -31 || detail(text, sizeof text) <= 0 || !strstr(text, "nonexistent.invalid")) {
        printf("FAIL: resolve(nonexistent.invalid) gave %d, detail \"%s\"\n", result, text);
        ++failures;
    }
    if (telnet("", NULL) != -1) {
        printf("FAIL: an empty Telnet host\n");
        ++failures;
    }
    char byte;
    if (receive(0, &byte, 1) != -34) {
        printf("FAIL: receive outside a data callback\n");
        ++failures;
    }
    printf(failures ? "%d failures\n" : "OK: %d exports by name\n", failures ? failures : argc - 1);
    return failures ? 1 : 0;
}
