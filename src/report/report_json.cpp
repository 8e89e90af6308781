/*
 * Turns the events of a scan into JSON lines on standard output, keeping running totals for the
 * closing summary. All functions share one file-level state, so json_start comes first and
 * json_input precedes the events of its input. Notes are held back until the event that completes
 * their song, which then writes them in its record and clears them. Song records are appended as
 * text, while the rarer input, error and summary records are built as json objects; both end in
 * write_line.
 */
#include "report/report_json.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "console/messages.h"
#include "console/utf8.h"
#include "formats/hmp/sound_devices.h"
#include "report/json_text.h"

// Keys in the order written, "type" first, for people reading the lines too.
using json = nlohmann::ordered_json;

namespace {

struct json_state {
    scan_settings settings;
    // Stays set after the input's record is written, so a later error is still reported under this
    // input until another one replaces it.
    std::string input;
    std::string input_json;          // `input` as a JSON value
    std::vector<std::string> notes;  // of the song being reported
    uint64_t inputs = 0;
    uint64_t songs = 0;
    // A reported song adds one to `songs` and one to exactly one of written, listed, kept,
    // duplicates and skipped, so those five sum to `songs`.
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

json path_value(const std::string& path) {
    if (is_valid_utf8(path)) return path;
    return json{{"bytes", base64_text(path)}};
}

// Texts that are not the tool's own (a note or message naming a file) may hold bytes that are
// not UTF-8: those show as U+FFFD, and the line stays valid JSON.
void write_line(const std::string& line) {
    // The length is passed explicitly, so the write does not depend on a terminating zero.
    // Flushing after each record lets a reader of a pipe see it at once, and brings an output
    // failure to light at the record where it happens.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    flush_stdout_or_fail();
}

void write_line(const json& record) {
    // An indent of -1 keeps the record on one line. The replace handler is needed because dump's
    // default is to throw on invalid UTF-8.
    write_line(record.dump(-1, ' ', false, json::error_handler_t::replace));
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

// The record's keys, in this order, with null for what is not known or does not apply.
void write_song(const scan_event& event, const char* status) {
    std::string line;
    line.reserve(1024);
    // The first key finds the line empty and opens the object; later ones put a comma first.
    // Nothing may therefore be appended before the first key, and each key must be followed by
    // exactly one value. Names go in unescaped, so they have to be plain literals.
    const auto key = [&line](const char* name) {
        line += line.empty() ? "{\"" : ",\"";
        line += name;
        line += "\":";
    };
    const auto null = [&line] { line += "null"; };
    const auto text = [&line](std::string_view value) { append_json_string(line, value); };
    const auto number = [&line](auto value) { append_json_number(line, value); };
    // The song's own facts win over the event's value. The test is whether a value is present, not
    // whether it is nonzero, so a loop starting at 0.0 seconds is written as a number and not as
    // null.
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
    // Already serialized by json_input or json_passed_over, so it is spliced in raw; passing it to
    // text() would quote it a second time.
    line += state.input_json;
    key("number");
    // Here and below, the braces pick one overload of append_json_number: a plain int would be
    // ambiguous between the three. They also refuse a narrowing conversion at compile time.
    number(int64_t{event.song_number});
    key("offset");
    number(uint64_t{event.offset});
    key("length");
    // A skipped signature has its length reported only when the reason is too_short; for the other
    // reasons the field is null. Songs that were not skipped always show it.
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
    // Both branches are calls returning void, so the conditional serves as a statement that
    // appends exactly one value. The same form is used for the optional fields below.
    reason != nullptr ? text(reason) : null();
    key("tracks");
    number(int64_t{event.tracks});
    key("files");
    line += '[';
    for (size_t i = 0; i < event.files.size(); ++i) {
        if (i > 0) line += ',';
        append_json_path(line, event.files[i]);
    }
    line += ']';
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
    for (size_t i = 0; i < state.notes.size(); ++i) {
        if (i > 0) line += ',';
        text(state.notes[i]);
    }
    line += ']';
    key("entry");
    if (event.entry) {
        const entry_facts& entry = *event.entry;
        line += "{\"container\":";
        text(entry.container);
        line += ",\"name\":";
        // The flag decides, not the text: an entry whose name is present but empty gives "", one
        // without a name gives null.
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
    // The melodic bank alone decides whether the pair is written. When it is set, the drum bank
    // follows even if empty, so the array always has two elements.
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
    key("devices");
    // The outer array keeps one element for each track, in track order, and a track without
    // devices gives an empty array. Two tracks of which only the second names a device look like
    // [[],["..."]], so positions still match track numbers.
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
    // Cleared here, once they are in the line, so that they do not carry over into the next song's
    // record.
    state.notes.clear();
    write_line(line);
}

}  // namespace

std::string json_path(const std::string& path) {
    // The strict form of dump is enough: path_value yields either a valid UTF-8 string or base64,
    // which is ASCII, so it cannot throw over encoding.
    return path_value(path).dump();
}

void json_start(const scan_settings& settings) {
    // Resets every counter along with leftover notes and the open input, so a second run in the
    // same process starts from zero.
    state = json_state{};
    state.settings = settings;
}

void json_input(const std::string& input) {
    state.input = input;
    state.input_json = path_value(input).dump();
    ++state.inputs;
    // Only the counts of the current input restart; the totals for the run carry on across inputs.
    state.input_songs = 0;
    state.input_skipped = 0;
    state.input_open = true;
}

namespace {

// The counts and measures are taken as json values so that a caller can pass nullptr where one
// does not apply, which is written as null. An empty reason becomes null as well.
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
    // Closing the input before writing makes a later call to json_input_scanned or
    // json_input_failed return early, whichever of the two came first.
    state.input_open = false;
    write_input_record(state.input, "scanned", "", state.input_songs, state.input_skipped, bytes,
                       seconds);
}

void json_input_failed(const std::string& reason) {
    if (!state.input_open) return;
    state.input_open = false;
    // The counts are still given, since songs may have been reported before the failure; the bytes
    // and the time are null.
    write_input_record(state.input, "failed", reason, state.input_songs, state.input_skipped,
                       nullptr, nullptr);
}

void json_passed_over(const std::string& path, bool failed, const std::string& reason) {
    if (failed) {
        // json_error takes its "input" field from the state, so the state has to name this path
        // before the call. A path that was merely skipped leaves the state alone and is not
        // counted in `inputs`.
        state.input = path;
        state.input_json = path_value(path).dump();
        ++state.inputs;
        json_error(path, "quorvel: " + path + ": " + reason);
    }
    write_input_record(path, failed ? "failed" : "skipped", reason, nullptr, nullptr, nullptr,
                       nullptr);
}

void json_observe(const scan_event& event) {
    switch (event.kind) {
        case scan_event_kind::song_note:
            // Notes arrive ahead of the event that finishes their song, so they are only collected
            // here.
            state.notes.push_back(event.note);
            return;
        case scan_event_kind::song_skipped:
            // A skipped signature counts in the run's `songs` total but not in input_songs, so the
            // summary's "songs" can exceed the sum of "songs" over the input records.
            ++state.songs;
            ++state.skipped;
            ++state.input_skipped;
            write_song(event, "skipped");
            return;
        case scan_event_kind::song_accepted:
            // Without list_only the song is neither counted nor written yet, and its notes stay in
            // place for the song_written event. Counting it here as well would count it twice.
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
            // Being a duplicate takes precedence over being kept: a song with duplicate_of set
            // whose name is also in files_kept raises only `duplicates`. The status below follows
            // the same order, so the totals agree with the records.
            ++(duplicate ? state.duplicates : kept ? state.kept : state.written);
            write_song(event, duplicate ? "duplicate" : kept ? "kept" : "written");
            return;
        }
    }
}

void json_error(const std::string& subject, const std::string& message) {
    // Counted before writing, so the summary's "errors" equals the number of error records,
    // including those made through json_passed_over.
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
