#pragma once

// The machine account of a run (--json): one JSON object per line, for every signature found
// (a "song" record), every input that failed (an "error" record), every input (an "input"
// record), and at the end a "summary". The keys are documented in the manual page and kept
// stable. The writer is a value: a run holds one, and a test can hold its own.

#include <cstdint>
#include <string>
#include <vector>

#include "core/scan_events.h"

struct json_report {
    // Where the records go: appended here, one line each, when set; else standard output,
    // flushed after each record so that a reader sees every song as it is told.
    std::string* into = nullptr;
    bool list_only = false;  // -l: accepted songs are told as "listed"

    std::string input;               // the input the next events describe, as typed
    std::string input_json;          // `input` as a JSON value
    std::vector<std::string> notes;  // of the song being reported
    std::string line;                // the record being written, its memory kept for the next
    uint64_t inputs = 0;
    uint64_t songs = 0;
    uint64_t written = 0;
    uint64_t listed = 0;
    uint64_t kept = 0;
    uint64_t duplicates = 0;
    uint64_t skipped = 0;
    uint64_t errors = 0;
    uint64_t input_songs = 0;    // of the current input: signatures that gave a song
    uint64_t input_skipped = 0;  // and those that gave none
    bool input_open = false;     // its input record is still owed
};

// The input whose songs the next events describe, as typed ("-" for standard input).
void json_input(json_report& report, const std::string& input);

// Builds into `event.record_keys` the keys of the song's record that its turn cannot change,
// from what `event` holds now: call it, on any thread, once the song's facts, digest and entry
// are known. The record written for the event is then the same as without it, built faster.
void json_song_keys(scan_event& event);

// An observer of the scan: writes a song's record once everything about it is known.
void json_observe(json_report& report, const scan_event& event);

// Writes an "error" record for the current input: `subject` is what failed (the input, an
// output), `message` the line printed on standard error.
void json_error(json_report& report, const std::string& subject, const std::string& message);

// Writes the "input" record of the current input, once its songs are told: "scanned", with
// its songs and skipped signatures as counted since json_input, the bytes read and the seconds
// its scan took; or "failed", with the reason. Once an input: a second call writes nothing.
void json_input_scanned(json_report& report, uint64_t bytes, double seconds);
void json_input_failed(json_report& report, const std::string& reason);

// The account of a name that gave no input: an "error" record then its "input" record
// ("failed"), or only its "input" record ("skipped"), with the reason.
void json_passed_over(json_report& report, const std::string& path, bool failed,
                      const std::string& reason);

// Writes the "summary" record, with the exit status the run ends with.
void json_summary(json_report& report, int exit_status);
