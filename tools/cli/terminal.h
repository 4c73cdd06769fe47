/* What the client asks of the system: whether a stream is a terminal, a clock, a password typed
 * without echo, Ctrl-C, the command line and file names in UTF-8, the netrc file's place and
 * privacy, replacing a file, binary standard streams, the TLS provider's name, the locale's text as UTF-8. One file per system (terminal_posix.c, terminal_win32.c); the
 * build picks one. */
#ifndef INETCALL_CLI_TERMINAL_H
#define INETCALL_CLI_TERMINAL_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero when stream is an interactive terminal. */
int CliIsTerminal(FILE *stream);
/* Seconds on a clock that only moves forward, from an arbitrary start. */
double CliSeconds(void);

/* Shows prompt on stderr and reads one line from standard input (a terminal) with the echo off,
 * without its line end: 1, else 0 (end of input, or a line too long for buffer). */
int CliReadSecret(const char *prompt, char *buffer, size_t size);

/* Ctrl-C and Ctrl-Break for the whole run, from main on: the first one marks the interruption
 * (CliInterrupted then tells) and cancels the call under way on the session that CliCancelTarget
 * names (from a thread of its own, never from a signal handler); with no session named, or at a
 * second one, the program ends at once with endStatus (the client's 130) after removing the file
 * that CliRemoveOnInterrupt names. No Ctrl-C ever reaches the system's default, which under wine
 * ends the program with status 0. */
typedef int (*CliCancelCall)(int handle);
void CliWatchInterrupt(int endStatus);
void CliCancelTarget(CliCancelCall cancel, int handle); /* cancel null: none */
void CliRemoveOnInterrupt(const char *path);            /* null: none; the text must stay */
int CliInterrupted(void);

/* The command line as UTF-8: argv itself where the system gives it so (Linux; Windows with the
 * UTF-8 code page of the client's manifest), else the wide command line converted, for the
 * program's lifetime. */
char **CliUtf8Arguments(int argc, char **argv);
/* fopen of a file named in UTF-8, whatever its characters. */
FILE *CliOpenFile(const char *path, const char *mode);

/* The netrc file's path into path: 1, else 0 when there is none (no home folder, or on Windows no
 * such file in either place). kCliNetrcPlaces says where it is looked for. */
int CliNetrcPath(char *path, size_t size);
extern const char kCliNetrcPlaces[];
/* 1 when no one but its owner may read or write the open file (always on Windows, which has no
 * such mode bits), with its mode bits in *mode. */
int CliFileIsPrivate(FILE *file, int *mode);
/* Renames from to to, replacing a file of that name: 1, else 0 with errno set. */
int CliReplaceFile(const char *from, const char *to);
/* Removes the file named in UTF-8: 1, else 0. */
int CliRemoveFile(const char *path);
/* The name (UTF-8) as the library's file calls take it, into out: itself, or on a Windows that
 * keeps its ANSI code page the name in that code page. 1, else 0 when the name has a character
 * that code page lacks, or it does not fit. */
int CliLibraryName(const char *path, char *out, size_t size);
/* Makes stream (stdin or stdout) carry bytes unchanged. */
void CliBinaryStream(FILE *stream);
/* The TLS provider the library uses here, e.g. "OpenSSL 3.0.15 3 Sep 2024" or "Schannel". */
void CliTlsProvider(char *text, size_t size);
/* Text of the locale's charset (the ANSI code page on Windows) as UTF-8, in a block to free:
 * NULL when it is not text of that charset or on no memory. */
char *CliLocaleToUtf8(const char *text);

#ifdef __cplusplus
}
#endif

#endif
