#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "progress.h"

void fail(const char* format, ...) {
    progress_clear();
    std::fflush(stdout);
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(1);
}

void warn(const char* format, ...) {
    progress_clear();
    std::fflush(stdout);  // keeps report lines and warnings in order on a shared terminal
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void flush_stdout_or_fail() {
    if (std::fflush(stdout) != 0) {
        const int error_number = errno;
        std::clearerr(stdout);
        fail("quorvel: standard output: write error: %s\n", std::strerror(error_number));
    }
}
