/* inetcall: a command-line client on the library's public interface. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "inetcall.h"

/* Reports a negative library result on stderr and returns 1, so a command can pass it straight on
   as the exit status. */
static int Fail(const char *what, int code) {
    fprintf(stderr, "inetcall: %s: %s (%d)\n", what, InetGetErrorMessage(code), code);
    return 1;
}

static int Resolve(const char *name) {
    char **addresses = NULL;
    int count = 0;
    int result = InetResolveHostname(name, &addresses, &count);
    if (result < 0) return Fail(name, result);
    for (int i = 0; i < count; ++i) {
        printf("%s\n", addresses[i]);
        /* The strings are released one by one, and the array only after the loop, which still
           reads its pointers. */
        InetFreeMemory(addresses[i]);
    }
    InetFreeMemory(addresses);
    return 0;
}

static int Ping(const char *host, int timeoutMs) {
    int reachable = 0;
    int result = InetPing(host, &reachable, timeoutMs);
    if (result < 0) return Fail(host, result);
    printf("%s is %s\n", host, reachable ? "reachable" : "not reachable");
    /* Status 2 keeps an unreachable host apart from a failed call, which gives 1. */
    return reachable ? 0 : 2;
}

static int Open(const char *url) {
    int result = InetLaunchDefaultWebBrowser(url);
    if (result < 0) return Fail("browser", result);
    return 0;
}

static int Usage(void) {
    fputs("usage: inetcall resolve NAME\n"
          "       inetcall ping HOST [TIMEOUT_MS]\n"
          "       inetcall open [URL]\n"
          "       inetcall message CODE\n",
          stderr);
    return 64;
}

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    const char *command = argv[1];
    if (strcmp(command, "resolve") == 0 && argc == 3) return Resolve(argv[2]);
    /* Without a fourth argument the timeout is 1000 ms. */
    if (strcmp(command, "ping") == 0 && (argc == 3 || argc == 4))
        return Ping(argv[2], argc == 4 ? atoi(argv[3]) : 1000);
    /* argc is at least 2 here, so the URL is optional; when omitted, NULL is passed on. */
    if (strcmp(command, "open") == 0 && argc <= 3) return Open(argc == 3 ? argv[2] : NULL);
    if (strcmp(command, "message") == 0 && argc == 3) {
        printf("%s\n", InetGetErrorMessage(atoi(argv[2])));
        return 0;
    }
    /* Wrong argument counts also land here: "resolve" alone has argc 2, not 3, and matches no
       branch. */
    return Usage();
}
