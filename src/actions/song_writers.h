#pragma once

// The parallel scan's song actions: writer threads prepare the accepted songs (their facts,
// digests and files) while the scan goes on, and the songs are told in song order, on the
// thread that adds them, exactly as the streaming scan tells them (a song's notes and
// acceptance, then its written event, and before anything about the next signature). A song's
// files are put in place by its writer where that replaces nothing (`place_output_ahead`), else
// as it is told; either way a file whose song is never told is removed.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "actions/song_actions.h"
#include "actions/song_source.h"
#include "console/run_failure.h"
#include "core/scan_events.h"

// One signature: a skipped one's event, or an accepted song and what its writer did.
struct writer_entry {
    bool is_song = false;
    scan_event event;   // the skipped signature, or the accepted song
    std::string note;   // an accepted song's note, told before it
    song_work work;     // done by a writer
    bool done = false;  // guarded by the writers' mutex
    // A writer ran out of memory for the song: nothing of its work is kept, and the thread that
    // tells the songs prepares it again, itself.
    bool out_of_memory = false;
};

struct song_writers {
    const input_songs* songs = nullptr;
    // The songs as the writers prepare them: memory that runs out throws, so that the song goes
    // back to the thread that tells the songs rather than failing the run.
    input_songs writer_songs;
    song_source source;
    bool holds_songs = false;  // the actions hold each song in memory (--midi, --json, --render)
    bool renders = false;      // --render: each song takes long to prepare

    std::mutex mutex;
    std::condition_variable work_ready;  // a song waits for a writer, or the writers stop
    std::condition_variable entry_done;  // a writer finished a song
    std::condition_variable memory_free;
    uint64_t memory_held = 0;   // bytes of the songs held in memory by writers
    size_t memory_waiters = 0;  // writers waiting for memory_free
    std::deque<std::unique_ptr<writer_entry>> entries;  // in song order, not yet told
    std::deque<writer_entry*> waiting;                  // songs no writer has taken yet
    size_t songs_in_flight = 0;                         // songs among `entries`
    size_t idle_writers = 0;                            // writers waiting for work
    bool stopping = false;
    scan_failure failure;  // of the first song that could not be written
    // --dedupe: the bytes of the songs added to be written and not yet told, by digest and length.
    std::set<std::pair<std::string, uint64_t>> kept_ahead;
    std::vector<std::thread> threads;
};

// Starts up to `count` writer threads for the songs of `songs`, read from `source`: fewer when
// the system refuses more, and none at all is no failure (the songs are then prepared on the
// thread that adds them). A song a writer cannot get the memory for is prepared again on the
// thread that tells it, so that only where that thread runs out too does the song fail.
void start_song_writers(song_writers& writers, unsigned count, const input_songs& songs,
                        const song_source& source);

// A signature that gave no song: told as soon as everything before it has been.
void add_skipped(song_writers& writers, scan_event event);

// An accepted song (with the note told before it, if any): told in turn once a writer has
// prepared it. Waits while many songs are in flight, so that memory stays bounded. With
// --dedupe the song is hashed here, in order, so that a writer makes no file for a song whose
// bytes a song before it has.
void add_song(song_writers& writers, scan_event accepted, std::string note);

// Tells every entry that is ready; with `wait`, waits until all are. A song that failed to be
// written is the last whose events are told (its acceptance, as the streaming scan tells it
// before failing): false from then on, and `song_writers_failure` tells why.
bool send_ready_events(song_writers& writers, bool wait);
scan_failure song_writers_failure(song_writers& writers);

// Stops and joins the writers; songs not yet told are left unwritten and their temporary files
// removed.
void stop_song_writers(song_writers& writers);
