#include "actions/song_actions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "actions/output_folder.h"
#include "actions/sha256.h"
#include "actions/song_outputs.h"
#include "audio/opl/opl_driver.h"
#include "core/read_buffer.h"
#include "directories/archive_directory.h"
#include "formats/format_table.h"
#include "formats/hmp/whole_song.h"
#include "naming/entry_names.h"
#include "platform/platform.h"
#include "report/report_json.h"

namespace {

// The song's first bytes, at most max_midi_song of them, for --midi and the facts of --json;
// empty when there is not enough memory (the files are written without them).
bool read_copy(const song_source& source, const scan_event& song, read_buffer& copy,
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
bool measure_branch_data_here(const song_source& source, const read_buffer& copy, scan_event& song,
                              scan_failure& failure) {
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
    if (measure_whole_song(read, song.length, static_cast<uint16_t>(song.tracks), whole_length, why,
                           song.entry ? song.entry->size : unbounded_song)) {
        song.branch_data_bytes = whole_length - song.length;
    }
    song.branch_data_unmeasured = false;
    return !unreadable;
}

// Whether `song` is the input whole, from its first byte to its last: an HMP song's copy leaves
// out, without --whole, the branch data that ends a game's file.
bool is_whole_input(const song_namer& namer, const song_source& source, const scan_event& song) {
    const uint64_t size = namer.whole_size;
    if (namer.whole_stem.empty() || song.offset != 0 || song.length > size) return false;
    if (song.length == size) return true;
    if (song.format != song_format::hmp) return false;
    scan_failure unread;  // a song that cannot be measured is numbered; its copy tells why
    const byte_reader read = [&](uint64_t offset, uint8_t* destination, size_t n) {
        if (offset > size || n > size - offset) return false;
        return read_song_bytes(source, offset, destination, n, unread);
    };
    uint64_t whole_length = 0;
    std::string why;
    return measure_whole_song(read, song.length, static_cast<uint16_t>(song.tracks), whole_length,
                              why) &&
           whole_length == size;
}

// The digest of the song, whose first bytes `head` holds: they are hashed as they are, and only
// the rest of a song larger than its copy is read, through `buffer`.
bool song_digest(const song_source& source, const scan_event& song, const read_buffer& head,
                 uint8_t* buffer, std::string& digest, scan_failure& failure) {
    sha256_state hash;
    sha256_begin(hash);
    if (!head.empty()) sha256_add(hash, head.data(), head.size());
    for (uint64_t done = head.size(); done < song.length;) {
        const uint64_t left = song.length - done;
        const size_t n = left < copy_buffer_size ? static_cast<size_t>(left) : copy_buffer_size;
        if (!read_song_bytes(source, song.offset + done, buffer, n, failure)) return false;
        sha256_add(hash, buffer, n);
        done += n;
    }
    digest = sha256_finish(hash);
    return true;
}

// The song as a Standard MIDI File, for --midi and --render, with only the tracks of
// --device's card, or without one those the FM card of --synth opl3 or opl2 plays; `midi.why`
// says why not.
midi_conversion convert_song(const read_buffer& copy, uint64_t length, song_format format,
                             const std::optional<uint32_t>& device, synth_kind synth) {
    midi_conversion midi;
    if (length > max_midi_song) {
        midi.why = "the song is larger than 64 MiB";
    } else if (copy.size() != length) {
        midi.why = "not enough memory to hold the song";
    } else {
        // --device names one card; without it an FM synth plays the tracks of its own cards.
        std::vector<uint32_t> cards;
        if (device) {
            cards = {*device};
        } else if (synth != synth_kind::soundfont) {
            cards = fm_card_ids(synth == synth_kind::opl3);
        }
        midi = format_entry(format).convert(copy.data(), copy.size(), cards);
    }
    return midi;
}

scan_event note_event(const scan_event& song, const std::string& text) {
    scan_event note = song;
    note.kind = scan_event_kind::song_note;
    note.note = text;
    return note;
}

}  // namespace

void name_song(const input_songs& songs, scan_event& event) {
    if (event.whole_input) {
        event.name = whole_input_name(songs.namer, format_extension(event.format));
        event.midi_name = whole_input_name(songs.namer, ".mid");
        return;
    }
    event.name = song_name(songs.namer, event.song_number, event.offset, event.format);
    event.midi_name = midi_name(songs.namer, event.song_number, event.offset, event.format);
    const named_entry* named = song_entry(songs.namer, event.offset);
    if (named == nullptr) return;
    entry_facts facts;
    facts.container = container_name(songs.namer.entries->kind);
    facts.has_name = container_names_entries(songs.namer.entries->kind);
    facts.name = named->entry.name;
    facts.index = named->entry.index;
    facts.size = named->entry.size;
    facts.melodic_bank = named->entry.melodic_bank;
    facts.drum_bank = named->entry.drum_bank;
    facts.song_list_line = named->entry.song_list_line;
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
    read_buffer copy;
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
        accepted.facts = format_entry(accepted.format).describe(copy.data(), copy.size());
    }
    if (digest) {
        // The digest of the song found, listed or written, so that a collector can find
        // duplicates before writing anything; a stream's song was hashed as it passed.
        if (accepted.sha256.empty() &&
            !song_digest(source, accepted, copy, buffer, accepted.sha256, work.failure)) {
            work.before.push_back(accepted);
            return;
        }
    }
    // Built here, on the song's own thread, the record leaves the thread that tells the songs
    // only the keys their turn decides.
    if (settings.json_records) json_song_keys(accepted);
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
        // An entry without a name is known by its index.
        const std::string entry = container_names_entries(songs.namer.entries->kind)
                                      ? "\"" + escaped_bytes(named->entry.name) + "\""
                                      : std::to_string(named->entry.index);
        const std::string stored = "the archive's entry " + entry + " (" + named->changes + ")";
        work.notes.push_back(named->song_file.empty()
                                 ? "numbered: nothing is left of the name of " + stored
                                 : "named from " + stored);
    }
    std::optional<midi_conversion> midi;
    output_job job{songs,
                   source,
                   copy,
                   buffer,
                   folder,
                   [&]() -> const midi_conversion& {
                       if (!midi) {
                           midi = convert_song(copy, work.written.length, work.written.format,
                                               settings.device, settings.render.synth);
                       }
                       return *midi;
                   },
                   work};
    for (const song_output& output : song_outputs()) {
        if (!output.wanted(settings)) continue;
        output.write(job, output_file_name(songs, work.written, output.kind));
        if (work.failure.kind != scan_failure_kind::none) return;
    }
}

}  // namespace

void prepare_song(const input_songs& songs, const song_source& source, scan_event accepted,
                  const std::string& note, song_work& work) {
    accepted.whole_input = is_whole_input(songs.namer, source, accepted);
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
    for (const std::string& text : work.notes) songs.observe(note_event(work.written, text));
    // Only once the song is told may an interrupt leave its files behind.
    tell_outputs(work.outputs, [&] { songs.observe(work.written); });
    work.outputs.clear();
    return true;
}

void tell_skipped(const input_songs& songs, scan_event event) {
    name_song(songs, event);
    songs.observe(event);
}
