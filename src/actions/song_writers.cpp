#include "actions/song_writers.h"

#include <array>
#include <exception>
#include <new>

namespace {

// Songs being prepared or waiting, per writer: enough that no writer waits while the scan
// resolves the next song. At most 128 in all, so that the finished files waiting for their turn
// (two a song at most) stay well within the temporaries the output module tracks, also beside
// the inputs of a run over several files scanned ahead (input_pool.cpp).
constexpr size_t songs_per_writer = 32;
constexpr size_t most_songs_in_flight = 128;
static_assert(2 * most_songs_in_flight <= max_pending_outputs, "room for every waiting file");
// Events waiting behind a song still being prepared (skipped signatures, mostly).
constexpr size_t max_entries = 4096;

// The actions hold a song and its MIDI file in memory (--midi, --json). Writers hold at the
// same time only songs that fit together in this much, so that memory stays bounded however
// large the songs; a larger song waits until it is held alone.
constexpr uint64_t song_memory = uint64_t{16} << 20;

uint64_t take_memory(song_writers& writers, uint64_t song_length) {
    if (!writers.holds_songs) return 0;
    std::unique_lock<std::mutex> lock(writers.mutex);
    ++writers.memory_waiters;
    writers.memory_free.wait(lock, [&] {
        return writers.memory_held == 0 || writers.memory_held + song_length <= song_memory;
    });
    --writers.memory_waiters;
    writers.memory_held += song_length;
    return song_length;
}

void give_back_memory(song_writers& writers, uint64_t held) {
    if (held == 0) return;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(writers.mutex);
        writers.memory_held -= held;
        waiting = writers.memory_waiters > 0;
    }
    if (waiting) writers.memory_free.notify_all();
}

// Prepares the song with `songs`: the writers' own, or those of the thread that tells them.
void prepare(song_writers& writers, const input_songs& songs, writer_entry& entry) {
    const uint64_t held = take_memory(writers, entry.event.length);
    try {
        prepare_song(songs, writers.source, entry.event, entry.note, entry.work);
    } catch (const std::bad_alloc&) {
        give_back_memory(writers, held);
        throw;
    }
    give_back_memory(writers, held);
    // Moved to their names here, the files leave the thread that tells the songs only their
    // report: renaming every song there, one after the other on the folder's lock, is what a
    // run with --json waited for. A file so placed is removed still if its song is never told.
    if (entry.work.failure.kind == scan_failure_kind::none && !entry.work.failed_before_report) {
        for (const std::unique_ptr<output_file>& out : entry.work.outputs) place_output_ahead(*out);
    }
}

// Songs a writer takes at once: fewer meetings on the lock, while the songs still spread over
// the writers.
constexpr size_t songs_per_take = 4;

void write_songs(song_writers& writers) {
    const copy_buffer_release release;
    // A fixed array: a writer allocates nothing of its own, so that memory running out fails a
    // song, never the thread.
    std::array<writer_entry*, songs_per_take> taken{};
    size_t taken_count = 0;
    for (;;) {
        taken_count = 0;
        {
            std::unique_lock<std::mutex> lock(writers.mutex);
            ++writers.idle_writers;
            writers.work_ready.wait(lock,
                                    [&] { return writers.stopping || !writers.waiting.empty(); });
            --writers.idle_writers;
            if (writers.stopping) return;
            // A song to render takes seconds: each writer takes one, so that they all work.
            const size_t most = writers.renders ? 1 : songs_per_take;
            while (!writers.waiting.empty() && taken_count < most) {
                taken[taken_count++] = writers.waiting.front();
                writers.waiting.pop_front();
            }
        }
        for (size_t i = 0; i < taken_count; ++i) {
            writer_entry* entry = taken[i];
            // Out of memory, nothing is built (not even the failure, whose name is a copy): the
            // song is marked for the thread that tells it.
            bool out_of_memory = false;
            try {
                prepare(writers, writers.writer_songs, *entry);
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
            }
            bool first = false;
            {
                std::lock_guard<std::mutex> lock(writers.mutex);
                entry->out_of_memory = out_of_memory;
                entry->done = true;  // the entry is the sender's from here on
                first = !writers.entries.empty() && writers.entries.front().get() == entry;
            }
            // The sender waits only for the first entry; the ones after it are found done.
            if (first) writers.entry_done.notify_all();
        }
    }
}

// A song a writer could not get the memory for, prepared again from the start on this thread,
// where running out of memory fails the song. Its files, if any were begun, go with the work
// thrown away; --dedupe's decision, made on this thread before, is kept.
void prepare_again_here(song_writers& writers, writer_entry& entry) {
    song_work again;
    again.dedupe_decided = entry.work.dedupe_decided;
    again.duplicate = entry.work.duplicate;
    entry.work = std::move(again);
    entry.out_of_memory = false;
    prepare(writers, *writers.songs, entry);
}

