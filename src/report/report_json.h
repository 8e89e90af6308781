#pragma once

// The machine account of a run (--json): one JSON object per line on standard output, for every
// signature found (a "song" record), every input that failed (an "error" record), and at the
// end a "summary". The keys are documented in the manual page and kept stable.

#include <cstdint>
#include <string>

#include "formats/scan_events.h"
#include "settings/run_settings.h"

// Starts the account of a run with these settings.
void json_start(const scan_settings& settings);

// The input whose songs the next events describe, as typed ("-" for standard input).
void json_input(const std::string& input);

// An observer of the scan: writes a song's record once everything about it is known.
void json_observe(const scan_event& event);

// Writes an "error" record for the current input: `subject` is what failed (the input, an
// output), `message` the line printed on standard error.
void json_error(const std::string& subject, const std::string& message);

// Writes the "input" record of the current input, once its songs are told: "scanned", with
// its songs and skipped signatures as counted since json_input, the bytes read and the seconds
// its scan took; or "failed", with the reason. Once an input: a second call writes nothing.
void json_input_scanned(uint64_t bytes, double seconds);
void json_input_failed(const std::string& reason);

// The account of a name that gave no input: an "error" record then its "input" record
// ("failed"), or only its "input" record ("skipped"), with the reason.
void json_passed_over(const std::string& path, bool failed, const std::string& reason);

// Writes the "summary" record, with the exit status the run ends with.
void json_summary(int exit_status);

// A path as a JSON value: a string when it is valid UTF-8, else {"bytes": "BASE64"} holding
// its bytes, so that every name is told apart and the line stays valid JSON.
std::string json_path(const std::string& path);
