#pragma once

// The parallel scan's song actions: writer threads write the accepted songs while the scan goes
// on, and the events come out in song order, on the thread that adds them, exactly as the
// sequential scan sends them (a song's written event after its acceptance and notes, and before
// anything about the next signature).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/song_files.h"
#include "scan/scan_events.h"

// One signature's events, and for an accepted song what its writer did.
struct writer_entry {
    std::vector<scan_event> events;  // sent first
    bool is_song = false;
    scan_event written;  // a song's written event, its files filled in by the writer
    bool done = false;   // guarded by the writers' mutex
    std::string midi_note;
    scan_failure failure;
};

enum { copy_mode_unknown, copy_mode_kernel, copy_mode_buffer };

struct song_writers {
    os_file input_fd = no_file;
    std::string input_path;
    file_identity input_identity;
    bool midi = false;
    scan_observer observe;

    std::mutex mutex;
    std::condition_variable work_ready;  // a song waits for a writer, or the writers stop
    std::condition_variable entry_done;  // a writer finished a song
    std::condition_variable midi_memory_free;
    uint64_t midi_memory_held = 0;  // bytes of the songs being converted to MIDI
    std::deque<std::unique_ptr<writer_entry>> entries;  // in song order, not yet sent
    std::deque<writer_entry*> waiting;                  // songs no writer has taken yet
    size_t songs_in_flight = 0;                         // songs among `entries`
    bool stopping = false;
    scan_failure failure;              // of the first song that could not be written
    std::atomic<bool> abandon{false};  // writers leave their songs unfinished
    std::atomic<int> copy_mode{0};     // copy_mode_unknown, _kernel or _buffer
    std::vector<std::thread> threads;
};

// Starts `count` writer threads (none when only listing) for the input open at `input_fd`.
void start_song_writers(song_writers& writers, unsigned count, os_file input_fd,
                        const std::string& input_path, const file_identity& identity, bool midi,
                        const scan_observer& observe);

// Events about a signature that needs no file written: sent as soon as everything before them
// has been.
void add_scan_events(song_writers& writers, std::vector<scan_event> events);

// An accepted song: `before` (its notes and its acceptance) is sent in turn, then, once its
// files are written, a MIDI note if any and `written`, completed with the files' names. Waits
// while many songs are in flight, so that memory stays bounded.
void add_song(song_writers& writers, std::vector<scan_event> before, scan_event written);

// Sends every event that is ready; with `wait`, waits until all are. A song that failed to be
// written is the last whose events are sent (its acceptance, as the sequential scan sends it
// before failing): false from then on, and `song_writers_failure` tells why.
bool send_ready_events(song_writers& writers, bool wait);
scan_failure song_writers_failure(song_writers& writers);

// Stops and joins the writers; songs not yet written are left unwritten and their temporary
// files removed.
void stop_song_writers(song_writers& writers);
