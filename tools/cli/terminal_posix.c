/* The progress line's system calls on Linux. */
#include "cli/terminal.h"

#include <time.h>
#include <unistd.h>

int CliIsTerminal(FILE *stream) { return isatty(fileno(stream)); }

double CliSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}
