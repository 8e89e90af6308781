#pragma once

// The files an accepted song is written as, as a list: each kind of output (the song's copy, its
// MIDI file, its audio file) is one entry, saying when a run wants it and how it is written. The
// namer gives every output its name (naming/output_names.h says how each kind is named) and keeps
// them all free for every song, so that no output meets another song's; `prepare_song` walks the
// list. Every output is told alike: each file written in the song's `files` (and
// `files_replaced` when it replaced one), each existing one -n kept in `files_kept`, and what
// could not be made in a note.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "actions/output_file.h"
#include "actions/song_actions.h"
#include "actions/song_source.h"
#include "core/read_buffer.h"
#include "formats/hmp/midi_convert.h"
#include "naming/output_names.h"
#include "settings/run_settings.h"

// What an output's action works with.
struct output_job {
    const input_songs& songs;
    const song_source& source;
    const read_buffer& copy;  // the song's first bytes: all of them, when they fit
    uint8_t* buffer;          // the thread's copy buffer
    output_folder_state folder;
    // The song as a Standard MIDI File (`why` says why not), converted on its first use: for
    // the .mid, and for the audio (with the tracks of the card --render plays).
    std::function<const midi_conversion&()> midi;
    std::function<const midi_conversion&()> audio_midi;
    song_work& work;  // `work.written` is the song, named
};

// One kind of output of a song.
struct song_output {
    output_kind kind;
    bool (*wanted)(const scan_settings& settings);
    // Writes the file `name`, or keeps the file there under -n, and tells it in `job.work`; an
    // error that ends the run goes into `job.work.failure`. A kept file is never made first.
    void (*write)(output_job& job, const std::string& name);
};

// Every kind, in the order a song's files are written and told.
const std::vector<song_output>& song_outputs();

// The name of `song`'s output of `kind`, as the namer of `songs` gives it.
std::string output_file_name(const input_songs& songs, const scan_event& song, output_kind kind);
