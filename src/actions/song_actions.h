#pragma once

// What happens to an accepted song, in one place for every scan: its name, the facts and
// SHA-256 of --json, the output folder, and the files it is written as (the list of
// actions/song_outputs.h: the .hmp, the .mid of --midi, the audio file of --render), or -n's
// keeping of existing ones. Both scans call it: the streaming scan for each song as it is
// accepted, the parallel scan's writer threads for many songs at once. The work is done ahead of
// its turn (`prepare_song`, on any thread) and told in order (`tell_song`, on the thread that
// reports): a song's files are put in place when its turn comes, or by its writer where that
// replaces nothing, and removed if it is never told, so that a run that stops leaves on disk
// exactly the songs it reported.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "actions/output_file.h"
#include "actions/render_queue.h"
#include "actions/song_dedupe.h"
#include "actions/song_source.h"
#include "console/run_failure.h"
#include "core/scan_events.h"
#include "directories/hog.h"
#include "inputs/inputs.h"
#include "naming/song_names.h"
#include "settings/run_settings.h"

// An accepted song's work, done and waiting for its turn to be told.
struct song_work {
    std::vector<scan_event> before;  // its notes and its acceptance, told first
    scan_event written;              // told last, once its files are in place
    std::vector<std::string> notes;  // told in between: what --midi or --render could not do
    std::vector<std::unique_ptr<output_file>> outputs;  // finished, placed when told
    scan_failure failure;                               // ends the run once `before` is told
    bool failed_before_report = false;  // the output folder could not be made: nothing told
    // --render: the song's audio, under way on the run's render threads, and the work the
    // render does there, started as a copy of `written`: joined into this one (its events,
    // notes, file and failure) before the song is told.
    render_hold render;
    std::shared_ptr<song_work> rendering;
    // --dedupe: whether a song before it in the output order has its bytes was decided before
    // its files were made (`duplicate`); a duplicate has none.
    bool dedupe_decided = false;
    bool duplicate = false;
};

// Hands the end of a song's work to the run's render threads: `render` runs there, on a work
// of its own that starts with the song's `written`, and what it does joins `work` when the song
// is told. The song plays for about `seconds`; the longest queued render starts first. Call
// once a song, after every other output (the render's file is the song's last). Without render
// threads `render` runs here, at once.
void render_later(song_work& work, double seconds, std::function<void(song_work&)> render);

// Whether the song's render, if it has one, is done: the song is told without waiting.
bool song_ready(const song_work& work);

// The files a prepared song holds for its turn: those finished, and one being rendered.
size_t song_files_held(const song_work& work);

// The songs written in a run, by their bytes, for --dedupe. Songs are told in input and offset
// order, so the first of a kind in that order is the one written, whatever the threads.
struct written_songs {
    std::map<std::pair<std::string, uint64_t>, std::string> by_bytes;  // digest, length: file
};

// One input's songs: what is done with them, how they are named, and who is told.
struct input_songs {
    const scan_settings* settings = nullptr;
    song_namer namer;
    scan_observer observe;
    // In a run over several inputs: all of them, and the files named but not scanned, none of
    // which a song may be written over.
    const input_index* run_inputs = nullptr;
    // With --dedupe: the run's songs written so far (on the thread that tells them).
    written_songs* written = nullptr;
    // With --dedupe in a run whose inputs are scanned ahead: the songs known on every thread,
    // and the input's place in the run's order.
    dedupe_ledger* ledger = nullptr;
    size_t input_order = 0;
    // --dedupe's first pass over an input scanned ahead: each song is hashed and recorded in
    // `ledger`, nothing written or told.
    bool hash_only = false;
    // The digests that first pass found, by offset: taken, not computed again.
    const std::map<uint64_t, std::string>* known_digests = nullptr;
    // When set, an accepted song's work is handed on to be told later, in its turn, instead of
    // being told at once (a run over several inputs, scanned ahead on worker threads).
    std::function<void(song_work&)> hand_on;
    // Set on a worker that scans inputs ahead: memory that runs out for a song throws
    // std::bad_alloc rather than failing the song, so that the run's thread scans the input
    // itself, as with one job.
    bool memory_failure_throws = false;
    // A stream's HOG, followed as the scan reads it: its entries are added to the namer's.
    std::shared_ptr<hog_follower> stream_walk;
};

// Gives `event` its song's file name.
void name_song(const input_songs& songs, scan_event& event);

// Does everything for the accepted song `accepted` (an event of kind song_accepted) whose bytes
// `source` holds: `note`, when not empty, is told before it (branch data that --whole could not
// take). A `sha256` already in `accepted` is taken as the song's (a stream hashes its songs as
// they pass). Leaves the files finished but not in place. Any thread.
void prepare_song(const input_songs& songs, const song_source& source, scan_event accepted,
                  const std::string& note, song_work& work);

// Whether --dedupe decides of a song before its files are made: not with -n, where whether a
// song is written depends on the files found at its names.
bool dedupe_decides_ahead(const scan_settings& settings);

// The digest of the song `song` as it would be written, read from `source` through the calling
// thread's copy buffer. False when it could not be read (`failure` tells why).
bool hash_song(const song_source& source, const scan_event& song, std::string& digest,
               scan_failure& failure);

// Tells the song's events in order and puts its files in place, once its render (if any) is
// done: the thread that tells the songs waits for it here. False when the run must end,
// with the reason in `work.failure`; the files not placed are removed then.
bool tell_song(const input_songs& songs, song_work& work);

// Tells that a signature gave no song (an event of kind song_skipped).
void tell_skipped(const input_songs& songs, scan_event event);
