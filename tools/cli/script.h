/* The Telnet family's script files: pairs of a text to wait for and a reply line. */
#ifndef INETCALL_CLI_SCRIPT_H
#define INETCALL_CLI_SCRIPT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A parsed script in the form InetTelnetRunScript takes: items[2i] waits, items[2i + 1] the reply
 * or NULL. Every text lives in storage. */
typedef struct CliScript {
    const char **items;
    int pairCount;
    char *storage;
} CliScript;

/* Parses a script, one directive a line (a CR before the LF is dropped):
 *   wait TEXT   starts a pair: wait until TEXT has arrived
 *   send TEXT   the reply of the pair above it (a bare "send" sends just the line end)
 *   password    the reply of the pair above it is the password (items[2i + 1] is then
 *               kCliScriptPassword, which the caller replaces)
 *   # ...       a comment; blank lines are skipped
 * TEXT runs from after the single blank to the end of the line, with the escapes \\ \r \n \t \s
 * (a blank, so trailing blanks can be seen) and \xHH. 1 on success; else 0 with a message naming
 * the line in error. */
extern const char kCliScriptPassword[];

int CliParseScript(const char *source, size_t length, CliScript *script, char *error, size_t errorSize);
void CliFreeScript(CliScript *script);

/* text as a script writes it (\\ \r \n \t \xHH for the bytes that are no printable ASCII
 * or blank), cut with "..." to fit size. */
void CliScriptText(const char *text, char *out, size_t size);

/* The transcript's stand-in for the password: the same whatever the password's length. */
extern const char kCliPasswordMask[];
/* A copy of text with each copy of secret replaced by kCliPasswordMask (an empty secret replaces
 * nothing), for free(); NULL when out of memory. */
char *CliMaskSecret(const char *text, const char *secret);

#ifdef __cplusplus
}
#endif

#endif
