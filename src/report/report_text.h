#pragma once

#include <cstdint>
#include <string>

#include "core/scan_events.h"

// The plain account of a scan, as an observer of its events: the report line of every accepted
// song on standard output, and every note on standard error as "quorvel: NAME: NOTE".
void report_text(const scan_event& event);

// How the option form shows one input's scan.
struct text_report {
    std::string input;     // the input's path, for the lines about its signatures
    std::string prefix;    // put before each report line ("PATH: " when there are several inputs)
    bool verbose = false;  // also each file written or replaced, and every skipped signature
    bool quiet = false;    // no report lines; notes of things asked but not done stay
};

// The same account in the option form: the report line after `how.prefix`; on standard error
// the offset and reason of each signature that gave no song (unless `quiet`; those below the
// minimum size or too long for a stream only with `verbose`); with `verbose`, an indented line
// on standard output per file written or replaced. A file kept under --no-clobber is told on
// standard error unless `quiet`.
void report_text_with(const scan_event& event, const text_report& how);

// What a run did, counted from its events, for the summary.
struct run_summary {
    uint64_t songs_found = 0;
    uint64_t songs_written = 0;
    uint64_t songs_kept = 0;
    uint64_t songs_duplicate = 0;  // --dedupe: the same as a song written before
    uint64_t files_written = 0;
    uint64_t signatures_skipped = 0;
    uint64_t inputs_scanned = 0;
    uint64_t inputs_failed = 0;
    std::string first_folder;  // where the first song was written ("." for the current folder)
};

// Counts one event into `summary`.
void summary_observe(run_summary& summary, const scan_event& event);

// One line on standard error: songs written (or found, when listing), where, from how many
// inputs, and the signatures that gave no song. `where` is the output folder, or empty to take
// the folder of the first song written.
void print_summary(const run_summary& summary, bool list_only, const std::string& where);
