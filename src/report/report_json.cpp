#include "report/report_json.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "console/messages.h"
#include "console/utf8.h"
#include "formats/hmp/sound_devices.h"
#include "report/json_text.h"
#include "report/song_outcome.h"

// Keys in the order written, "type" first, for people reading the lines too.
using json = nlohmann::ordered_json;

namespace {

json path_value(const std::string& path) {
    if (is_valid_utf8(path)) return path;
    return json{{"bytes", base64_text(path)}};
}

void write_line(json_report& report, const std::string& line) {
    if (report.into != nullptr) {
        *report.into += line;
        *report.into += '\n';
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    flush_stdout_or_fail();
}

// Texts that are not the tool's own (a note or message naming a file) may hold bytes that are
// not UTF-8: those show as U+FFFD, and the line stays valid JSON.
void write_line(json_report& report, const json& record) {
    write_line(report, record.dump(-1, ' ', false, json::error_handler_t::replace));
}

void append_paths(std::string& line, const std::vector<std::string>& paths) {
    line += '[';
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) line += ',';
        append_json_path(line, paths[i]);
    }
    line += ']';
}

const char* reason_key(skip_reason reason) {
    switch (reason) {
        case skip_reason::header_cut_off:
            return "header_cut_off";
        case skip_reason::no_tracks:
            return "no_tracks";
        case skip_reason::input_ended:
            return "input_ended";
        case skip_reason::too_short:
            return "too_short";
        case skip_reason::too_long_for_stream:
            return "too_long_for_stream";
        case skip_reason::bad_track_table:
            return "bad_track_table";
        case skip_reason::bad_track:
            return "bad_track";
        case skip_reason::too_long:
            return "too_long";
        case skip_reason::none:
            break;
    }
    return nullptr;
}

// The record's keys, in this order, with null for what is not known or does not apply.
void write_song(json_report& report, const scan_event& event, const char* status) {
    std::string line;
    line.reserve(1024);
    const auto key = [&line](const char* name) {
        line += line.empty() ? "{\"" : ",\"";
        line += name;
        line += "\":";
    };
    const auto null = [&line] { line += "null"; };
    const auto text = [&line](std::string_view value) { append_json_string(line, value); };
    const auto number = [&line](auto value) { append_json_number(line, value); };
    const auto seconds = [&](const std::optional<double>& facts_value,
                             const std::optional<double>& event_value) {
        if (facts_value) return number(*facts_value);
        if (event_value) return number(*event_value);
        null();
    };
    const song_facts* facts = event.facts ? &*event.facts : nullptr;

    key("type");
    text("song");
    key("input");
    line += report.input_json;
    key("number");
    number(int64_t{event.song_number});
    key("offset");
    number(uint64_t{event.offset});
    key("length");
    if (event.kind != scan_event_kind::song_skipped || event.reason == skip_reason::too_short) {
        number(uint64_t{event.length});
    } else {
        null();
    }
    key("status");
    text(status);
    key("reason");
    const char* reason =
        event.kind == scan_event_kind::song_skipped ? reason_key(event.reason) : nullptr;
    reason != nullptr ? text(reason) : null();
    key("tracks");
    number(int64_t{event.tracks});
    key("files");
    append_paths(line, event.files);
    key("files_kept");
    append_paths(line, event.files_kept);
    // HMI songs say their format where HMP songs say their header's layout.
    key("variant");
    if (facts != nullptr) {
        text(facts->variant);
    } else if (event.format == song_format::hmi) {
        text("hmi");
    } else {
        null();
    }
    key("ticks_per_second");
    facts != nullptr && facts->ticks_per_second ? number(uint64_t{*facts->ticks_per_second})
                                                : null();
    key("branch_data_bytes");
    event.branch_data_bytes ? number(uint64_t{*event.branch_data_bytes}) : null();
    key("duration_seconds");
    facts != nullptr && facts->duration_seconds ? number(*facts->duration_seconds) : null();
    key("sha256");
    !event.sha256.empty() ? text(event.sha256) : null();
    key("same_as");
    !event.duplicate_of.empty() ? append_json_path(line, event.duplicate_of) : null();
    key("notes");
    line += '[';
    for (size_t i = 0; i < report.notes.size(); ++i) {
        if (i > 0) line += ',';
        text(report.notes[i]);
    }
    line += ']';
    key("entry");
    if (event.entry) {
        const entry_facts& entry = *event.entry;
        line += "{\"container\":";
        text(entry.container);
        line += ",\"name\":";
        entry.has_name ? append_json_path(line, entry.name) : null();
        line += ",\"index\":";
        number(uint64_t{entry.index});
        line += ",\"size\":";
        number(uint64_t{entry.size});
        line += '}';
    } else {
        null();
    }
    key("instrument_banks");
    if (event.entry && !event.entry->melodic_bank.empty()) {
        line += '[';
        append_json_path(line, event.entry->melodic_bank);
        line += ',';
        append_json_path(line, event.entry->drum_bank);
        line += ']';
    } else {
        null();
    }
    // The loop (an HMI song's own, or the one --render played), the file an HMI song was made
    // from, the length of the audio, and each HMP track's sound cards.
    key("loop_start_seconds");
    seconds(facts != nullptr ? facts->loop_start_seconds : std::nullopt, event.loop_start_seconds);
    key("loop_end_seconds");
    seconds(facts != nullptr ? facts->loop_end_seconds : std::nullopt, event.loop_end_seconds);
    key("source_name");
    facts != nullptr && facts->source_name ? text(*facts->source_name) : null();
    key("rendered_seconds");
    event.rendered_seconds ? number(*event.rendered_seconds) : null();
    // With --pack, the loop the file's tags hold, in samples at the file's rate.
    key("loop_start_sample");
    event.loop_start_sample ? number(uint64_t{*event.loop_start_sample}) : null();
    key("loop_length_samples");
    event.loop_length_samples ? number(uint64_t{*event.loop_length_samples}) : null();
    // With --render, the loop the audio played, the gain applied (dB) and its peak (dBFS).
    key("rendered_loop");
    event.rendered_loop ? text(*event.rendered_loop) : null();
    key("gain_db");
    event.gain_db ? number(*event.gain_db) : null();
    key("peak_dbfs");
    event.peak_dbfs ? number(*event.peak_dbfs) : null();
    key("devices");
    if (facts != nullptr && !facts->track_devices.empty()) {
        line += '[';
        for (size_t t = 0; t < facts->track_devices.size(); ++t) {
            if (t > 0) line += ',';
            line += '[';
            for (size_t d = 0; d < facts->track_devices[t].size(); ++d) {
                if (d > 0) line += ',';
                text(sound_device_name(facts->track_devices[t][d]));
            }
            line += ']';
        }
        line += ']';
    } else {
        null();
    }
    line += '}';
    report.notes.clear();
    write_line(report, line);
}

}  // namespace

