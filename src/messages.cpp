#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "progress.h"

static void print_message(const char* format, std::va_list args) {
    progress_clear();
    std::fflush(stdout);  // keeps report lines and messages in order on a shared terminal
    std::vfprintf(stderr, format, args);
}

void fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    print_message(format, args);
    va_end(args);
    std::exit(1);
}

void warn(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    print_message(format, args);
    va_end(args);
}

void flush_stdout_or_fail() {
    if (std::fflush(stdout) != 0) {
        const int error_number = errno;
        std::clearerr(stdout);
        fail("quorvel: standard output: write error: %s\n", std::strerror(error_number));
    }
}
