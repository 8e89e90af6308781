#include "report/report_json.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "console/messages.h"
#include "naming/utf8.h"

// Keys in the order written, "type" first, for people reading the lines too.
using json = nlohmann::ordered_json;

namespace {

struct json_state {
    scan_settings settings;
    std::string input;
    std::vector<std::string> notes;  // of the song being reported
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
} state;

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

json path_value(const std::string& path) {
    if (is_valid_utf8(path)) return path;
    return json{{"bytes", base64(path)}};
}

// Texts that are not the tool's own (a note or message naming a file) may hold bytes that are
// not UTF-8: those show as U+FFFD, and the line stays valid JSON.
void write_line(const json& record) {
    const std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    flush_stdout_or_fail();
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

void write_song(const scan_event& event, const char* status) {
    json record = {
        {"type", "song"},
        {"input", path_value(state.input)},
        {"number", event.song_number},
        {"offset", event.offset},
        {"length", nullptr},
        {"status", status},
        {"reason", nullptr},
        {"tracks", event.tracks},
        {"files", json::array()},
        {"variant", nullptr},
        {"ticks_per_second", nullptr},
        {"branch_data_bytes", nullptr},
        {"duration_seconds", nullptr},
        {"sha256", nullptr},
        {"same_as", nullptr},
        {"notes", json::array()},
        {"entry", nullptr},
        {"instrument_banks", nullptr},
        // The loop (an HMI song's own, or the one --render played), the file an HMI song was
        // made from, the length of the audio, and each HMP track's sound cards.
        {"loop_start_seconds", nullptr},
        {"loop_end_seconds", nullptr},
        {"source_name", nullptr},
        {"rendered_seconds", nullptr},
        {"devices", nullptr},
    };
    // HMI songs say their format where HMP songs say their header's layout.
    if (event.format == song_format::hmi) record["variant"] = "hmi";
    if (event.kind != scan_event_kind::song_skipped || event.reason == skip_reason::too_short) {
        record["length"] = event.length;
    }
    if (event.kind == scan_event_kind::song_skipped) record["reason"] = reason_key(event.reason);
    for (const std::string& file : event.files) record["files"].push_back(path_value(file));
    if (event.facts) {
        record["variant"] = event.facts->variant;
        if (event.facts->ticks_per_second)
            record["ticks_per_second"] = *event.facts->ticks_per_second;
        if (event.facts->duration_seconds)
            record["duration_seconds"] = *event.facts->duration_seconds;
        if (event.facts->loop_start_seconds)
            record["loop_start_seconds"] = *event.facts->loop_start_seconds;
        if (event.facts->loop_end_seconds)
            record["loop_end_seconds"] = *event.facts->loop_end_seconds;
        if (event.facts->source_name) record["source_name"] = *event.facts->source_name;
    }
    if (event.branch_data_bytes) record["branch_data_bytes"] = *event.branch_data_bytes;
    if (!event.sha256.empty()) record["sha256"] = event.sha256;
    if (!event.duplicate_of.empty()) record["same_as"] = path_value(event.duplicate_of);
    for (const std::string& note : state.notes) record["notes"].push_back(note);
    if (event.entry) {
        const entry_facts& entry = *event.entry;
        record["entry"] = {{"container", entry.container},
                           {"name", entry.has_name ? path_value(entry.name) : json(nullptr)},
                           {"index", entry.index},
                           {"size", entry.size}};
        if (!entry.melodic_bank.empty()) {
            record["instrument_banks"] = {path_value(entry.melodic_bank),
                                          path_value(entry.drum_bank)};
        }
    }
    if (event.loop_start_seconds && record["loop_start_seconds"].is_null()) {
        record["loop_start_seconds"] = *event.loop_start_seconds;
    }
    if (event.loop_end_seconds && record["loop_end_seconds"].is_null()) {
        record["loop_end_seconds"] = *event.loop_end_seconds;
    }
    if (event.rendered_seconds) record["rendered_seconds"] = *event.rendered_seconds;
    if (event.facts && !event.facts->track_devices.empty()) {
        record["devices"] = event.facts->track_devices;
    }
    state.notes.clear();
    write_line(record);
}

}  // namespace

std::string json_path(const std::string& path) {
    return path_value(path).dump();
}

void json_start(const scan_settings& settings) {
    state = json_state{};
    state.settings = settings;
}

void json_input(const std::string& input) {
    state.input = input;
    ++state.inputs;
    state.input_songs = 0;
    state.input_skipped = 0;
    state.input_open = true;
}

namespace {

void write_input_record(const std::string& path, const char* status, const std::string& reason,
                        json songs, json skipped, json bytes, json seconds) {
    write_line({{"type", "input"},
                {"input", path_value(path)},
                {"status", status},
                {"reason", reason.empty() ? json(nullptr) : json(reason)},
                {"songs", std::move(songs)},
                {"skipped_signatures", std::move(skipped)},
                {"bytes", std::move(bytes)},
                {"seconds", std::move(seconds)}});
}

}  // namespace

void json_input_scanned(uint64_t bytes, double seconds) {
    if (!state.input_open) return;
    state.input_open = false;
    write_input_record(state.input, "scanned", "", state.input_songs, state.input_skipped, bytes,
                       seconds);
}

void json_input_failed(const std::string& reason) {
    if (!state.input_open) return;
    state.input_open = false;
    write_input_record(state.input, "failed", reason, state.input_songs, state.input_skipped,
                       nullptr, nullptr);
}

void json_passed_over(const std::string& path, bool failed, const std::string& reason) {
    if (failed) {
        state.input = path;
        ++state.inputs;
        json_error(path, "quorvel: " + path + ": " + reason);
    }
    write_input_record(path, failed ? "failed" : "skipped", reason, nullptr, nullptr, nullptr,
                       nullptr);
}

void json_observe(const scan_event& event) {
    switch (event.kind) {
        case scan_event_kind::song_note:
            state.notes.push_back(event.note);
            return;
        case scan_event_kind::song_skipped:
            ++state.songs;
            ++state.skipped;
            ++state.input_skipped;
            write_song(event, "skipped");
            return;
        case scan_event_kind::song_accepted:
            if (!state.settings.list_only) return;  // told when written
            ++state.songs;
            ++state.listed;
            ++state.input_songs;
            write_song(event, "listed");
            return;
        case scan_event_kind::song_written: {
            // Kept: --no-clobber left an existing file at the song's name.
            const bool kept = std::find(event.files_kept.begin(), event.files_kept.end(),
                                        event.name) != event.files_kept.end();
            const bool duplicate = !event.duplicate_of.empty();
            ++state.songs;
            ++state.input_songs;
            ++(duplicate ? state.duplicates : kept ? state.kept : state.written);
            write_song(event, duplicate ? "duplicate" : kept ? "kept" : "written");
            return;
        }
    }
}

void json_error(const std::string& subject, const std::string& message) {
    ++state.errors;
    write_line({{"type", "error"},
                {"input", path_value(state.input)},
                {"subject", path_value(subject)},
                {"message", message}});
}

void json_summary(int exit_status) {
    write_line({{"type", "summary"},
                {"inputs", state.inputs},
                {"songs", state.songs},
                {"written", state.written},
                {"listed", state.listed},
                {"kept", state.kept},
                {"duplicates", state.duplicates},
                {"skipped", state.skipped},
                {"errors", state.errors},
                {"exit_status", exit_status}});
}
