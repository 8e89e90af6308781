#include "report/report_json.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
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
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new reason here. A reason without a key ends as nullptr, which write_song turns into null.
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

// The record's keys are written in this order, with null for what is not known or does not
// apply. Each part below appends its keys, each with the ',' before it.

void append_key(std::string& line, const char* name) {
    line += ",\"";
    line += name;
    line += "\":";
}

void append_text_or_null(std::string& line, bool known, std::string_view value) {
    known ? append_json_string(line, value) : void(line += "null");
}

template <typename Number>
void append_number_or_null(std::string& line, const std::optional<Number>& value) {
    value ? append_json_number(line, *value) : void(line += "null");
}

// What the song's bytes say: its header, its branch data, its length in time and its digest.
void append_fact_keys(std::string& line, const scan_event& event) {
    const song_facts* facts = event.facts ? &*event.facts : nullptr;
    // HMI songs say their format where HMP songs say their header's layout.
    append_key(line, "variant");
    if (facts != nullptr) {
        append_json_string(line, facts->variant);
    } else {
        append_text_or_null(line, event.format == song_format::hmi, "hmi");
    }
    append_key(line, "ticks_per_second");
    if (facts != nullptr && facts->ticks_per_second) {
        append_json_number(line, uint64_t{*facts->ticks_per_second});
    } else {
        line += "null";
    }
    append_key(line, "branch_data_bytes");
    append_number_or_null(line, event.branch_data_bytes);
    append_key(line, "duration_seconds");
    append_number_or_null(line, facts != nullptr ? facts->duration_seconds : std::nullopt);
    append_key(line, "sha256");
    append_text_or_null(line, !event.sha256.empty(), event.sha256);
}

// Where the input's directory lists the song, and the instrument banks it names.
void append_entry_keys(std::string& line, const scan_event& event) {
    append_key(line, "entry");
    if (event.entry) {
        const entry_facts& entry = *event.entry;
        line += "{\"container\":";
        append_json_string(line, entry.container);
        line += ",\"name\":";
        entry.has_name ? append_json_path(line, entry.name) : void(line += "null");
        line += ",\"index\":";
        append_json_number(line, uint64_t{entry.index});
        line += ",\"size\":";
        append_json_number(line, uint64_t{entry.size});
        line += '}';
    } else {
        line += "null";
    }
    append_key(line, "instrument_banks");
    if (event.entry && !event.entry->melodic_bank.empty()) {
        line += '[';
        append_json_path(line, event.entry->melodic_bank);
        line += ',';
        append_json_path(line, event.entry->drum_bank);
        line += ']';
    } else {
        line += "null";
    }
}

// Each HMP track's sound cards.
void append_device_keys(std::string& line, const scan_event& event) {
    append_key(line, "devices");
    if (!event.facts || event.facts->track_devices.tracks == 0) {
        line += "null";
        return;
    }
    const device_lists& devices = event.facts->track_devices;
    line += '[';
    for (uint32_t t = 0; t < devices.tracks; ++t) {
        if (t > 0) line += ',';
        line += '[';
        for (size_t d = device_begin(devices, t); d < devices.end[t]; ++d) {
            if (d > device_begin(devices, t)) line += ',';
            line += '"';  // a card's name needs no escaping
            append_sound_device_name(line, devices.ids[d]);
            line += '"';
        }
        line += ']';
    }
    line += ']';
}

// The loop (an HMI song's own, or the one --render played), the file an HMI song was made
// from, the length of the audio, and with --pack the loop the file's tags hold, in samples at
// the file's rate: what rendering adds, known only once the song's files are done.
void append_render_keys(std::string& line, const scan_event& event) {
    const song_facts* facts = event.facts ? &*event.facts : nullptr;
    append_key(line, "loop_start_seconds");
    append_number_or_null(line, facts != nullptr && facts->loop_start_seconds
                                    ? facts->loop_start_seconds
                                    : event.loop_start_seconds);
    append_key(line, "loop_end_seconds");
    append_number_or_null(line, facts != nullptr && facts->loop_end_seconds
                                    ? facts->loop_end_seconds
                                    : event.loop_end_seconds);
    append_key(line, "source_name");
    const bool named = facts != nullptr && facts->source_name;
    append_text_or_null(line, named, named ? std::string_view(*facts->source_name) : "");
    append_key(line, "rendered_seconds");
    append_number_or_null(line, event.rendered_seconds);
    append_key(line, "loop_start_sample");
    append_number_or_null(line, event.loop_start_sample);
    append_key(line, "loop_length_samples");
    append_number_or_null(line, event.loop_length_samples);
    // With the FM synth, the instrument banks the audio played with.
    append_key(line, "melodic_bank");
    event.rendered_melodic_bank.empty() ? void(line += "null")
                                        : append_json_path(line, event.rendered_melodic_bank);
    append_key(line, "drum_bank");
    event.rendered_drum_bank.empty() ? void(line += "null")
                                     : append_json_path(line, event.rendered_drum_bank);
    // With --render, the loop the audio played, the gain applied (dB) and its peak (dBFS).
    append_key(line, "rendered_loop");
    append_text_or_null(line, event.rendered_loop.has_value(),
                        event.rendered_loop ? std::string_view(*event.rendered_loop) : "");
    append_key(line, "gain_db");
    append_number_or_null(line, event.gain_db);
    append_key(line, "peak_dbfs");
    append_number_or_null(line, event.peak_dbfs);
}

