/* The client's rules for text that every other file of it may use: whole numbers and a
 * comparison with case aside. It needs nothing of the client above it. */
#ifndef INETCALL_CLI_TEXT_H
#define INETCALL_CLI_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A whole decimal number that fits an int (not below 0 unless allowNegative) into value: 1, else 0. */
int CliParseNumber(const char *text, int allowNegative, int *value);

/* Whether the first length bytes of a and b are the same letters, case aside (ASCII). */
int CliSameNoCase(const char *a, const char *b, size_t length);

/* UTF-8 text from a message made safe to show on one line: each control character (C0 but the
 * tab, DEL, and the C1 controls, which terminals also obey) shown as U+FFFD, so that an escape
 * sequence or a line break in a decoded header value can neither steer the terminal nor forge a
 * line; at most maxChars characters (all when maxChars < 0), cut between characters. The count of
 * characters kept in *chars. A malloc'd string, NULL when memory runs out. */
char *CliShowable(const char *text, int maxChars, int *chars);

#ifdef __cplusplus
}
#endif

#endif
