/*
 * Turns a recorded scan failure into the message the user sees and ends the run with status 1. The
 * kind picks the wording, and `error_number` supplies the system's reason where one is told.
 * Failures of the input get their text from a separate function that returns it without ending
 * anything, so the same wording can be had where the run goes on.
 */
#include "console/run_failure.h"

#include <cerrno>
#include <cstring>

#include "console/messages.h"

// No case needs a break after its message, since `fail` and `fail_about` never return.
void fail_on(const scan_failure& failure, bool explain_errors) {
    const char* reason = std::strerror(failure.error_number);
    switch (failure.kind) {
        case scan_failure_kind::is_input:
            fail_about(failure.name, "this output would overwrite the input file; nothing written");
        case scan_failure_kind::read_only:
            fail_about(failure.name, "the file is read-only; not replaced");
        case scan_failure_kind::not_a_file:
            // Replaces the errno text, then shares the message of a failed creation; without
            // `explain_errors` this reason is not shown.
            reason = "a device, FIFO or socket holds the name; nothing written";
            [[fallthrough]];
        case scan_failure_kind::cannot_create:
            if (!explain_errors) fail("Error creating output file!");
            fail("Error creating output file!\nquorvel: %s: %s\n",
                 shown_on_stderr(failure.name).c_str(), reason);
        case scan_failure_kind::link_in_output:
            fail_about(failure.name, "a symbolic link inside the output folder; not followed");
        case scan_failure_kind::no_folder:
            fail_about(failure.name, "cannot create the output folder: %s", reason);
        case scan_failure_kind::write_error:
            fail_about(failure.name, "write error: %s", reason);
        case scan_failure_kind::no_memory:
            // With no name, `fail_about` would print "quorvel: : ...", so the whole line is given
            // here.
            if (failure.name.empty()) fail("quorvel: not enough memory to write a song\n");
            fail_about(failure.name, "not enough memory to write the song");
        case scan_failure_kind::input_shrank:
        case scan_failure_kind::input_changed:
        case scan_failure_kind::read_error:
        case scan_failure_kind::no_scan_memory:
            fail_about(failure.name, "%s", input_failure_reason(failure).c_str());
        case scan_failure_kind::none:
            break;
    }
    // Reached with `none` or a value outside the enumeration: the run still ends as failed.
    fail_about(failure.name, "failed for no known reason");
}

// Keep these kinds in step with the group in `fail_on` that asks for `input_failure_reason`.
bool is_input_failure(const scan_failure& failure) {
    return failure.kind == scan_failure_kind::input_shrank ||
           failure.kind == scan_failure_kind::input_changed ||
           failure.kind == scan_failure_kind::read_error ||
           failure.kind == scan_failure_kind::no_scan_memory;
}

std::string input_failure_reason(const scan_failure& failure) {
    switch (failure.kind) {
        case scan_failure_kind::input_shrank:
            return "the input ended inside a song found before (was it changed?)";
        case scan_failure_kind::input_changed:
            return "the input changed while it was scanned";
        case scan_failure_kind::no_scan_memory:
            return "not enough memory to scan it";
        // Takes `read_error`, but also any kind not named above, so a new input kind without its
        // own case would be told as a read error.
        default:
            return std::string("read error: ") + std::strerror(failure.error_number);
    }
}
