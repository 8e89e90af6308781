#pragma once

// What ends a run: a song's file that cannot be made or written, or an input that cannot be
// read. Failures are returned, not acted on, so that a thread can hand them to the thread that
// ends the run; `fail_on` then prints exactly the message the run has always printed.

#include <string>

enum class scan_failure_kind {
    none,
    is_input,        // the output would be the input itself
    cannot_create,   // a song's file cannot be created
    no_folder,       // the output folder (or a place in it) cannot be made
    link_in_output,  // a symbolic link inside the output folder stands where a place goes
    not_a_file,      // a device, FIFO or socket holds a song's name
    read_only,       // a read-only file holds a song's name where it cannot be replaced
    write_error,     // writing or closing a song's file failed
    input_shrank,    // the input ended inside a song found before
    input_changed,   // the input's bytes differ from what an earlier read of them found
    read_error,      // reading the input failed
    no_memory,       // memory the song's files need cannot be allocated
    no_scan_memory,  // memory the scan of the input needs cannot be allocated
};

// What stops a run: the kind, what it names (the output, or the input) and errno's value.
struct scan_failure {
    scan_failure_kind kind = scan_failure_kind::none;
    std::string name;
    int error_number = 0;
};

// Whether `failure` is the input's (it could not be read, or changed), not an output's.
bool is_input_failure(const scan_failure& failure);

// What an input's failure says after "quorvel: INPUT: " ("read error: REASON").
std::string input_failure_reason(const scan_failure& failure);

// Prints the message for `failure` and ends the run with status 1; `explain_errors` (the option
// form) adds a line with the name and the reason after the fixed "Error creating output file!".
[[noreturn]] void fail_on(const scan_failure& failure, bool explain_errors);
