/* The client's system calls on Linux. */
#include "cli/terminal.h"


#include <dlfcn.h>
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Wraps POSIX calls for terminal input, time, Ctrl-C and files. The one piece of shared state is
   the interrupted flag: CliWatchInterrupt installs the handler that sets it, and CliInterrupted
   reads it. Nothing here clears it, so it stays set after the watch is turned off. */
int CliIsTerminal(FILE *stream) { return isatty(fileno(stream)); }

double CliSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int CliReadSecret(const char *prompt, char *buffer, size_t size) {
    struct termios saved, quiet;
    int echoOff = tcgetattr(STDIN_FILENO, &saved) == 0;
    fputs(prompt, stderr);
    fflush(stderr);
    if (echoOff) {
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        quiet.c_lflag |= ECHONL;
        /* TCSAFLUSH drops input typed before the prompt, so it is not taken for the secret. ECHONL
           still shows the newline of the Enter key. */
        echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    int got = fgets(buffer, (int)size, stdin) != NULL;
    if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    else fputc('\n', stderr);
    size_t length = got ? strcspn(buffer, "\r\n") : 0;
    /* fgets stores at most size - 1 characters: with size 8, seven characters and no line end give
       length 7 and are refused. */
    if (got && buffer[length] == '\0' && length + 1 == size) got = 0; /* no line end: cut */
    if (got) buffer[length] = '\0';
    return got;
}

static volatile sig_atomic_t interrupted;
static CliCancelCall volatile cancelCall;
static volatile int cancelHandle;
static const char *volatile removePath;
static int wake[2] = {-1, -1}; /* the handler's byte to the canceller thread */
static int endStatus;           /* set before the handler is */

/* Only async-signal-safe calls: the handler may run it. */
static void EndNow(void) {
    static const char text[] = "inetcall: cancelled\n";
    const char *path = removePath;
    if (path) unlink(path);
    ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
    (void)written;
    _exit(endStatus);
}

static void OnInterrupt(int signal) {
    (void)signal;
    if (interrupted || !cancelCall || wake[1] < 0) EndNow();
    interrupted = 1;
    int saved = errno;
    ssize_t written = write(wake[1], "", 1);
    (void)written;
    errno = saved;
}

/* The library's cancel takes its table lock, which a signal handler must not: this thread calls
 * it when the handler says so. */
static void *Canceller(void *unused) {
    (void)unused;
    for (;;) {
        char byte;
        ssize_t got = read(wake[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) return NULL;
        CliCancelCall cancel = cancelCall;
        if (cancel) cancel(cancelHandle);
    }
}

void CliWatchInterrupt(int status) {
    endStatus = status;
    /* The thread starts with SIGINT blocked, so that the signal always comes to the main thread
     * and ends its wait there at once. */
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_t thread;
    if (pipe(wake) == 0 && pthread_create(&thread, NULL, Canceller, NULL) == 0) {
        pthread_detach(thread);
    } else {
        wake[1] = -1; /* no canceller: a Ctrl-C ends the program at once */
    }
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
}

void CliCancelTarget(CliCancelCall cancel, int handle) {
    cancelHandle = handle;
    cancelCall = cancel;
}

void CliRemoveOnInterrupt(const char *path) { removePath = path; }

int CliInterrupted(void) { return interrupted != 0; }

/* Linux takes file names and arguments as the bytes they are. */
char **CliUtf8Arguments(int argc, char **argv) {
    (void)argc;
    return argv;
}

FILE *CliOpenFile(const char *path, const char *mode) { return fopen(path, mode); }

const char kCliNetrcPlaces[] = "~/.netrc";

int CliNetrcPath(char *path, size_t size) {
    const char *home = getenv("HOME");
    if (!home || !*home) return 0;
    /* snprintf returns the length needed, so a path that would be cut counts as none. */
    return snprintf(path, size, "%s/.netrc", home) < (int)size;
}

int CliFileIsPrivate(FILE *file, int *mode) {
    struct stat status;
    if (fstat(fileno(file), &status) != 0) return 0;
    *mode = (int)(status.st_mode & 07777);
    /* One group or other bit is enough to fail: 0600 passes, 0640 does not. */
    return (status.st_mode & 077) == 0;
}

int CliReplaceFile(const char *from, const char *to) { return rename(from, to) == 0; }

int CliRemoveFile(const char *path) { return remove(path) == 0; }

int CliLibraryName(const char *path, char *out, size_t size) {
    return (size_t)snprintf(out, size, "%s", path) < size;
}

void CliBinaryStream(FILE *stream) { (void)stream; }

void CliTlsProvider(char *text, size_t size) {
    /* The library links OpenSSL; its own version text names the one loaded. */
    typedef const char *(*VersionText)(int);
    VersionText version;
    void *symbol = dlsym(RTLD_DEFAULT, "OpenSSL_version");
    /* ISO C defines no cast from an object pointer to a function pointer, so the bytes are copied
       instead. */
    memcpy(&version, &symbol, sizeof version);
    snprintf(text, size, "%s", version ? version(0) : "OpenSSL");
}

char *CliLocaleToUtf8(const char *text) {
    setlocale(LC_CTYPE, "");
    iconv_t convert = iconv_open("UTF-8", nl_langinfo(CODESET));
    if (convert == (iconv_t)-1) return NULL;
    size_t left = strlen(text), room = left * 4 + 1;
    char *out = malloc(room), *in = (char *)text, *at = out;
    size_t done = out ? iconv(convert, &in, &left, &at, &room) : (size_t)-1;
    iconv_close(convert);
    if (done == (size_t)-1) {
        free(out);
        return NULL;
    }
    *at = '\0';
    return out;
}
