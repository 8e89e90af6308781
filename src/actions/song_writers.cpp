#include "actions/song_writers.h"

#include <cerrno>
#include <cstdlib>

#include "inputs/input_reads.h"
#include "platform/platform.h"

namespace {

// Each writer copies through a buffer of its own, large enough that a read costs little per
// byte and small enough to stay in the processor's cache.
constexpr size_t copy_buffer_size = size_t{256} << 10;

// Songs being written or waiting for a writer, per writer: enough that no writer waits while
// the scan resolves the next song, few enough that memory stays small.
constexpr size_t songs_per_writer = 32;
// Events waiting behind a song still being written (skipped signatures, mostly).
constexpr size_t max_entries = 4096;

// Copies in the kernel, from the input's page cache to the song's file, without passing
// through a buffer here. False when this pair of files does not allow it (another file system,
// a device), before anything was copied; the copy then goes through the buffer.
bool copy_in_kernel(song_writers& writers, output_file& out, uint64_t& from, uint64_t& length,
                    bool& done, scan_failure& failure) {
    done = false;
    while (length > 0) {
        if (writers.abandon.load(std::memory_order_relaxed)) {
            failure = {scan_failure_kind::write_error, out.name, ECANCELED};
            return true;
        }
        const size_t want =
            length < copy_buffer_size ? static_cast<size_t>(length) : copy_buffer_size;
        uint64_t offset = from;
        const int64_t copied = copy_file_part(writers.input_fd, offset, out.fd, want);
        if (copied < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                return false;  // not for these files: the rest goes through the buffer
            }
            failure = {scan_failure_kind::write_error, out.name, errno};
            return true;
        }
        if (copied == 0) {
            failure = {scan_failure_kind::input_shrank, writers.input_path, 0};
            return true;
        }
        from += static_cast<uint64_t>(copied);
        length -= static_cast<uint64_t>(copied);
    }
    done = true;
    return true;
}

// Whether songs are copied in the kernel: decided on the first song, for the run. Measured on
// 2,000 songs of a 1 GiB image with 8 writers: on ext4 the kernel's copy took 0.85 of the time
// of the copy through a buffer; on tmpfs 1.09, so there the buffer is kept. Between two file
// systems the kernel refuses, and the first refusal decides.
bool copies_in_kernel(song_writers& writers, const output_file& out) {
    int mode = writers.copy_mode.load();
    if (mode == copy_mode_unknown) {
        mode = kernel_copy_pays(out.fd) ? copy_mode_kernel : copy_mode_buffer;
        writers.copy_mode = mode;
    }
    return mode == copy_mode_kernel;
}

bool copy_from_input(song_writers& writers, uint8_t* buffer, output_file& out, uint64_t from,
                     uint64_t length, scan_failure& failure) {
    if (copies_in_kernel(writers, out)) {
        bool done = false;
        if (copy_in_kernel(writers, out, from, length, done, failure)) return done;
        writers.copy_mode = copy_mode_buffer;
    }
    while (length > 0) {
        if (writers.abandon.load(std::memory_order_relaxed)) {
            failure = {scan_failure_kind::write_error, out.name, ECANCELED};
            return false;
        }
        // Each read starts at a file offset congruent to the buffer modulo 64, where the kernel
        // copies fastest; the bytes before `from` are read along and not written.
        const auto skip = static_cast<size_t>(from % 64);
        const uint64_t room = copy_buffer_size - skip;
        const size_t want = length < room ? static_cast<size_t>(length) : room;
        const int64_t got = read_fully_at(writers.input_fd, buffer, skip + want, from - skip);
        if (got < 0) {
            failure = {scan_failure_kind::read_error, writers.input_path, errno};
            return false;
        }
        if (static_cast<size_t>(got) < skip + want) {
            failure = {scan_failure_kind::input_shrank, writers.input_path, 0};
            return false;
        }
        if (!write_output(out, buffer + skip, want)) {
            failure = {scan_failure_kind::write_error, out.name, errno};
            return false;
        }
        from += want;
        length -= want;
    }
    return true;
}

song_source writer_source(song_writers& writers, uint8_t* buffer) {
    song_source source;
    source.path = writers.input_path;
    source.identity = writers.input_identity;
    source.copy = [&writers, buffer](output_file& out, uint64_t from, uint64_t length,
                                     scan_failure& failure) {
        return copy_from_input(writers, buffer, out, from, length, failure);
    };
    source.read = [&writers](uint64_t from, uint8_t* destination, size_t n, scan_failure& failure) {
        const int64_t got = read_fully_at(writers.input_fd, destination, n, from);
        if (got < 0) {
            failure = {scan_failure_kind::read_error, writers.input_path, errno};
            return false;
        }
        if (static_cast<size_t>(got) < n) {
            failure = {scan_failure_kind::input_shrank, writers.input_path, 0};
            return false;
        }
        return true;
    };
    return source;
}

// The conversion to MIDI holds the song and its MIDI file in memory. Writers convert at the
// same time only songs that fit together in this much, so that memory stays bounded however
// large the songs; a larger song waits until it is converted alone.
constexpr uint64_t midi_memory = uint64_t{16} << 20;

uint64_t take_midi_memory(song_writers& writers, uint64_t song_length) {
    std::unique_lock<std::mutex> lock(writers.mutex);
    writers.midi_memory_free.wait(lock, [&] {
        return writers.midi_memory_held == 0 ||
               writers.midi_memory_held + song_length <= midi_memory;
    });
    writers.midi_memory_held += song_length;
    return song_length;
}

