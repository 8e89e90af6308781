#include "actions/song_actions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "actions/output_folder.h"
#include "actions/render.h"
#include "actions/sha256.h"
#include "directories/archive_directory.h"
#include "formats/hmi/hmi_convert.h"
#include "formats/hmi/hmi_facts.h"
#include "formats/hmp/hmp_header.h"
#include "formats/hmp/midi_convert.h"
#include "formats/hmp/song_facts.h"
#include "formats/hmp/sound_devices.h"
#include "formats/hmp/whole_song.h"
#include "naming/entry_names.h"
#include "platform/platform.h"

namespace {

// The song's first bytes, at most max_midi_song of them, for --midi and the facts of --json;
// empty when there is not enough memory (the files are written without them).
bool read_copy(const song_source& source, const scan_event& song, std::vector<uint8_t>& copy,
               scan_failure& failure) {
    const uint64_t length = song.length < max_midi_song ? song.length : max_midi_song;
    try {
        copy.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        copy.clear();
        return true;
    }
    return read_song_bytes(source, song.offset, copy.data(), copy.size(), failure);
}

// The branch data of a song the parallel scan accepted for --json alone, measured as the scan
// would have measured it: from the file, never past its length when scanned. False when the
// file could not be read; `failure` then tells why.
bool measure_branch_data_here(const song_source& source, const std::vector<uint8_t>& copy,
                              scan_event& song, scan_failure& failure) {
    const uint64_t start = song.offset;
    bool unreadable = false;
    const byte_reader read = [&](uint64_t offset, uint8_t* destination, size_t n) {
        if (offset > source.size - start || n > source.size - start - offset) return false;
        if (offset <= copy.size() && n <= copy.size() - offset) {
            std::memcpy(destination, copy.data() + offset, n);
            return true;
        }
        if (read_song_bytes(source, start + offset, destination, n, failure)) return true;
        unreadable = true;
        return false;
    };
    uint64_t whole_length = 0;
    std::string why;
    if (measure_whole_song(read, song.length, static_cast<uint16_t>(song.tracks), whole_length,
                           why)) {
        song.branch_data_bytes = whole_length - song.length;
    }
    song.branch_data_unmeasured = false;
    return !unreadable;
}

std::string digest_of(const uint8_t* data, size_t n) {
    sha256_state hash;
    sha256_begin(hash);
    sha256_add(hash, data, n);
    return sha256_finish(hash);
}

// The digest of a song larger than its copy, read through `buffer`.
bool digest_by_reading(const song_source& source, const scan_event& song, uint8_t* buffer,
                       std::string& digest, scan_failure& failure) {
    sha256_state hash;
    sha256_begin(hash);
    for (uint64_t done = 0; done < song.length;) {
        const uint64_t left = song.length - done;
        const size_t n = left < copy_buffer_size ? static_cast<size_t>(left) : copy_buffer_size;
        if (!read_song_bytes(source, song.offset + done, buffer, n, failure)) return false;
        sha256_add(hash, buffer, n);
        done += n;
    }
    digest = sha256_finish(hash);
    return true;
}

// The failure of an output that `create_output` did not open, with errno's value then.
scan_failure opening_failure(output_status status, int error_number, const std::string& name) {
    switch (status) {
        case output_status::is_input:
        case output_status::other_input:  // told by the song actions; never written over
            return {scan_failure_kind::is_input, name, 0};
        case output_status::not_a_file:
            return {scan_failure_kind::not_a_file, name, 0};
        case output_status::read_only:
            return {scan_failure_kind::read_only, name, 0};
        case output_status::created:
        case output_status::cannot_create:
        case output_status::exists:
            break;
    }
    return {scan_failure_kind::cannot_create, name, error_number};
}

enum class opened { created, kept, refused, failed };

opened open_output(const input_songs& songs, const song_source& source, const std::string& name,
                   output_folder_state folder, output_file& out, song_work& work) {
    const scan_settings& settings = *songs.settings;
    const existing_name existing =
        settings.no_clobber ? existing_name::keep : existing_name::replace;
    // Another file the run reads at the name is refused, the song not written; the input being
    // scanned is create_output's own case, which ends the run.
    const input_entry* held = nullptr;
    file_test other_input;
    if (songs.run_inputs != nullptr) {
        other_input = [&songs, &held](const file_identity& identity) {
            held = input_of_run(*songs.run_inputs, identity);
            return held != nullptr;
        };
    }
    const output_status status =
        create_output(out, name, source.identity, existing, other_input, folder);
    if (status == output_status::created) return opened::created;
    if (status == output_status::exists) return opened::kept;
    if (status == output_status::other_input) {
        work.notes.push_back("not written: it is the input " + held->path + " of this run");
        return opened::refused;
    }
    work.failure = opening_failure(status, errno, name);
    return opened::failed;
}

// Closes a written output, keeping it for its turn, and records it.
bool keep_finished(std::unique_ptr<output_file> out, song_work& work) {
    if (!finish_output(*out)) {
        work.failure = {scan_failure_kind::write_error, out->name, errno};
        return false;
    }
    work.written.files.push_back(out->name);
    if (out->replaces) work.written.files_replaced.push_back(out->name);
    work.outputs.push_back(std::move(out));
    return true;
}

void write_hmp(const input_songs& songs, const song_source& source,
               const std::vector<uint8_t>& copy, uint8_t* buffer, output_folder_state folder,
               song_work& work) {
    const scan_event& song = work.written;
    auto out = std::make_unique<output_file>();
    switch (open_output(songs, source, song.name, folder, *out, work)) {
        case opened::failed:
        case opened::refused:
            return;
        case opened::kept:
            work.written.files_kept.push_back(song.name);
            return;
        case opened::created:
            break;
    }
    bool copied = false;
    if (copy.size() == song.length) {  // the bytes are in hand already
        copied = write_output(*out, copy.data(), copy.size());
        if (!copied) work.failure = {scan_failure_kind::write_error, out->name, errno};
    } else {
        copied =
            copy_song_bytes(source, *out, song.offset, song.length, buffer, nullptr, work.failure);
    }
    if (!copied) {
        discard_output(*out);
        return;
    }
    keep_finished(std::move(out), work);
}

// The declared track count, as the header holds it, for the device table.
uint32_t declared_tracks(const std::vector<uint8_t>& copy) {
    return copy.size() >= track_count_field + 4 ? hmp_u32(copy.data() + track_count_field) : 0;
}

// The song as a Standard MIDI File, for --midi and --render, with only the tracks of
// --device's card; `midi.why` says why not.
midi_conversion convert_song(const std::vector<uint8_t>& copy, uint64_t length, song_format format,
                             const std::optional<uint32_t>& device) {
    midi_conversion midi;
    if (length > max_midi_song) {
        midi.why = "the song is larger than 64 MiB";
    } else if (copy.size() != length) {
        midi.why = "not enough memory to hold the song";
    } else if (format == song_format::hmi) {
        // An HMI song names no sound cards: every track plays.
        midi = convert_hmi_to_midi(copy.data(), copy.size());
    } else {
        uint32_t kept = all_tracks;
        if (device) {
            const auto devices = track_devices(copy.data(), copy.size(), declared_tracks(copy));
            if (!devices.empty()) kept = tracks_of_device(devices, *device);
        }
        midi = convert_hmp_to_midi(copy.data(), copy.size(), kept);
    }
    return midi;
}

// Writes `bytes` as the output `name` beside the song. False when nothing was written (kept,
// refused, or failed: `work` says which).
bool write_beside(const input_songs& songs, const song_source& source, const std::string& name,
                  const std::vector<uint8_t>& bytes, output_folder_state folder, song_work& work) {
    auto out = std::make_unique<output_file>();
    switch (open_output(songs, source, name, folder, *out, work)) {
        case opened::failed:
        case opened::refused:
            return false;
        case opened::kept:
            work.written.files_kept.push_back(name);
            return false;
        case opened::created:
            break;
    }
    if (!write_output(*out, bytes.data(), bytes.size())) {
        work.failure = {scan_failure_kind::write_error, name, errno};
        discard_output(*out);
        return false;
    }
    return keep_finished(std::move(out), work);
}

void write_midi(const input_songs& songs, const song_source& source, const midi_conversion& midi,
                output_folder_state folder, song_work& work) {
    if (midi.smf.empty()) {
        work.notes.push_back("not converted to MIDI: " + midi.why);
        return;
    }
    const std::string name = work.written.midi_name;
    if (write_beside(songs, source, name, midi.smf, folder, work) && !midi.note.empty()) {
        work.notes.push_back(midi.note);
    }
}

void write_render(const input_songs& songs, const song_source& source, const midi_conversion& midi,
                  output_folder_state folder, song_work& work) {
    if (midi.smf.empty()) {
        work.notes.push_back("not rendered: " + midi.why);
        return;
    }
    const render_settings& settings = songs.settings->render;
    // Named like the .mid (an archive's entry name, or the song's number).
    const std::string name = sibling_name(work.written.midi_name, audio_extension(settings.format));
    const rendered_song audio = render_song(midi.smf, settings);
    work.written.loop_start_seconds = audio.loop_start_seconds;
    work.written.loop_end_seconds = audio.loop_end_seconds;
    if (audio.file.empty()) {
        work.notes.push_back("not rendered: " + audio.why);
        return;
    }
    work.written.rendered_seconds = audio.rendered_seconds;
    if (write_beside(songs, source, name, audio.file, folder, work) && !audio.note.empty()) {
        work.notes.push_back(audio.note);
    }
}

scan_event note_event(const scan_event& song, const std::string& text) {
    scan_event note = song;
    note.kind = scan_event_kind::song_note;
    note.note = text;
    return note;
}

}  // namespace

