/* Reads one message with the library as a program would, the same source for both targets:
 *   mime_bench FILE [memory|file] [ROUNDS]
 * memory: the message read into memory and given to InetMimeParse (decoded bytes kept);
 * file:   InetMimeParseFile with the attachments saved into FILE.parts/ (streamed).
 * Prints the median wall time of the rounds and the decoded bytes; peak memory is measured from
 * outside (run.sh). */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "inetcall.h"

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int Compare(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: mime_bench FILE [memory|file] [ROUNDS]\n");
        return 2;
    }
    const char *path = argv[1];
    int inMemory = argc < 3 || strcmp(argv[2], "memory") == 0;
    int rounds = argc > 3 ? atoi(argv[3]) : 5;
    if (rounds < 1 || rounds > 100) rounds = 5;
    char *message = NULL;
    long size = 0;
    if (inMemory) {
        FILE *f = fopen(path, "rb");
        if (!f || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) return 1;
        message = (char *)malloc((size_t)size + 1);
        if (!message || fread(message, 1, (size_t)size, f) != (size_t)size) return 1;
        fclose(f);
    }
    char folder[4096];
    snprintf(folder, sizeof folder, "%s.parts", path);
    InetMimeOptions options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    if (!inMemory) {
        options.flags = InetMimeSaveAttachments | InetMimeOverwrite;
        options.folder = folder;
    } else {
        options.maxKeptBytes = 1LL << 30;
    }
    double times[100];
    long long decoded = 0;
    for (int r = 0; r < rounds; ++r) {
        InetMimePart *parts = NULL;
        int count = 0;
        double start = Now();
        int result = inMemory ? InetMimeParse(message, (size_t)size, &options, &parts, &count)
                              : InetMimeParseFile(path, &options, &parts, &count);
        times[r] = Now() - start;
        if (result != 0) {
            fprintf(stderr, "mime_bench: %s\n", InetGetErrorMessage(result));
            return 1;
        }
        decoded = 0;
        for (int i = 0; i < count; ++i) decoded += parts[i].size;
        InetFreeMemory(parts);
    }
    qsort(times, (size_t)rounds, sizeof times[0], Compare);
    printf("%s %.1f ms %lld decoded bytes\n", inMemory ? "memory" : "file", times[rounds / 2] * 1000, decoded);
    free(message);
    return 0;
}
