#pragma once

// Messages to the user. Every failure of the run goes through `fail`: one line on standard
// error, then exit status 1 (exit handlers remove any half-written output).

#if defined(__GNUC__)
#define QUORVEL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUORVEL_PRINTF(fmt, args)
#endif

// Prints the formatted message to standard error as it stands and ends the run with status 1.
[[noreturn]] void fail(const char* format, ...) QUORVEL_PRINTF(1, 2);

// Prints the formatted message to standard error as it stands; the run goes on.
void warn(const char* format, ...) QUORVEL_PRINTF(1, 2);

// Flushes standard output; a failure (a full disk, a closed pipe) ends the run with status 1
// rather than passing for success.
void flush_stdout_or_fail();
