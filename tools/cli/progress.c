/* The progress line of the FTP transfers. */
#include "cli/progress.h"

#include <stdio.h>

#include "cli/terminal.h"

/* bytes as "512 B", "12.0 KiB", "3.4 MiB" or "1.2 GiB". */
static void FormatBytes(char *text, size_t size, double bytes) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    /* Stops at TiB, the last unit in the table, so larger counts stay there as a bigger number.
       1536 bytes take one round and print as 1.5 KiB. */
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    if (unit == 0) snprintf(text, size, "%.0f B", bytes);
    else snprintf(text, size, "%.1f %s", bytes, kUnits[unit]);
}

void CliFormatProgress(char *line, size_t size, long long done, long long total, double seconds) {
    char doneText[32], totalText[32], rateText[32];
    FormatBytes(doneText, sizeof doneText, (double)done);
    /* An average since the start. With no time elapsed it is 0, which also suppresses the time
       left. */
    double rate = seconds > 0 ? (double)done / seconds : 0;
    FormatBytes(rateText, sizeof rateText, rate);
    if (total < 0) {
        snprintf(line, size, "  %s   %s/s", doneText, rateText);
        return;
    }
    FormatBytes(totalText, sizeof totalText, (double)total);
    /* An empty transfer counts as complete, which avoids dividing by zero. The cast cuts the
       fraction, so 999 of 1000 bytes show 99%. */
    int percent = total > 0 ? (int)((double)done * 100 / (double)total) : 100;
    char leftText[32] = "";
    if (rate > 0 && done < total) {
        /* Half a second more makes the cast below round to the nearest second: 36 MiB left at 4
           MiB/s gives 9.5, shown as 0:09. The cap is tested while the value is still a double,
           since converting one beyond int's range is undefined. */
        double remaining = (double)(total - done) / rate + 0.5;
        int left = remaining < 5999999 ? (int)remaining : 5999999; /* 99999:59 at most */
        snprintf(leftText, sizeof leftText, "   %d:%02d left", left / 60, left % 60);
    }
    snprintf(line, size, "  %s / %s  %3d%%   %s/s%s", doneText, totalText, percent, rateText, leftText);
}

static void Draw(CliProgress *progress, double now) {
    char line[128];
    CliFormatProgress(line, sizeof line, progress->done, progress->total, now - progress->start);
    /* Blanks after the text wipe what a longer earlier line left. */
    fprintf(progress->out, "\r%-72s", line);
    fflush(progress->out);
    progress->drawn = now;
}

void CliProgressStart(CliProgress *progress, FILE *out) {
    progress->out = out;
    progress->total = -1;
    progress->done = 0;
    progress->start = progress->drawn = out ? CliSeconds() : 0;
}

void CliProgressUpdate(CliProgress *progress, long long done, long long total) {
    progress->done = done;
    progress->total = total;
    if (!progress->out) return;
    double now = CliSeconds();
    /* Skipped redraws lose nothing, as the state is already stored for the next Draw. */
    if (now - progress->drawn >= 1.0 / CliProgressRedrawsPerSecond) Draw(progress, now);
}

void CliProgressEnd(CliProgress *progress) {
    if (!progress->out) return;
    Draw(progress, CliSeconds());
    fputc('\n', progress->out);
}
