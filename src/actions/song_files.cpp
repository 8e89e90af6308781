/*
 * Turns an accepted song into files on disk, the .hmp first and then, on request, a MIDI file
 * converted from the same input bytes, and turns failures into messages. Each file goes through
 * the same steps: open, write, commit, then record its name in the event. A step that fails fills
 * in a `scan_failure` and returns false up the chain, so the caller decides when to pass it to
 * `fail_on`, which ends the run. A song that cannot be converted is no failure: it only yields a
 * note.
 */
#include "actions/song_files.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "console/messages.h"
#include "formats/hmp/midi_convert.h"

// Most cases have no `break` because the calls that print the message do not return.
void fail_on(const scan_failure& failure, bool explain_errors) {
    const char* reason = std::strerror(failure.error_number);
    switch (failure.kind) {
        case scan_failure_kind::is_input:
            fail_about(failure.name, "this output would overwrite the input file; nothing written");
        case scan_failure_kind::read_only:
            fail_about(failure.name, "the file is read-only; not replaced");
        case scan_failure_kind::not_a_file:
            // `opening_failure` stores 0 as this kind's error number, so the `strerror` text would
            // be meaningless and is replaced before the shared message below. It shows only with
            // `explain_errors`.
            reason = "a device, FIFO or socket holds the name; nothing written";
            [[fallthrough]];
        case scan_failure_kind::cannot_create:
            if (!explain_errors) fail("Error creating output file!");
            fail("Error creating output file!\nquorvel: %s: %s\n", failure.name.c_str(), reason);
        case scan_failure_kind::write_error:
            fail_about(failure.name, "write error: %s", reason);
        case scan_failure_kind::input_shrank:
            fail_about(failure.name,
                       "the input ended inside a song found before (was it changed?)");
        case scan_failure_kind::input_changed:
            fail_about(failure.name, "the input changed while it was scanned");
        case scan_failure_kind::read_error:
            fail_about(failure.name, "read error: %s", reason);
        case scan_failure_kind::none:
            break;
    }
    fail_about(failure.name, "failed for no known reason");
}

// The three refusals carry error number 0, since their messages do not use errno; any other status
// becomes `cannot_create` with the caller's value.
scan_failure opening_failure(output_status status, int error_number, const std::string& name) {
    switch (status) {
        case output_status::is_input:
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

namespace {

// Returns false so that a caller can record the failure and return in one statement.
bool failed(scan_failure& failure, scan_failure_kind kind, const std::string& name,
            int error_number = 0) {
    failure.kind = kind;
    failure.name = name;
    failure.error_number = error_number;
    return false;
}

bool open_output(output_file& out, const std::string& name, const song_source& source,
                 scan_failure& failure) {
    // Safe from several threads at once: the output module keeps its pending temporaries in a
    // lock-free table. No existing_name::keep is asked for, so `exists` is never the answer.
    const output_status status = create_output(out, name, source.identity);
    if (status == output_status::created) return true;
    // errno must be read straight after `create_output`, before another call can change it.
    failure = opening_failure(status, errno, name);
    return false;
}

bool commit(output_file& out, scan_failure& failure) {
    const bool committed = commit_output(out);
    const int error_number = errno;
    if (committed) return true;
    return failed(failure, scan_failure_kind::write_error, out.name, error_number);
}

// A failure while writing: the incomplete file goes, the reason stays.
bool discard(output_file& out, scan_failure& failure) {
    // Saved first, because removing the file may itself change errno.
    const int error_number = errno;
    discard_output(out);
    // `source.copy` describes its own failure, which is kept; a failed `write_output` leaves the
    // kind at `none` and becomes a write error here. This relies on `failure` arriving with kind
    // `none`.
    if (failure.kind == scan_failure_kind::none) {
        failed(failure, scan_failure_kind::write_error, out.name, error_number);
    }
    return false;
}

// False ends the run. True with `why_not` set means no MIDI file was made; true without it means
// the file is in place, with `changes` holding the converter's note, possibly empty.
bool write_midi(const song_source& source, uint64_t start, uint64_t length, scan_event& written,
                std::string& why_not, std::string& changes, scan_failure& failure) {
    // Checked before the cast to `size_t` and the allocation; a song of exactly 64 MiB is still
    // converted.
    if (length > max_midi_song) {
        why_not = "the song is larger than 64 MiB";
        return true;
    }
    std::vector<uint8_t> song;
    try {
        song.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        why_not = "not enough memory to hold the song";
        return true;
    }
    if (!source.read(start, song.data(), song.size(), failure)) return false;
    const midi_conversion midi = convert_hmp_to_midi(song.data(), song.size());
    if (midi.smf.empty()) {
        why_not = midi.why;
        return true;
    }
    // The name must end in a four-character extension: "song.hmp" has 8 characters, so the first 4
    // are kept, giving "song.mid".
    const std::string midi_name = written.name.substr(0, written.name.size() - 4) + ".mid";
    output_file out;
    if (!open_output(out, midi_name, source, failure)) return false;
    if (!write_output(out, midi.smf.data(), midi.smf.size())) return discard(out, failure);
    const bool replaces = out.replaces;
    if (!commit(out, failure)) return false;
    // Recorded only after the commit succeeded, so `files` lists no output that failed.
    written.files.push_back(midi_name);
    if (replaces) written.files_replaced.push_back(midi_name);
    changes = midi.note;
    return true;
}

}  // namespace

bool write_song_files(const song_source& source, bool midi, scan_event& written,
                      std::string& midi_note, scan_failure& failure) {
    {
        output_file out;
        if (!open_output(out, written.name, source, failure)) return false;
        if (!source.copy(out, written.offset, written.length, failure)) {
            return discard(out, failure);
        }
        const bool replaces = out.replaces;
        if (!commit(out, failure)) return false;
        written.files.push_back(written.name);
        if (replaces) written.files_replaced.push_back(written.name);
    }
    if (!midi) return true;
    std::string why_not;
    std::string changes;
    // On false the .hmp is already in place and listed in `written.files`.
    if (!write_midi(source, written.offset, written.length, written, why_not, changes, failure)) {
        return false;
    }
    // At most one of the two strings is set, as `write_midi` returns before setting `changes` when
    // it gives a reason. With both empty, `midi_note` keeps its value.
    if (!why_not.empty()) midi_note = "not converted to MIDI: " + why_not;
    if (!changes.empty()) midi_note = changes;
    return true;
}
