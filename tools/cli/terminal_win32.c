/* The client's system calls on Windows. */
#include "cli/terminal.h"


#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include <shellapi.h>

/* A console, not merely a character device: _isatty also says yes for NUL. */
int CliIsTerminal(FILE *stream) {
    DWORD mode;
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stream));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

double CliSeconds(void) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

int CliReadSecret(const char *prompt, char *buffer, size_t size) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    int echoOff = GetConsoleMode(input, &saved) && SetConsoleMode(input, saved & ~(DWORD)ENABLE_ECHO_INPUT);
    fputs(prompt, stderr);
    fflush(stderr);
    int got = fgets(buffer, (int)size, stdin) != NULL;
    if (echoOff) SetConsoleMode(input, saved);
    fputc('\n', stderr);
    size_t length = got ? strcspn(buffer, "\r\n") : 0;
    if (got && buffer[length] == '\0' && length + 1 == size) got = 0; /* no line end: cut */
    if (got) buffer[length] = '\0';
    return got;
}

static volatile LONG interrupted;
static CliCancelCall volatile cancelCall;
static volatile int cancelHandle;
static const char *volatile removePath;
static int endStatus; /* set before the handler is */

/* The system calls the handler on a thread of its own, so it may call the library's cancel. */
static BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    CliCancelCall cancel = cancelCall;
    if (InterlockedExchange(&interrupted, 1) != 0 || !cancel) {
        static const char text[] = "inetcall: cancelled\n";
        const char *path = removePath;
        DWORD written;
        /* Past the C library's stream, whose lock the main thread may hold. */
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, NULL);
        if (path) DeleteFileA(path); /* a file still open stays */
        /* Not ExitProcess: its unload steps would wait for locks that the main thread, stopped in
         * the middle of a call, still holds. The system closes the connections. */
        TerminateProcess(GetCurrentProcess(), (UINT)endStatus);
    }
    cancel(cancelHandle);
    return TRUE;
}

void CliWatchInterrupt(int status) {
    endStatus = status;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void CliCancelTarget(CliCancelCall cancel, int handle) {
    cancelHandle = handle;
    cancelCall = cancel;
}

void CliRemoveOnInterrupt(const char *path) { removePath = path; }

int CliInterrupted(void) { return interrupted != 0; }

/* The manifest asks for the UTF-8 code page, which Windows 10 1903 and later (and wine) give:
 * then the narrow command line and every narrow file call are UTF-8 already. An older system
 * keeps its ANSI code page, so the command line is taken in its wide form and converted. */
static int Utf8CodePage(void) { return GetACP() == CP_UTF8; }

static char *Utf8Of(const wchar_t *text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *out = size > 0 ? malloc((size_t)size) : NULL;
    if (out) WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL);
    return out;
}

/* text in UTF-8 as a wide string for free(); NULL when it is no UTF-8 or on no memory. */
static wchar_t *WideOf(const char *text) {
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
    wchar_t *out = size > 0 ? malloc((size_t)size * sizeof *out) : NULL;
    if (out) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, size);
    return out;
}

char **CliUtf8Arguments(int argc, char **argv) {
    if (Utf8CodePage()) return argv;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    char **utf8 = wide && count == argc ? calloc((size_t)count + 1, sizeof *utf8) : NULL;
    for (int i = 0; utf8 && i < count; ++i)
        if (!(utf8[i] = Utf8Of(wide[i]))) utf8 = NULL; /* no memory: the narrow line is what there is */
    LocalFree(wide);
    return utf8 ? utf8 : argv;
}

FILE *CliOpenFile(const char *path, const char *mode) {
    if (Utf8CodePage()) return fopen(path, mode);
    wchar_t *widePath = WideOf(path), *wideMode = WideOf(mode);
    FILE *file = widePath && wideMode ? _wfopen(widePath, wideMode) : fopen(path, mode);
    free(widePath);
    free(wideMode);
    return file;
}

const char kCliNetrcPlaces[] = "%HOME%, else %USERPROFILE%: _netrc or .netrc";

int CliNetrcPath(char *path, size_t size) {
    /* %HOME% first, then %USERPROFILE%; in each _netrc, the Windows name, then .netrc. */
    static const char *const kHomes[] = {"HOME", "USERPROFILE"};
    static const char *const kNames[] = {"_netrc", ".netrc"};
    for (int h = 0; h < 2; ++h) {
        const char *home = getenv(kHomes[h]);
        for (int i = 0; home && *home && i < 2; ++i) {
            if (snprintf(path, size, "%s\\%s", home, kNames[i]) >= (int)size) continue;
            if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 1;
        }
    }
    return 0;
}

int CliFileIsPrivate(FILE *file, int *mode) {
    (void)file;
    *mode = 0600;
    return 1;
}

int CliReplaceFile(const char *from, const char *to) {
    wchar_t *wideFrom = WideOf(from), *wideTo = WideOf(to);
    int done = wideFrom && wideTo && MoveFileExW(wideFrom, wideTo, MOVEFILE_REPLACE_EXISTING);
    free(wideFrom);
    free(wideTo);
    if (!done) errno = EACCES;
    return done;
}

int CliRemoveFile(const char *path) {
    wchar_t *wide = WideOf(path);
    int done = wide && DeleteFileW(wide);
    free(wide);
    return done;
}

int CliLibraryName(const char *path, char *out, size_t size) {
    if (Utf8CodePage()) return (size_t)snprintf(out, size, "%s", path) < size;
    wchar_t *wide = WideOf(path);
    BOOL lacking = FALSE;
    int length = wide && size <= INT_MAX ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, out, (int)size,
                                                               NULL, &lacking)
                                         : 0;
    free(wide);
    return length > 0 && !lacking;
}

void CliBinaryStream(FILE *stream) { _setmode(_fileno(stream), _O_BINARY); }

void CliTlsProvider(char *text, size_t size) { snprintf(text, size, "Schannel"); }

char *CliLocaleToUtf8(const char *text) {
    int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
    wchar_t *buffer = wide > 0 ? malloc((size_t)wide * sizeof *buffer) : NULL;
    if (!buffer || MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, buffer, wide) != wide) {
        free(buffer);
        return NULL;
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, NULL, 0, NULL, NULL);
    char *out = size > 0 ? malloc((size_t)size) : NULL;
    if (out && WideCharToMultiByte(CP_UTF8, 0, buffer, -1, out, size, NULL, NULL) != size) {
        free(out);
        out = NULL;
    }
    free(buffer);
    return out;
}
