/* What the client asks of the system for its progress line: whether a stream is a terminal, and
 * a clock. One file per system (terminal_posix.c, terminal_win32.c); the build picks one. */
#ifndef INETCALL_CLI_TERMINAL_H
#define INETCALL_CLI_TERMINAL_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when stream is an interactive terminal. */
int CliIsTerminal(FILE *stream);
/* Seconds on a clock that only moves forward, from an arbitrary start. */
double CliSeconds(void);

#ifdef __cplusplus
}
#endif

#endif