void json_input(json_report& report, const std::string& input) {
    report.input = input;
    report.input_json = path_value(input).dump();
    ++report.inputs;
    report.input_songs = 0;
    report.input_skipped = 0;
    report.input_open = true;
}

namespace {

void write_input_record(json_report& report, const std::string& path, const char* status,
                        const std::string& reason, json songs, json skipped, json bytes,
                        json seconds) {
    write_line(report, {{"type", "input"},
                        {"input", path_value(path)},
                        {"status", status},
                        {"reason", reason.empty() ? json(nullptr) : json(reason)},
                        {"songs", std::move(songs)},
                        {"skipped_signatures", std::move(skipped)},
                        {"bytes", std::move(bytes)},
                        {"seconds", std::move(seconds)}});
}

}  // namespace

void json_input_scanned(json_report& report, uint64_t bytes, double seconds) {
    if (!report.input_open) return;
    report.input_open = false;
    write_input_record(report, report.input, "scanned", "", report.input_songs,
                       report.input_skipped, bytes, seconds);
}

void json_input_failed(json_report& report, const std::string& reason) {
    if (!report.input_open) return;
    report.input_open = false;
    write_input_record(report, report.input, "failed", reason, report.input_songs,
                       report.input_skipped, nullptr, nullptr);
}

void json_passed_over(json_report& report, const std::string& path, bool failed,
                      const std::string& reason) {
    if (failed) {
        report.input = path;
        report.input_json = path_value(path).dump();
        ++report.inputs;
        json_error(report, path, "quorvel: " + path + ": " + reason);
    }
    write_input_record(report, path, failed ? "failed" : "skipped", reason, nullptr, nullptr,
                       nullptr, nullptr);
}

void json_observe(json_report& report, const scan_event& event) {
    switch (event.kind) {
        case scan_event_kind::song_note:
            report.notes.push_back(event.note);
            return;
        case scan_event_kind::song_skipped:
            ++report.songs;
            ++report.skipped;
            ++report.input_skipped;
            write_song(report, event, "skipped");
            return;
        case scan_event_kind::song_accepted:
            if (!report.list_only) return;  // told when written
            ++report.songs;
            ++report.listed;
            ++report.input_songs;
            write_song(report, event, "listed");
            return;
        case scan_event_kind::song_written:
            ++report.songs;
            ++report.input_songs;
            switch (outcome_of(event)) {
                case song_outcome::written:
                    ++report.written;
                    write_song(report, event, "written");
                    return;
                case song_outcome::kept:
                    ++report.kept;
                    write_song(report, event, "kept");
                    return;
                case song_outcome::duplicate:
                    ++report.duplicates;
                    write_song(report, event, "duplicate");
                    return;
            }
            return;
    }
}

void json_error(json_report& report, const std::string& subject, const std::string& message) {
    ++report.errors;
    write_line(report, {{"type", "error"},
                        {"input", path_value(report.input)},
                        {"subject", path_value(subject)},
                        {"message", message}});
}

void json_summary(json_report& report, int exit_status) {
    write_line(report, {{"type", "summary"},
                        {"inputs", report.inputs},
                        {"songs", report.songs},
                        {"written", report.written},
                        {"listed", report.listed},
                        {"kept", report.kept},
                        {"duplicates", report.duplicates},
                        {"skipped", report.skipped},
                        {"errors", report.errors},
                        {"exit_status", exit_status}});
}
