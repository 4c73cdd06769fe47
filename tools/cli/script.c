/* Parsing of the Telnet family's script files. */
#include "cli/script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns a script's text into wait/reply pairs, and prepares text for showing: secrets masked, or
   bytes written back as escapes. CliParseScript copies the source once into storage, cuts it into
   lines there and decodes the escapes in place, so the items point into that copy and live until
   CliFreeScript. A reply fills the slot of the latest wait, which is why the order of lines
   matters. The masking and the escaping each measure in a first pass and write in a second.
   HexDigit gives -1 for a character that is no hex digit. */
static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Decodes the escapes of text in place (the result is never longer); 0 on a bad escape. A NUL
 * byte cannot be part of a wait text or a reply, so \x00 is refused too. */
static int Unescape(char *text) {
    /* out never overtakes in, because each escape of two or four characters becomes one byte. */
    char *out = text;
    for (const char *in = text; *in; ++in) {
        if (*in != '\\') {
            *out++ = *in;
            continue;
        }
        /* A backslash at the very end makes this read the NUL, which falls to default and is
           refused before the loop could step past the end. */
        switch (*++in) {
        case '\\': *out++ = '\\'; break;
        case 'r': *out++ = '\r'; break;
        case 'n': *out++ = '\n'; break;
        case 't': *out++ = '\t'; break;
        case 's': *out++ = ' '; break;
        case 'x': {
            /* in[2] is read only when in[1] was a digit, so a text ending in "\x" or "\x4" is not
               read beyond its NUL. "\x41" gives 4 * 16 + 1 = 65, an 'A'. */
            int high = HexDigit(in[1]), low = high < 0 ? -1 : HexDigit(in[2]);
            if (low < 0 || (high | low) == 0) return 0;
            *out++ = (char)(high * 16 + low);
            in += 2;
            break;
        }
        default: return 0;
        }
    }
    *out = '\0';
    return 1;
}

/* Whether line starts with the directive word, followed by a blank or the line's end; sets *text. */
static int Directive(char *line, const char *word, char **text) {
    size_t length = strlen(word);
    /* The character after the word must be a blank or the end, so "waiting" is not taken for
       "wait". Just one blank is skipped: "wait  a" waits for " a". */
    if (strncmp(line, word, length) != 0 || (line[length] != ' ' && line[length] != '\0')) return 0;
    *text = line[length] ? line + length + 1 : line + length;
    return 1;
}

/* Recognised by its address, not its characters: a script line "send (password)" yields a pointer
   into storage and stays ordinary text. */
const char kCliScriptPassword[] = "(password)";

/* The texts are not freed singly, as they lie in storage or are constants. The zeroed struct can
   be freed again without harm. */
void CliFreeScript(CliScript *script) {
    free(script->items);
    free(script->storage);
    memset(script, 0, sizeof *script);
}

int CliParseScript(const char *source, size_t length, CliScript *script, char *error, size_t errorSize) {
    memset(script, 0, sizeof *script);
    /* A NUL would end the string searches below early and silently drop the rest of the script. */
    if (memchr(source, '\0', length)) {
        snprintf(error, errorSize, "the script holds a NUL byte");
        return 0;
    }
    size_t lines = 1;
    for (size_t i = 0; i < length; ++i) lines += source[i] == '\n';
    script->storage = malloc(length + 1);
    /* A pair needs at least its wait line, so two slots a line are enough. "wait a\nsend b" counts
       2 lines, gets 4 slots and uses 2. */
    script->items = malloc(2 * lines * sizeof *script->items);
    if (!script->storage || !script->items) {
        CliFreeScript(script);
        snprintf(error, errorSize, "out of memory");
        return 0;
    }
    memcpy(script->storage, source, length);
    script->storage[length] = '\0';

    int replied = 1; /* whether the latest pair has its reply; no pair counts as replied */
    char *line = script->storage;
    for (size_t number = 1; line; ++number) {
        char *end = strchr(line, '\n');
        char *next = end ? end + 1 : NULL;
        if (!end) end = line + strlen(line);
        /* The test end > line keeps an empty line from looking at the byte before it, which for
           the first line lies outside storage. */
        if (end > line && end[-1] == '\r') --end;
        *end = '\0';
        char *text;
        const char *fault = NULL;
        if (line[0] == '\0' || line[0] == '#') {
            /* a blank line or a comment */
        } else if (Directive(line, "wait", &text)) {
            if (!Unescape(text)) fault = "a bad escape (\\\\ \\r \\n \\t \\s \\xHH)";
            else if (!*text) fault = "'wait' needs the text to wait for";
            else {
                script->items[2 * script->pairCount] = text;
                script->items[2 * script->pairCount + 1] = NULL;
                ++script->pairCount;
                replied = 0;
            }
        } else if (Directive(line, "send", &text)) {
            /* replied starts as 1 and returns to 1 after each reply, so this refuses both a reply
               before any wait and a second reply to the same one. */
            if (replied) fault = "'send' must follow a 'wait' (each wait has at most one reply)";
            else if (!Unescape(text)) fault = "a bad escape (\\\\ \\r \\n \\t \\s \\xHH)";
            else {
                /* pairCount has already moved past the open pair, so its reply slot is one below 2
                   * pairCount: slot 1 for the first pair. */
                script->items[2 * script->pairCount - 1] = text;
                replied = 1;
            }
        } else if (strcmp(line, "password") == 0) {
            if (replied) fault = "'password' must follow a 'wait' (each wait has at most one reply)";
            else {
                script->items[2 * script->pairCount - 1] = kCliScriptPassword;
                replied = 1;
            }
        } else {
            fault = "expected 'wait TEXT', 'send TEXT', 'password' or a '#' comment";
        }
        if (fault) {
            snprintf(error, errorSize, "line %lu: %s", (unsigned long)number, fault);
            CliFreeScript(script);
            return 0;
        }
        line = next;
    }
    /* A script of nothing but blank lines and comments succeeds with pairCount 0. */
    return 1;
}