void name_song(const input_songs& songs, scan_event& event) {
    event.name = song_name(songs.namer, event.song_number, event.offset, event.format);
    event.midi_name = midi_name(songs.namer, event.song_number, event.offset, event.format);
    const named_entry* named = song_entry(songs.namer, event.offset);
    if (named == nullptr) return;
    entry_facts facts;
    facts.container = container_name(songs.namer.entries->kind);
    facts.has_name = songs.namer.entries->kind == container_kind::hog;
    facts.name = named->entry.name;
    facts.index = named->entry.index;
    facts.size = named->entry.size;
    facts.melodic_bank = named->entry.melodic_bank;
    facts.drum_bank = named->entry.drum_bank;
    event.entry = std::move(facts);
}

namespace {

void prepare_named_song(const input_songs& songs, const song_source& source, scan_event& accepted,
                        const std::string& note, song_work& work) {
    const scan_settings& settings = *songs.settings;
    if (!note.empty()) work.before.push_back(note_event(accepted, note));
    uint8_t* buffer = copy_buffer_of_thread();
    if (buffer == nullptr && songs.memory_failure_throws) throw std::bad_alloc();
    if (buffer == nullptr) {
        work.failure = {scan_failure_kind::no_memory, accepted.name, ENOMEM};
        work.failed_before_report = true;
        return;
    }

    // --dedupe knows a song by its digest, as a collector would.
    const bool digest = settings.song_facts || (settings.dedupe && !settings.list_only);
    std::vector<uint8_t> copy;
    const bool renders = settings.render.format != audio_format::none;
    if (digest || ((settings.midi || renders) && !settings.list_only)) {
        if (!read_copy(source, accepted, copy, work.failure)) {
            work.before.push_back(accepted);
            return;
        }
        if (copy.empty() && accepted.length > 0 && songs.memory_failure_throws) {
            throw std::bad_alloc();
        }
    }
    // As the scan would have, a file that cannot be read ends the run before the song is told.
    if (accepted.branch_data_unmeasured &&
        !measure_branch_data_here(source, copy, accepted, work.failure)) {
        work.failed_before_report = true;
        return;
    }
    if (settings.song_facts) {
        if (accepted.format == song_format::hmi) {
            accepted.facts = describe_hmi_song(copy.data(), copy.size());
        } else {
            accepted.facts = describe_song(copy.data(), copy.size());
            accepted.facts->track_devices =
                track_devices(copy.data(), copy.size(), declared_tracks(copy));
        }
    }
    if (digest) {
        // The digest of the song found, listed or written, so that a collector can find
        // duplicates before writing anything; a stream's song was hashed as it passed.
        const bool hashed = !accepted.sha256.empty();
        if (!hashed && copy.size() == accepted.length) {
            accepted.sha256 = digest_of(copy.data(), copy.size());
        } else if (!hashed &&
                   !digest_by_reading(source, accepted, buffer, accepted.sha256, work.failure)) {
            work.before.push_back(accepted);
            return;
        }
    }
    work.before.push_back(accepted);
    if (settings.list_only) return;

    // The folder is made before the song is told, so that a folder that cannot be made ends
    // the run before any report line claims a song.
    bool made = false;
    if (!songs.namer.folder.empty() &&
        !make_output_place(songs.namer.root, songs.namer.below, work.failure, &made)) {
        work.failed_before_report = true;
        return;
    }
    const output_folder_state folder =
        made ? output_folder_state::made_this_run : output_folder_state::any;
    work.written = accepted;
    work.written.kind = scan_event_kind::song_written;
    const named_entry* named = song_entry(songs.namer, accepted.offset);
    if (named != nullptr && !named->changes.empty()) {
        const std::string stored = "the archive's entry \"" + escaped_bytes(named->entry.name) +
                                   "\" (" + named->changes + ")";
        work.notes.push_back(named->song_file.empty()
                                 ? "numbered: nothing is left of the name of " + stored
                                 : "named from " + stored);
    }
    write_hmp(songs, source, copy, buffer, folder, work);
    if (work.failure.kind != scan_failure_kind::none || !(settings.midi || renders)) return;
    const midi_conversion midi =
        convert_song(copy, work.written.length, work.written.format, settings.device);
    if (settings.midi) write_midi(songs, source, midi, folder, work);
    if (work.failure.kind != scan_failure_kind::none || !renders) return;
    write_render(songs, source, midi, folder, work);
}

}  // namespace

