/* Whole numbers and a comparison with case aside, for ASCII text. */
#include "cli/text.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

int CliParseNumber(const char *text, int allowNegative, int *value) {
    const char *digits = allowNegative && *text == '-' ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return 0;
    errno = 0;
    char *end;
    long number = strtol(text, &end, 10);
    if (*end || errno || number > INT_MAX || number < INT_MIN) return 0;
    *value = (int)number;
    return 1;
}

int CliSameNoCase(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return 0;
    }
    return 1;
}