// Tells the first entry once it is done (waiting for it with `wait`). False when there was
// nothing to tell.
bool send_first(song_writers& writers, bool wait) {
    std::unique_ptr<writer_entry> entry;
    {
        std::unique_lock<std::mutex> lock(writers.mutex);
        if (writers.failure.kind != scan_failure_kind::none || writers.entries.empty()) {
            return false;
        }
        if (!writers.entries.front()->done) {
            if (!wait) return false;
            if (writers.idle_writers > 0 && !writers.waiting.empty()) {
                writers.work_ready.notify_all();
            }
            writers.entry_done.wait(lock, [&] { return writers.entries.front()->done; });
        }
        // A song still rendering keeps the scan waiting only where it asked to wait.
        if (!wait && !song_ready(writers.entries.front()->work)) return false;
        entry = std::move(writers.entries.front());
        writers.entries.pop_front();
        if (entry->is_song) --writers.songs_in_flight;
    }
    if (entry->out_of_memory) prepare_again_here(writers, *entry);
    if (!entry->is_song) {
        tell_skipped(*writers.songs, entry->event);
        return true;
    }
    if (tell_song(*writers.songs, entry->work)) return true;
    // Nothing after it is told; the scan stops the threads and ends the run with it.
    std::lock_guard<std::mutex> lock(writers.mutex);
    writers.failure = entry->work.failure;
    return false;
}

bool too_many_waiting(song_writers& writers) {
    std::lock_guard<std::mutex> lock(writers.mutex);
    if (writers.failure.kind != scan_failure_kind::none) return true;
    size_t max_songs = songs_per_writer * (writers.threads.empty() ? 1 : writers.threads.size());
    if (max_songs > most_songs_in_flight) max_songs = most_songs_in_flight;
    return writers.songs_in_flight >= max_songs || writers.entries.size() >= max_entries;
}

void add_entry(song_writers& writers, std::unique_ptr<writer_entry> entry) {
    while (too_many_waiting(writers)) {
        if (!send_first(writers, true)) return;  // a song failed: nothing more is told
    }
    if (entry->is_song && writers.threads.empty()) {
        prepare(writers, *writers.songs, *entry);  // no writer: prepared here, in turn
        entry->done = true;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(writers.mutex);
        if (entry->is_song) {
            ++writers.songs_in_flight;
            if (!entry->done) writers.waiting.push_back(entry.get());
        }
        writers.entries.push_back(std::move(entry));
        // A writer that is busy comes back for more by itself; an idle one is woken for a
        // take's worth of songs, or by the sender when it must wait for them.
        wake = writers.idle_writers > 0 && writers.waiting.size() >= songs_per_take;
    }
    if (wake) writers.work_ready.notify_one();
    send_ready_events(writers, false);
}

}  // namespace

void start_song_writers(song_writers& writers, unsigned count, const input_songs& songs,
                        const song_source& source) {
    writers.songs = &songs;
    writers.writer_songs = songs;
    writers.writer_songs.memory_failure_throws = true;
    writers.source = source;
    writers.renders = songs.settings->render.format != audio_format::none;
    writers.holds_songs = songs.settings->song_facts || songs.settings->midi || writers.renders;
    for (unsigned i = 0; i < count; ++i) {
        try {
            writers.threads.emplace_back([&writers] { write_songs(writers); });
        } catch (const std::exception&) {
            break;  // the system gives no more threads: the ones started do the work
        }
    }
}

void add_skipped(song_writers& writers, scan_event event) {
    auto entry = std::make_unique<writer_entry>();
    entry->event = std::move(event);
    entry->done = true;
    add_entry(writers, std::move(entry));
}

namespace {

// --dedupe: decides, on the thread that tells the songs, whether a song told or added before
// has the bytes of `entry`'s.
void decide_duplicate_here(song_writers& writers, writer_entry& entry) {
    const input_songs& songs = *writers.songs;
    if (songs.written == nullptr || !dedupe_decides_ahead(*songs.settings)) return;
    entry.work.dedupe_decided = true;
    scan_event& song = entry.event;
    scan_failure unread;  // the writer hashes it again, and fails with the reason
    if (song.sha256.empty() && !hash_song(writers.source, song, song.sha256, unread)) return;
    const auto key = std::make_pair(song.sha256, song.length);
    entry.work.duplicate =
        songs.written->by_bytes.count(key) > 0 || !writers.kept_ahead.insert(key).second;
}

}  // namespace

void add_song(song_writers& writers, scan_event accepted, std::string note) {
    auto entry = std::make_unique<writer_entry>();
    entry->is_song = true;
    entry->event = std::move(accepted);
    entry->note = std::move(note);
    if (writers.songs->settings->dedupe) decide_duplicate_here(writers, *entry);
    add_entry(writers, std::move(entry));
}

bool send_ready_events(song_writers& writers, bool wait) {
    while (send_first(writers, wait)) {
    }
    std::lock_guard<std::mutex> lock(writers.mutex);
    return writers.failure.kind == scan_failure_kind::none;
}

scan_failure song_writers_failure(song_writers& writers) {
    std::lock_guard<std::mutex> lock(writers.mutex);
    return writers.failure;
}

void stop_song_writers(song_writers& writers) {
    {
        std::lock_guard<std::mutex> lock(writers.mutex);
        writers.stopping = true;
    }
    writers.work_ready.notify_all();
    for (std::thread& thread : writers.threads) thread.join();
    writers.threads.clear();
    // The songs not told go, with their finished files: the run may end at once after this.
    writers.waiting.clear();
    writers.entries.clear();
}