void prepare_song(const input_songs& songs, const song_source& source, scan_event accepted,
                  const std::string& note, song_work& work) {
    name_song(songs, accepted);
    try {
        prepare_named_song(songs, source, accepted, note, work);
    } catch (const std::bad_alloc&) {
        if (songs.memory_failure_throws) throw;
        // The song's name is moved, not copied: a copy could run out of memory again.
        work.failure = {scan_failure_kind::no_memory, std::move(accepted.name), ENOMEM};
    }
}

namespace {

// With --dedupe, a song written before in the run under another name: this one is not written
// again, and its events name the first.
void drop_duplicate(const input_songs& songs, song_work& work) {
    written_songs* written = songs.written;
    const scan_event& song = work.written;
    const bool writes_hmp =
        std::find(song.files.begin(), song.files.end(), song.name) != song.files.end();
    if (written == nullptr || work.failure.kind != scan_failure_kind::none || !writes_hmp ||
        song.sha256.empty()) {
        return;
    }
    const auto [first, added] =
        written->by_bytes.emplace(std::make_pair(song.sha256, song.length), song.name);
    if (added) return;
    work.outputs.clear();  // the files not placed are removed
    work.notes.clear();
    work.written.files.clear();
    work.written.files_replaced.clear();
    work.written.duplicate_of = first->second;
    for (scan_event& event : work.before) event.duplicate_of = first->second;
}

}  // namespace

bool tell_song(const input_songs& songs, song_work& work) {
    if (work.failed_before_report) return false;
    if (songs.settings->dedupe && !songs.settings->list_only) drop_duplicate(songs, work);
    for (const scan_event& event : work.before) songs.observe(event);
    if (work.failure.kind != scan_failure_kind::none) return false;
    if (songs.settings->list_only) return true;
    std::vector<std::string>& replaced = work.written.files_replaced;
    for (const std::unique_ptr<output_file>& out : work.outputs) {
        if (!place_output(*out)) {
            work.failure = {scan_failure_kind::write_error, out->name, errno};
            work.outputs.clear();  // the ones not placed are removed
            return false;
        }
        // A name judged only when placed is known to replace a file only now.
        if (out->replaces &&
            std::find(replaced.begin(), replaced.end(), out->name) == replaced.end()) {
            replaced.push_back(out->name);
        }
    }
    work.outputs.clear();
    for (const std::string& text : work.notes) songs.observe(note_event(work.written, text));
    songs.observe(work.written);
    return true;
}

void tell_skipped(const input_songs& songs, scan_event event) {
    name_song(songs, event);
    songs.observe(event);
}
