#pragma once

// The machine account of a run (--json): one JSON object per line on standard output, for every
// signature found (a "song" record), every input that failed (an "error" record), and at the
// end a "summary". The keys are documented in the manual page and kept stable.

#include <cstdint>
#include <string>

#include "cli/run_settings.h"
#include "scan/scan_events.h"

// Starts the account of a run with these settings.
void json_start(const scan_settings& settings);

// The input whose songs the next events describe, as typed ("-" for standard input).
void json_input(const std::string& input);

// An observer of the scan: writes a song's record once everything about it is known.
void json_observe(const scan_event& event);

// Writes an "error" record for the current input: `subject` is what failed (the input, an
// output), `message` the line printed on standard error.
void json_error(const std::string& subject, const std::string& message);

// Writes the "summary" record, with the exit status the run ends with.
void json_summary(int exit_status);

// A path as a JSON value: a string when it is valid UTF-8, else {"bytes": "BASE64"} holding
// its bytes, so that every name is told apart and the line stays valid JSON.
std::string json_path(const std::string& path);
