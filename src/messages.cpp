/*
 * Prints messages to standard error, through one step that first clears the progress line and
 * flushes standard output. The failing variants then exit with status 1, while a warning returns
 * to its caller.
 */
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "progress.h"

namespace {

// Clears the progress line and flushes the report lines first, so that a shared terminal shows
// everything in the order it happened.
void before_message() {
    progress_clear();
    std::fflush(stdout);
}

void print_about(const std::string& name, const char* format, std::va_list args) {
    before_message();
    std::fprintf(stderr, "quorvel: %s: ", name.c_str());
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

}  // namespace

void fail_about(const std::string& name, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    print_about(name, format, args);
    va_end(args);
    std::exit(1);
}

void warn_about(const std::string& name, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    print_about(name, format, args);
    va_end(args);
}

// Adds no prefix and no newline, unlike fail_about, so the format must carry its own line end.
void fail(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    before_message();
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(1);
}

void flush_stdout_or_fail() {
    if (std::fflush(stdout) != 0) {
        // Saved at once, since clearerr and the flush and printing inside fail_about may change
        // errno before the message is formatted.
        const int error_number = errno;
        std::clearerr(stdout);
        fail_about("standard output", "write error: %s", std::strerror(error_number));
    }
}
