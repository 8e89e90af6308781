#pragma once

// Messages to the user. A failure of the run goes through `fail_about` (or `fail` for the few
// messages whose text is fixed): one line on standard error, then exit status 1 (exit handlers
// remove any half-written output).

#include <string>

#if defined(__GNUC__)
#define QUORVEL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUORVEL_PRINTF(fmt, args)
#endif

// Prints "quorvel: NAME: MESSAGE" and a line end to standard error and ends the run with
// status 1. `name` is the file or thing that failed.
[[noreturn]] void fail_about(const std::string& name, const char* format, ...) QUORVEL_PRINTF(2, 3);

// Prints "quorvel: NAME: MESSAGE" and a line end to standard error; the run goes on.
void warn_about(const std::string& name, const char* format, ...) QUORVEL_PRINTF(2, 3);

// Prints the formatted message to standard error exactly as it stands and ends the run with
// status 1: for the messages whose text is fixed ("Couldn't open file %s !\n").
[[noreturn]] void fail(const char* format, ...) QUORVEL_PRINTF(1, 2);

// Registers `handler` to run as the process ends, at the end of the run or by a failure (for the
// cleanup of unfinished files). A failure ends the process without destroying the program's
// static objects, which threads still at work may be using (std::quick_exit, where there is
// one): such handlers run all the same.
void at_run_end(void (*handler)());

// Calls `hook` with what failed and the message, once, before a failure ends the run (for
// --json's error record). `subject` is empty for the messages whose text is fixed.
void on_failure(void (*hook)(const std::string& subject, const std::string& message));

// `name` as it may be shown where it goes: on a terminal its control characters (C0, DEL and
// C1, and bytes that are no UTF-8) are escaped as \n, \t, \033 and the like, so that a file's
// name cannot move the cursor, set a title or split a line; into a file or a pipe it is left
// exactly as it is, for scripts.
std::string shown_name(const std::string& name, bool on_terminal);
std::string shown_on_stderr(const std::string& name);
std::string shown_on_stdout(const std::string& name);

// Flushes standard output; a failure (a full disk) ends the run with status 1 rather than
// passing for success. A reader that went away (a broken pipe, `quorvel ... | head`) ends the
// run quietly with the status of SIGPIPE, 141 (1 on Windows), once exit handlers removed any
// unfinished file.
void flush_stdout_or_fail();
