/* The progress line of the FTP transfers: bytes so far, the share of the size when it is known,
 * the rate and the time left, redrawn on a terminal at most ten times a second. */
#ifndef INETCALL_CLI_PROGRESS_H
#define INETCALL_CLI_PROGRESS_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliProgress {
    FILE *out;          /* NULL: the line is not shown */
    long long total;    /* the size, or -1 when unknown */
    long long done;
    double start, drawn; /* seconds of CliSeconds: the transfer's start, the latest redraw */
} CliProgress;

enum { CliProgressRedrawsPerSecond = 10 };

/* The line for done bytes of total (-1: unknown) after seconds, without a line end, e.g.
 * "  12.0 MiB / 48.0 MiB   25%   4.0 MiB/s   0:09 left". */
void CliFormatProgress(char *line, size_t size, long long done, long long total, double seconds);

/* Starts the line on out (NULL shows nothing). */
void CliProgressStart(CliProgress *progress, FILE *out);
/* Takes the state a transfer reports (done bytes of total, -1: unknown); redraws when a tenth of a
 * second has passed since the last redraw. */
void CliProgressUpdate(CliProgress *progress, long long done, long long total);
/* Draws the last state and ends the line. */
void CliProgressEnd(CliProgress *progress);

#ifdef __cplusplus
}
#endif

#endif
