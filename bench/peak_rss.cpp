// peak_rss: runs a command and reports the most memory it held resident.
//
//   peak_rss REPORT COMMAND [ARGS...]
//
// Runs COMMAND with the standard streams inherited, waits for it, writes its peak resident set
// size in KiB, its user time and its system time in seconds (one line of three numbers) to the
// file REPORT, and exits with the command's exit status (128
// plus the signal number if a signal ended it). bench/run compiles it with c++ and uses it to
// check quorvel's memory; it needs nothing beyond POSIX, unlike GNU time.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: peak_rss REPORT COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    pid_t child = 0;
    // posix_spawn rather than fork: the child never holds a copy of this process's pages, so
    // what it reports is the command's own peak.
    const int spawn_error = posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ);
    if (spawn_error != 0) {
        std::fprintf(stderr, "peak_rss: %s: cannot run: %s\n", argv[2], std::strerror(spawn_error));
        return 127;
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "peak_rss: wait: %s\n", std::strerror(errno));
            return 2;
        }
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr ||
        std::fprintf(report, "%ld %.6f %.6f\n", usage.ru_maxrss,
                     static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6,
                     static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6) <
            0 ||
        std::fclose(report) != 0) {
        std::fprintf(stderr, "peak_rss: %s: cannot write: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