void build_record_keys(const scan_event& event, song_record_keys& keys) {
    keys.text.clear();
    append_fact_keys(keys.text, event);
    keys.entry_at = keys.text.size();
    append_entry_keys(keys.text, event);
    keys.devices_at = keys.text.size();
    append_device_keys(keys.text, event);
}

// The song's record. The keys its turn decides (the input, the status, the files, the
// duplicate, the notes) and those rendering adds are written here; the others come from
// `event.record_keys`, built ahead where the song was prepared, else are built here too.
void write_song(json_report& report, const scan_event& event, const char* status) {
    song_record_keys built;
    const song_record_keys* keys = &event.record_keys;
    if (keys->text.empty()) {
        build_record_keys(event, built);
        keys = &built;
    }
    std::string& line = report.line;
    line.clear();
    line += "{\"type\":\"song\"";
    append_key(line, "input");
    line += report.input_json;
    append_key(line, "number");
    append_json_number(line, int64_t{event.song_number});
    append_key(line, "offset");
    append_json_number(line, uint64_t{event.offset});
    append_key(line, "length");
    if (event.kind != scan_event_kind::song_skipped || event.reason == skip_reason::too_short) {
        append_json_number(line, uint64_t{event.length});
    } else {
        line += "null";
    }
    append_key(line, "status");
    append_json_string(line, status);
    append_key(line, "reason");
    const char* reason =
        event.kind == scan_event_kind::song_skipped ? reason_key(event.reason) : nullptr;
    append_text_or_null(line, reason != nullptr, reason != nullptr ? reason : "");
    append_key(line, "tracks");
    append_json_number(line, int64_t{event.tracks});
    append_key(line, "files");
    append_paths(line, event.files);
    append_key(line, "files_kept");
    append_paths(line, event.files_kept);
    const std::string_view ahead = keys->text;
    line += ahead.substr(0, keys->entry_at);
    append_key(line, "same_as");
    !event.duplicate_of.empty() ? append_json_path(line, event.duplicate_of) : void(line += "null");
    append_key(line, "notes");
    line += '[';
    for (size_t i = 0; i < report.notes.size(); ++i) {
        if (i > 0) line += ',';
        append_json_string(line, report.notes[i]);
    }
    line += ']';
    line += ahead.substr(keys->entry_at, keys->devices_at - keys->entry_at);
    append_render_keys(line, event);
    line += ahead.substr(keys->devices_at);
    line += '}';
    report.notes.clear();
    write_line(report, line);
}

}  // namespace

void json_song_keys(scan_event& event) {
    build_record_keys(event, event.record_keys);
}

void json_input(json_report& report, const std::string& input) {
    report.input = input;
    report.input_json = path_value(input).dump();
    ++report.inputs;
    report.input_songs = 0;
    report.input_skipped = 0;
    report.input_open = true;
}

namespace {

// An input's record, written straight into its line as the song records are: a run over
// thousands of files writes as many.
void write_input_record(json_report& report, const std::string& path, const char* status,
                        const std::string& reason, const std::optional<uint64_t>& songs,
                        const std::optional<uint64_t>& skipped,
                        const std::optional<uint64_t>& bytes,
                        const std::optional<double>& seconds) {
    std::string& line = report.line;
    line.clear();
    line += "{\"type\":\"input\"";
    append_key(line, "input");
    append_json_path(line, path);
    append_key(line, "status");
    append_json_string(line, status);
    append_key(line, "reason");
    append_text_or_null(line, !reason.empty(), reason);
    append_key(line, "songs");
    append_number_or_null(line, songs);
    append_key(line, "skipped_signatures");
    append_number_or_null(line, skipped);
    append_key(line, "bytes");
    append_number_or_null(line, bytes);
    append_key(line, "seconds");
    append_number_or_null(line, seconds);
    line += '}';
    write_line(report, line);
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
                       report.input_skipped, std::nullopt, std::nullopt);
}

void json_passed_over(json_report& report, const std::string& path, bool failed,
                      const std::string& reason) {
    if (failed) {
        report.input = path;
        report.input_json = path_value(path).dump();
        ++report.inputs;
        json_error(report, path, "quorvel: " + path + ": " + reason);
    }
    write_input_record(report, path, failed ? "failed" : "skipped", reason, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt);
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
