#pragma once

// The reports of a run, chosen once from its command line: the classic form's report lines, or
// the option form's report lines or JSON records, and the summary. The run driver tells them
// the run's events (an input begins and ends, a song's events, an error, the end) and nothing
// else; which writers hear them, and how, is decided here.

#include <cstdint>
#include <string>

#include "core/scan_events.h"
#include "report/report_json.h"
#include "report/report_text.h"
#include "settings/run_settings.h"

struct run_report {
    bool classic = false;        // the classic form: report lines and notes, nothing more
    bool several = false;        // each report line begins with its input's path
    bool json = false;           // JSON records on standard output; notes stay on standard error
    bool list_only = false;      // -l: the summary counts songs found
    bool summary_line = false;   // the summary on standard error at the end
    std::string summary_folder;  // where it says the songs went; empty: the first song's
    text_report text;            // of the input being told
    json_report records;         // with `json`
    run_summary summary;         // the whole run's counts
};

// The reports `plan` asks for. `output_dir` is the folder its songs go into as the summary
// names it (-o, or a run's `songs`; empty for a single input without -o).
run_report make_run_report(const run_plan& plan, const std::string& output_dir);

// The input `path` (as typed, "-" for standard input) begins: the events that follow are its.
void report_input_begins(run_report& report, const std::string& path);

// One of the current input's scan events.
void report_event(run_report& report, const scan_event& event);

// The current input was scanned to its end: `bytes` read in `seconds`.
void report_input_scanned(run_report& report, uint64_t bytes, double seconds);

// An input of a run over several files could not be opened or read (`path`, which may be a
// file it led to, with `reason`): told on standard error and in the records; the run goes on.
void report_input_failed(run_report& report, const std::string& path, const std::string& reason);

// A name that gave no input, met while the inputs were gathered (told on standard error then).
void report_passed_over(run_report& report, const std::string& path, bool failed,
                        const std::string& reason);

// A failure that ends the run: `subject` is what failed, `message` the text printed on
// standard error. Its records then end the account with status 1.
void report_run_failed(run_report& report, const std::string& subject, const std::string& message);

// The run ends with `exit_status`: the summary record, standard output flushed, then the
// summary line.
void report_run_ends(run_report& report, int exit_status);
