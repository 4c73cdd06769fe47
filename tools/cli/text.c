/* Whole numbers and a comparison with case aside, for ASCII text; message text made safe to show. */
#include "cli/text.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* The first character after an allowed minus must be a digit, which turns away what strtol would
   accept: leading blanks, a plus sign, empty text. */
int CliParseNumber(const char *text, int allowNegative, int *value) {
    const char *digits = allowNegative && *text == '-' ? text + 1 : text;
    if (*digits < '0' || *digits > '9') return 0;
    errno = 0;
    char *end;
    long number = strtol(text, &end, 10);
    /* Trailing text ("12x") stops at *end, errno tells of a number beyond long, and the int limits
       matter where long is wider; *value stays untouched on failure. */
    if (*end || errno || number > INT_MAX || number < INT_MIN) return 0;
    *value = (int)number;
    return 1;
}

/* A zero byte does not end the comparison, so both must have length readable bytes. */
int CliSameNoCase(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return 0;
    }
    return 1;
}

char *CliShowable(const char *text, int maxChars, int *chars) {
    const unsigned char *at = (const unsigned char *)(text ? text : "");
    /* Worst case: every byte is a control and grows to three, so "\x1B\n" needs 7 bytes. */
    char *shown = (char *)malloc(3 * strlen((const char *)at) + 1), *out = shown;
    int count = 0;
    if (!shown) return NULL;
    while (*at && (maxChars < 0 || count < maxChars)) {
        size_t length = 1;
        while (at[length] && (at[length] & 0xC0) == 0x80 && length < 4) ++length;
        /* U+0080 to U+009F are C2 80 to C2 9F in UTF-8; C2 A0 is copied. */
        const int c1 = length == 2 && at[0] == 0xC2 && at[1] < 0xA0;
        if ((*at < 0x20 && *at != '\t') || *at == 0x7F || c1) {
            memcpy(out, "\xEF\xBF\xBD", 3);
            out += 3;
        } else {
            memcpy(out, at, length);
            out += length;
        }
        at += length;
        ++count;
    }
    *out = '\0';
    if (chars) *chars = count;
    return shown;
}