void give_back_midi_memory(song_writers& writers, uint64_t held) {
    if (held == 0) return;
    {
        std::lock_guard<std::mutex> lock(writers.mutex);
        writers.midi_memory_held -= held;
    }
    writers.midi_memory_free.notify_all();
}

void write_songs(song_writers& writers) {
    std::unique_ptr<uint8_t, void (*)(void*)> buffer{
        static_cast<uint8_t*>(allocate_aligned(4096, copy_buffer_size)), free_aligned};
    const song_source source = writer_source(writers, buffer.get());
    for (;;) {
        writer_entry* entry = nullptr;
        {
            std::unique_lock<std::mutex> lock(writers.mutex);
            writers.work_ready.wait(lock,
                                    [&] { return writers.stopping || !writers.waiting.empty(); });
            if (writers.stopping) return;
            entry = writers.waiting.front();
            writers.waiting.pop_front();
        }
        scan_event written = entry->written;
        std::string midi_note;
        scan_failure failure;
        if (!buffer) {
            failure = {scan_failure_kind::write_error, entry->written.name, ENOMEM};
        } else {
            const uint64_t held =
                writers.midi ? take_midi_memory(writers, entry->written.length) : 0;
            write_song_files(source, writers.midi, written, midi_note, failure);
            give_back_midi_memory(writers, held);
        }
        {
            std::lock_guard<std::mutex> lock(writers.mutex);
            entry->written = std::move(written);
            entry->midi_note = std::move(midi_note);
            entry->failure = failure;
            entry->done = true;  // the entry is the sender's from here on
        }
        writers.entry_done.notify_all();
    }
}

// Sends the first entry's events once it is done (waiting for it with `wait`). False when
// there was nothing to send.
bool send_first(song_writers& writers, bool wait) {
    std::unique_ptr<writer_entry> entry;
    {
        std::unique_lock<std::mutex> lock(writers.mutex);
        if (writers.failure.kind != scan_failure_kind::none || writers.entries.empty()) {
            return false;
        }
        if (!writers.entries.front()->done) {
            if (!wait) return false;
            writers.entry_done.wait(lock, [&] { return writers.entries.front()->done; });
        }
        entry = std::move(writers.entries.front());
        writers.entries.pop_front();
        if (entry->is_song) --writers.songs_in_flight;
    }
    for (const scan_event& event : entry->events) writers.observe(event);
    if (!entry->is_song) return true;
    if (entry->failure.kind != scan_failure_kind::none) {
        // Nothing after it is sent; the scan stops the threads and ends the run with it.
        std::lock_guard<std::mutex> lock(writers.mutex);
        writers.failure = entry->failure;
        writers.abandon = true;
        return false;
    }
    if (!entry->midi_note.empty()) {
        scan_event note = entry->written;
        note.kind = scan_event_kind::song_note;
        note.note = entry->midi_note;
        writers.observe(note);
    }
    writers.observe(entry->written);
    return true;
}

bool too_many_waiting(song_writers& writers) {
    std::lock_guard<std::mutex> lock(writers.mutex);
    if (writers.failure.kind != scan_failure_kind::none) return true;
    const size_t max_songs =
        songs_per_writer * (writers.threads.empty() ? 1 : writers.threads.size());
    return writers.songs_in_flight >= max_songs || writers.entries.size() >= max_entries;
}

void add_entry(song_writers& writers, std::unique_ptr<writer_entry> entry) {
    while (too_many_waiting(writers)) {
        if (!send_first(writers, true)) return;  // a song failed: nothing more is sent
    }
    {
        std::lock_guard<std::mutex> lock(writers.mutex);
        if (entry->is_song) {
            ++writers.songs_in_flight;
            if (!entry->done) writers.waiting.push_back(entry.get());
        }
        writers.entries.push_back(std::move(entry));
    }
    writers.work_ready.notify_one();
    send_ready_events(writers, false);
}

}  // namespace

void start_song_writers(song_writers& writers, unsigned count, os_file input_fd,
                        const std::string& input_path, const file_identity& identity, bool midi,
                        const scan_observer& observe) {
    writers.input_fd = input_fd;
    writers.input_path = input_path;
    writers.input_identity = identity;
    writers.midi = midi;
    writers.observe = observe;
    for (unsigned i = 0; i < count; ++i) {
        writers.threads.emplace_back([&writers] { write_songs(writers); });
    }
}

void add_scan_events(song_writers& writers, std::vector<scan_event> events) {
    auto entry = std::make_unique<writer_entry>();
    entry->events = std::move(events);
    entry->done = true;
    add_entry(writers, std::move(entry));
}

void add_song(song_writers& writers, std::vector<scan_event> before, scan_event written) {
    auto entry = std::make_unique<writer_entry>();
    entry->events = std::move(before);
    entry->is_song = true;
    entry->written = std::move(written);
    if (writers.threads.empty()) {
        // No writer to take it (a caller's mistake): a failure, never a hang.
        entry->failure = {scan_failure_kind::write_error, entry->written.name, ECANCELED};
        entry->done = true;
    }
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
        writers.abandon = true;
    }
    writers.work_ready.notify_all();
    for (std::thread& thread : writers.threads) thread.join();
    writers.threads.clear();
}
