#include "actions/song_actions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "actions/output_folder.h"
#include "actions/sha256.h"
#include "actions/song_outputs.h"
#include "console/progress.h"
#include "core/read_buffer.h"
#include "directories/archive_directory.h"
#include "formats/format_table.h"
#include "formats/hmp/sound_devices.h"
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

// The song as a Standard MIDI File with only the tracks sound card `card` plays, every track
// when it is empty; `midi.why` says why not.
midi_conversion convert_song(const read_buffer& copy, uint64_t length, song_format format,
                             std::optional<uint32_t> card) {
    midi_conversion midi;
    if (length > max_midi_song) {
        midi.why = "the song is larger than 64 MiB";
    } else if (copy.size() != length) {
        midi.why = "not enough memory to hold the song";
    } else {
        midi = format_entry(format).convert(copy.data(), copy.size(), card);
    }
    return midi;
}

// The card whose tracks --render plays: --device's (every track for --device all), else the
// card the synth stands for, the General MIDI one for a SoundFont and the FM ones for the chip.
std::optional<uint32_t> card_of_render(const scan_settings& settings) {
    if (settings.device || settings.every_device) return settings.device;
    switch (settings.render.synth) {
        case synth_kind::opl3:
            return opl3_card;
        case synth_kind::opl2:
            return fm_card;
        case synth_kind::soundfont:
            break;
    }
    return general_midi_card;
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

// With --dedupe, decides before any file is made whether a song before this one in the output
// order has its bytes: from the songs told, where this thread tells them one after the other,
// or from the run's ledger on a worker that scans ahead (all songs before this one recorded).
void decide_duplicate(const input_songs& songs, const scan_event& song, song_work& work) {
    if (work.dedupe_decided || song.sha256.empty() || !dedupe_decides_ahead(*songs.settings)) {
        return;
    }
    if (songs.hand_on && songs.ledger != nullptr) {
        work.duplicate = dedupe_seen_before(*songs.ledger, song.sha256, song.length,
                                            songs.input_order, song.offset);
    } else if (!songs.hand_on && songs.written != nullptr) {
        work.duplicate =
            songs.written->by_bytes.count(std::make_pair(song.sha256, song.length)) > 0;
    } else {
        return;
    }
    work.dedupe_decided = true;
}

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
    if (digest && songs.known_digests != nullptr && accepted.sha256.empty()) {
        const auto known = songs.known_digests->find(accepted.offset);
        if (known != songs.known_digests->end()) accepted.sha256 = known->second;
    }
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
    if (settings.song_facts && !songs.hash_only) {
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
    if (songs.hash_only) {
        if (!accepted.sha256.empty()) {
            dedupe_record(*songs.ledger, accepted.sha256, accepted.length, songs.input_order,
                          accepted.offset);
        }
        return;
    }
    if (settings.dedupe) decide_duplicate(songs, accepted, work);
    if (work.duplicate) {
        // Nothing of it is made, not even its folder: its bytes are another song's.
        work.written = accepted;
        work.written.kind = scan_event_kind::song_written;
        return;
    }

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
    // The .mid keeps every track unless --device names a card; the audio plays its card's. One
    // conversion serves both where they keep the same tracks.
    std::optional<midi_conversion> midi;
    std::optional<midi_conversion> audio_midi;
    const std::optional<uint32_t> render_card = card_of_render(settings);
    const auto file_midi = [&]() -> const midi_conversion& {
        if (!midi) {
            midi = convert_song(copy, work.written.length, work.written.format, settings.device);
            // A worker that may hand the song back does so rather than leave its .mid out.
            if (midi->out_of_memory && songs.memory_failure_throws && !renders) {
                throw std::bad_alloc();
            }
        }
        return *midi;
    };
    output_job job{songs,
                   source,
                   copy,
                   buffer,
                   folder,
                   file_midi,
                   [&]() -> const midi_conversion& {
                       if (render_card == settings.device) return file_midi();
                       if (!audio_midi) {
                           audio_midi = convert_song(copy, work.written.length, work.written.format,
                                                     render_card);
                       }
                       return *audio_midi;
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

bool dedupe_decides_ahead(const scan_settings& settings) {
    return settings.dedupe && !settings.list_only && !settings.no_clobber;
}

bool hash_song(const song_source& source, const scan_event& song, std::string& digest,
               scan_failure& failure) {
    uint8_t* buffer = copy_buffer_of_thread();
    if (buffer == nullptr) {
        failure = {scan_failure_kind::no_memory, song.name, ENOMEM};
        return false;
    }
    return song_digest(source, song, read_buffer{}, buffer, digest, failure);
}

namespace {

// With --dedupe, a song written before in the run under another name: this one is not written
// again, and its events name the first.
void drop_duplicate(const input_songs& songs, song_work& work) {
    written_songs* written = songs.written;
    const scan_event& song = work.written;
    if (written == nullptr || work.failure.kind != scan_failure_kind::none || song.sha256.empty()) {
        return;
    }
    const auto key = std::make_pair(song.sha256, song.length);
    if (songs.ledger != nullptr) {
        dedupe_record(*songs.ledger, song.sha256, song.length, songs.input_order, song.offset);
    }
    if (work.duplicate) {
        const auto first = written->by_bytes.find(key);
        if (first == written->by_bytes.end()) {
            // The song decided first was not written after all (a file of the run at its
            // name): this one was not either, and says so.
            work.notes = {
                "not written: its bytes are those of a song before it, which was not "
                "written either"};
            return;
        }
        work.written.duplicate_of = first->second;
        for (scan_event& event : work.before) event.duplicate_of = first->second;
        return;
    }
    const bool writes_hmp =
        std::find(song.files.begin(), song.files.end(), song.name) != song.files.end();
    if (!writes_hmp) return;
    const auto [first, added] = written->by_bytes.emplace(key, song.name);
    if (added) return;
    work.outputs.clear();  // the files not placed are removed
    work.notes.clear();
    work.written.files.clear();
    work.written.files_replaced.clear();
    work.written.duplicate_of = first->second;
    for (scan_event& event : work.before) event.duplicate_of = first->second;
}

}  // namespace

void render_later(song_work& work, double seconds, std::function<void(song_work&)> render) {
    auto part = std::make_shared<song_work>();
    part->written = work.written;
    work.rendering = part;
    work.render = queue_render(run_renders(), seconds, [part, render = std::move(render)] {
        try {
            render(*part);
        } catch (const std::bad_alloc&) {
            part->failure = {scan_failure_kind::no_memory, part->written.name, ENOMEM};
        }
    });
}

bool song_ready(const song_work& work) {
    return render_done(work.render);
}

size_t song_files_held(const song_work& work) {
    return work.outputs.size() + (work.rendering ? 1 : 0);
}

namespace {

// Waits for the song's render and joins what it did into the song's work.
void join_render(song_work& work) {
    if (!work.rendering) return;
    wait_render(work.render, progress_redraw);
    work.render = render_hold();
    const std::shared_ptr<song_work> part = std::move(work.rendering);
    work.written = std::move(part->written);
    work.notes.insert(work.notes.end(), std::make_move_iterator(part->notes.begin()),
                      std::make_move_iterator(part->notes.end()));
    for (std::unique_ptr<output_file>& out : part->outputs) work.outputs.push_back(std::move(out));
    if (work.failure.kind == scan_failure_kind::none) work.failure = std::move(part->failure);
}

}  // namespace

bool tell_song(const input_songs& songs, song_work& work) {
    join_render(work);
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
