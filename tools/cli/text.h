/* The client's rules for ASCII text that every other file of it may use: whole numbers and a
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

#ifdef __cplusplus
}
#endif

#endif
