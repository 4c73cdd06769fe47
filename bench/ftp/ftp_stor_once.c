/* One classic upload (InetFTPLoginEx, passive, InetFTPSendFile, InetFTPClose), timed by its own
   clock: for the DLL under wine and for the native library beside it, and for strace and perf,
   which see nothing but this upload's calls.

     inetcall_ftp_stor_once LOCAL_FILE REMOTE_NAME     (the server from INETCALL_FTP_HOST, _PORT,
                                                       _USER and _PASSWORD)
   prints "BYTES SECONDS". */
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
static double Seconds(void) { return (double)GetTickCount64() / 1000; }
#else
#include <time.h>
static double Seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + now.tv_nsec / 1e9;
}
#endif

#include "inetcall.h"

static const char *Need(const char *name) {
    const char *value = getenv(name);
    if (!value) {
        fprintf(stderr, "%s is not set\n", name);
        exit(2);
    }
    return value;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LOCAL_FILE REMOTE_NAME\n", argv[0]);
        return 2;
    }
    char host[256];
    snprintf(host, sizeof host, "%s:%s", Need("INETCALL_FTP_HOST"), Need("INETCALL_FTP_PORT"));
    FILE *local = fopen(argv[1], "rb");
    if (!local || fseek(local, 0, SEEK_END) != 0) return 2;
    long long bytes = ftell(local);
    fclose(local);
    double start = Seconds();
    int handle = InetFTPLoginEx(host, Need("INETCALL_FTP_USER"), Need("INETCALL_FTP_PASSWORD"), 30000);
    if (handle < 0) return fprintf(stderr, "login: %d\n", handle), 1;
    int result = InetFTPSendFile(handle, argv[1], argv[2], 2);
    InetFTPClose(handle);
    double seconds = Seconds() - start;
    if (result < 0) return fprintf(stderr, "send: %d\n", result), 1;
    printf("%lld %.3f\n", bytes, seconds);
    return 0;
}
