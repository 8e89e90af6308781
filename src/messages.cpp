#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
