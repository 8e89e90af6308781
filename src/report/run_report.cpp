/*
 * Routes each thing the run driver tells to standard output, standard error or JSON records, by
 * flags fixed in one `run_report`. `make_run_report` sets those flags, then each input is begun
 * before its events, since that sets the path and prefix its lines use. Outside the classic form,
 * events also add to the counts that the closing summary prints.
 */
#include "report/run_report.h"

#include "console/messages.h"
#include "platform/platform.h"

run_report make_run_report(const run_plan& plan, const std::string& output_dir) {
    run_report report;
    report.classic = plan.form == command_form::classic;
    report.several = plan.many_inputs();
    report.json = !report.classic && plan.json;
    report.list_only = plan.settings.list_only;
    // Two inputs get the line even with standard error redirected; a single one then needs
    // `verbose`. `quiet` and JSON always suppress it.
    report.summary_line = !report.classic && !plan.quiet && !plan.json &&
                          (plan.verbose || report.several || stderr_is_terminal());
    report.summary_folder = output_dir;
    report.text.verbose = plan.verbose;
    report.text.quiet = plan.quiet;
    report.records.list_only = plan.settings.list_only;
    return report;
}

void report_input_begins(run_report& report, const std::string& path) {
    report.text.input = path;
    report.text.prefix = report.several ? shown_on_stdout(path) + ": " : "";
    if (report.json) json_input(report.records, path);
}

void report_event(run_report& report, const scan_event& event) {
    // Returns before `summary_observe`, so classic events never change the summary counts.
    if (report.classic) {
        report_text(event);
        return;
    }
    if (!report.json) {
        report_text_with(event, report.text);
    } else {
        // Standard error still says what the records say went wrong.
        if (event.kind == scan_event_kind::song_note ||
            event.kind == scan_event_kind::song_skipped) {
            report_text_with(event, report.text);
        }
        json_observe(report.records, event);
    }
    summary_observe(report.summary, event);
}

void report_input_scanned(run_report& report, uint64_t bytes, double seconds) {
    if (report.json) json_input_scanned(report.records, bytes, seconds);
}

// Leaves `inputs_failed` alone: the driver counts the failure when its scan returns false.
void report_input_failed(run_report& report, const std::string& path, const std::string& reason) {
    warn_about(path, "%s", reason.c_str());
    if (report.json) {
        json_error(report.records, path, "quorvel: " + path + ": " + reason);
        json_input_failed(report.records, reason);
    }
}

void report_passed_over(run_report& report, const std::string& path, bool failed,
                        const std::string& reason) {
    if (report.json) json_passed_over(report.records, path, failed, reason);
}

void report_run_failed(run_report& report, const std::string& subject, const std::string& message) {
    if (!report.json) return;
    json_error(report.records, subject, message);
    // The input's record names what failed: the message's last line, without "quorvel: ".
    std::string reason = message.substr(message.rfind('\n') + 1);
    // Without a newline, `rfind` gives `npos` and adding 1 wraps to 0, so the whole message is
    // kept; 9 is the length of "quorvel: ".
    if (reason.compare(0, 9, "quorvel: ") == 0) reason.erase(0, 9);
    json_input_failed(report.records, reason);
    json_summary(report.records, 1);
}

void report_run_ends(run_report& report, int exit_status) {
    if (report.json) json_summary(report.records, exit_status);
    // Flushing first puts buffered report lines ahead of the summary when both streams share a
    // terminal.
    flush_stdout_or_fail();
    if (report.summary_line) {
        print_summary(report.summary, report.list_only, report.summary_folder);
    }
}
