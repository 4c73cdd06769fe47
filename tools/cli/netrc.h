/* The user's netrc file: logins and passwords by machine. It needs only the text rules and the
 * system's place of the file (cli/text.h, cli/terminal.h), nothing of the client's frame. */
#ifndef INETCALL_CLI_NETRC_H
#define INETCALL_CLI_NETRC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The netrc file's entry for machine: the first "machine" entry of that name (any case) whose
 * login is login (any login when login is NULL or empty), else the "default" entry under the same
 * rule. Tokens are separated by blanks and line ends, may be quoted with double quotes; "account"
 * values are skipped, and so is a "macdef" up to its empty line. 1 with what the entry gives
 * (empty when it gives nothing), 0 when there is no such entry. */
int CliNetrcFind(const char *text, const char *machine, const char *login, char *foundLogin, size_t loginSize,
                 char *foundPassword, size_t passwordSize);
/* CliNetrcFind on the netrc file at path, or when path is NULL on the user's (~/.netrc; on Windows
 * %HOME%, else %USERPROFILE%, then _netrc or .netrc). 1 with *found 1 or 0, or -1 when the user
 * has no netrc file; else 0 after a message: the file is readable by others (posix), or cannot be
 * read (also a path given that names no file). */
int CliNetrcLookup(const char *path, const char *machine, const char *login, int *found, char *foundLogin,
                   size_t loginSize, char *foundPassword, size_t passwordSize);

#ifdef __cplusplus
}
#endif

#endif
