// Starting a program from a command line (Windows rules), not waiting for it and leaving no
// child of the caller behind.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/command_line.h"

extern char **environ;

namespace platform {

namespace {

// The program starts as a new process of the system would: default signal handling, nothing
// blocked, and none of the caller's descriptors but the standard three.
bool PrepareSpawn(posix_spawnattr_t *attributes, posix_spawn_file_actions_t *actions) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (posix_spawnattr_init(attributes) != 0) return false;
    if (posix_spawn_file_actions_init(actions) != 0) {
        posix_spawnattr_destroy(attributes);
        return false;
    }
    if (posix_spawnattr_setsigmask(attributes, &none) == 0 && posix_spawnattr_setsigdefault(attributes, &all) == 0 &&
        posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(actions, 3) == 0)
        return true;
    posix_spawn_file_actions_destroy(actions);
    posix_spawnattr_destroy(attributes);
    return false;
}

// Runs in the forked child: spawns the program, tells the parent whether it started, and ends,
// so that the program's parent becomes the system's reaper and never the caller.
[[noreturn]] void SpawnAndExit(char *const *argv, const posix_spawnattr_t *attributes,
                               const posix_spawn_file_actions_t *actions, int report) {
    pid_t program;
    char started = posix_spawnp(&program, argv[0], actions, attributes, argv, environ) == 0 ? 1 : 0;
    while (write(report, &started, 1) < 0 && errno == EINTR) {
    }
    _exit(started ? 0 : 1);
}

}  // namespace

bool StartProcess(const char *commandLine) {
    std::vector<std::string> words;
    std::vector<char *> argv;
    try {
        words = posix::SplitCommandLine(commandLine);
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (words.empty() || words[0].empty()) return false;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (!PrepareSpawn(&attributes, &actions)) return false;
    // The child reports through a pipe rather than its exit status alone: a host that ignores
    // SIGCHLD or reaps every child itself would take the status from us.
    int channel[2];
    bool started = false;
    if (pipe2(channel, O_CLOEXEC) == 0) {
        // The child runs with every signal blocked, so no handler of the host runs in it.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            SpawnAndExit(argv.data(), &attributes, &actions, channel[1]);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        close(channel[1]);
        if (child > 0) {
            char report = 0;
            ssize_t n;
            while ((n = read(channel[0], &report, 1)) < 0 && errno == EINTR) {
            }
            started = n == 1 && report == 1;
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        close(channel[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return started;
}

}  // namespace platform