const char kCliPasswordMask[] = "********";

/* Writes text with each copy of secret masked to out, or only measures it when out is NULL; the
 * length written. */
static size_t MaskInto(const char *text, const char *secret, char *out) {
    size_t secretLength = strlen(secret), maskLength = strlen(kCliPasswordMask), length = 0;
    for (const char *in = text;;) {
        /* strstr finds an empty secret at every position without advancing, which would loop
           forever, so an empty one counts as not found. */
        const char *at = secretLength ? strstr(in, secret) : NULL;
        size_t keep = at ? (size_t)(at - in) : strlen(in);
        if (out) memcpy(out + length, in, keep);
        length += keep;
        if (!at) return length;
        if (out) memcpy(out + length, kCliPasswordMask, maskLength);
        length += maskLength;
        in = at + secretLength;
    }
}

char *CliMaskSecret(const char *text, const char *secret) {
    /* Both passes run the same code, so the measured length fits what is written. "pw: abc!" with
       secret "abc" becomes 4 + 8 + 1 = 13 bytes, plus the NUL. */
    size_t length = MaskInto(text, secret, NULL);
    char *masked = malloc(length + 1);
    if (!masked) return NULL;
    MaskInto(text, secret, masked);
    masked[length] = '\0';
    return masked;
}

/* One byte as the script writes it, into piece (5 bytes); its length. */
static size_t ScriptByte(unsigned char c, char *piece) {
    switch (c) {
    case '\\': return (size_t)snprintf(piece, 5, "\\\\");
    case '\r': return (size_t)snprintf(piece, 5, "\\r");
    case '\n': return (size_t)snprintf(piece, 5, "\\n");
    case '\t': return (size_t)snprintf(piece, 5, "\\t");
    /* The longest piece, such as "\x1b", has 4 characters and fills the 5 bytes with its NUL.
       Bytes from 0x80 up pass unchanged. */
    default: return (size_t)(c < 0x20 || c == 0x7f ? snprintf(piece, 5, "\\x%02x", c) : snprintf(piece, 5, "%c", c));
    }
}

void CliScriptText(const char *text, char *out, size_t size) {
    /* Below 4 bytes there is no room for "..." and its NUL, and size - 4 would wrap around; the
       result is then empty, or untouched when size is 0. */
    if (size < 4) {
        if (size) out[0] = '\0';
        return;
    }
    char piece[5];
    size_t whole = 0, length = 0;
    for (const unsigned char *in = (const unsigned char *)text; *in; ++in) whole += ScriptByte(*in, piece);
    /* What does not fit ends in "...". */
    size_t room = whole < size ? whole : size - 4;
    for (const unsigned char *in = (const unsigned char *)text; *in; ++in) {
        size_t add = ScriptByte(*in, piece);
        /* Stops before a piece that does not fit, so no escape is split. With size 8, "abc", a
           line feed and "defg" need 9 characters; room is 4, the two of "\n" would reach 5, and
           the result is "abc...". */
        if (length + add > room) break;
        memcpy(out + length, piece, add);
        length += add;
    }
    snprintf(out + length, size - length, "%s", whole < size ? "" : "...");
}
