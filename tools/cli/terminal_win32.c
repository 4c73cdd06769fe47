/* The progress line's system calls on Windows. */
#include "cli/terminal.h"

#include <io.h>
#include <windows.h>

int CliIsTerminal(FILE *stream) { return _isatty(_fileno(stream)); }

double CliSeconds(void) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}
