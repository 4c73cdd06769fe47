/* The user's netrc file: logins and passwords by machine, as the ftp command reads them. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli/netrc.h"
#include "cli/terminal.h"
#include "cli/text.h"

enum { MaxNetrcBytes = 1 << 20, MaxTokenBytes = 1024 };

/* The next token of text from *at into token: 1, else 0 at the end. A token is a run of
 * non-blanks, or a double-quoted text in which a backslash takes the next byte as it is. A token
 * too long for the buffer is cut. */
static int NextToken(const char *text, size_t *at, char *token, size_t size) {
    size_t i = *at, length = 0;
    while (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' || text[i] == ',') ++i;
    if (!text[i]) {
        *at = i;
        return 0;
    }
    int quoted = text[i] == '"';
    if (quoted) ++i;
    for (; text[i]; ++i) {
        char c = text[i];
        if (quoted ? c == '"' : c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') break;
        if (quoted && c == '\\' && text[i + 1]) c = text[++i];
        if (length + 1 < size) token[length++] = c;
    }
    if (quoted && text[i] == '"') ++i;
    token[length] = '\0';
    *at = i;
    return 1;
}

static void Copy(char *out, size_t size, const char *text) {
    if (size) snprintf(out, size, "%s", text);
}

int CliNetrcFind(const char *text, const char *machine, const char *login, char *foundLogin, size_t loginSize,
                 char *foundPassword, size_t passwordSize) {
    char token[MaxTokenBytes], entryLogin[MaxTokenBytes] = "", entryPassword[MaxTokenBytes] = "";
    /* The entry being read: 0 none, 1 the machine asked for, 2 another machine, 3 default. */
    int entry = 0, haveDefault = 0;
    char defaultLogin[MaxTokenBytes] = "", defaultPassword[MaxTokenBytes] = "";
    int wantAnyLogin = !login || !*login;
    size_t at = 0;
    for (int more = 1; more;) {
        more = NextToken(text, &at, token, sizeof token);
        int starts = !more || strcmp(token, "machine") == 0 || strcmp(token, "default") == 0;
        if (starts && entry) {
            /* The entry ends: it counts when its login fits. */
            int fits = wantAnyLogin || strcmp(entryLogin, login) == 0;
            if (fits && entry == 1) {
                Copy(foundLogin, loginSize, entryLogin);
                Copy(foundPassword, passwordSize, entryPassword);
                return 1;
            }
            if (fits && entry == 3 && !haveDefault) {
                haveDefault = 1;
                Copy(defaultLogin, sizeof defaultLogin, entryLogin);
                Copy(defaultPassword, sizeof defaultPassword, entryPassword);
            }
            entry = 0;
        }
        if (!more) break;
        if (strcmp(token, "machine") == 0) {
            if (!NextToken(text, &at, token, sizeof token)) continue; /* the end: the entry above ends */
            entry = strlen(token) == strlen(machine) && CliSameNoCase(token, machine, strlen(machine)) ? 1 : 2;
            entryLogin[0] = entryPassword[0] = '\0';
        } else if (strcmp(token, "default") == 0) {
            entry = 3;
            entryLogin[0] = entryPassword[0] = '\0';
        } else if (strcmp(token, "login") == 0 || strcmp(token, "password") == 0 || strcmp(token, "account") == 0) {
            char *into = token[0] == 'l' ? entryLogin : token[0] == 'p' ? entryPassword : NULL;
            if (!NextToken(text, &at, token, sizeof token)) continue;
            if (into && entry) Copy(into, MaxTokenBytes, token);
        } else if (strcmp(token, "macdef") == 0) {
            /* A macro runs to the first empty line (its line ends LF or CR LF). */
            const char *end = text + at;
            while ((end = strchr(end, '\n')) && end[1] != '\n' && !(end[1] == '\r' && end[2] == '\n')) ++end;
            at = end ? (size_t)(end - text) + (end[1] == '\n' ? 2 : 3) : strlen(text);
        }
    }
    if (!haveDefault) return 0;
    Copy(foundLogin, loginSize, defaultLogin);
    Copy(foundPassword, passwordSize, defaultPassword);
    return 1;
}

int CliNetrcLookup(const char *path, const char *machine, const char *login, int *found, char *foundLogin,
                   size_t loginSize, char *foundPassword, size_t passwordSize) {
    *found = -1;
    char home[4096];
    if (!path && !CliNetrcPath(home, sizeof home)) return 1;
    FILE *file = CliOpenFile(path ? path : home, "rb");
    if (!file && path) {
        fprintf(stderr, "inetcall: %s: cannot read the netrc file: %s\n", path, strerror(errno));
        return 0;
    }
    if (!file) return 1; /* the user has none */
    if (!path) path = home;
    *found = 0;
    char *text = malloc(MaxNetrcBytes + 1);
    size_t length = text ? fread(text, 1, MaxNetrcBytes + 1, file) : 0;
    int reason = errno, failed = !text || ferror(file), tooLong = length > MaxNetrcBytes;
    /* As the ftp command does: a file that others may read holds no secret worth trusting. An empty
     * one (/dev/null) holds none at all. */
    int mode = 0, shared = !failed && !tooLong && length > 0 && !CliFileIsPrivate(file, &mode);
    fclose(file);
    if (failed || tooLong || shared) {
        if (shared)
            fprintf(stderr, "inetcall: %s: readable by others (mode %04o), so it is not used; 'chmod 600' it\n",
                    path, (unsigned)mode);
        else if (tooLong)
            fprintf(stderr, "inetcall: %s: the netrc file is over 1 MiB\n", path);
        else
            fprintf(stderr, "inetcall: %s: cannot read the netrc file: %s\n", path,
                    text ? strerror(reason) : "out of memory");
        if (text) memset(text, 0, length);
        free(text);
        return 0;
    }
    text[length] = '\0';
    *found = CliNetrcFind(text, machine, login, foundLogin, loginSize, foundPassword, passwordSize);
    memset(text, 0, length);
    free(text);
    return 1;
}
