#include "song_files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "messages.h"
#include "midi_convert.h"

void fail_on(const scan_failure& failure) {
    const char* reason = std::strerror(failure.error_number);
    switch (failure.kind) {
        case scan_failure_kind::is_input:
            fail_about(failure.name, "this output would overwrite the input file; nothing written");
        case scan_failure_kind::cannot_create:
            fail("Error creating output file!");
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

namespace {

bool failed(scan_failure& failure, scan_failure_kind kind, const std::string& name,
            int error_number = 0) {
    failure.kind = kind;
    failure.name = name;
    failure.error_number = error_number;
    return false;
}

// Writer threads create, commit and discard their files one at a time: output_file keeps the
// temporary to remove on a signal in one shared place, and names temporaries from one shared
// random generator.
//
// A lock that yields rather than sleeps: it is held for a few system calls, and handing a
// sleeping mutex from thread to thread cost more than the calls themselves. Writing the 2,000
// songs of a 1 GiB image to tmpfs with 8 writers took 1.36x the time of cat with std::mutex,
// 0.68x with this lock.
struct spin_lock {
    std::atomic_flag held = ATOMIC_FLAG_INIT;
    void lock() {
        while (held.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { held.clear(std::memory_order_release); }
};
spin_lock output_registry;

bool open_output(output_file& out, const std::string& name, const song_source& source,
                 scan_failure& failure) {
    output_status status;
    int error_number;
    {
        std::lock_guard<spin_lock> lock(output_registry);
        status = create_output(out, name, source.identity);
        error_number = errno;
    }
    switch (status) {
        case output_status::created:
            return true;
        case output_status::is_input:
            return failed(failure, scan_failure_kind::is_input, name);
        case output_status::cannot_create:
            break;
    }
    return failed(failure, scan_failure_kind::cannot_create, name, error_number);
}

bool commit(output_file& out, scan_failure& failure) {
    bool committed;
    int error_number;
    {
        std::lock_guard<spin_lock> lock(output_registry);
        committed = commit_output(out);
        error_number = errno;
    }
    if (committed) return true;
    return failed(failure, scan_failure_kind::write_error, out.name, error_number);
}

// A failure while writing: the incomplete file goes, the reason stays.
bool discard(output_file& out, scan_failure& failure) {
    const int error_number = errno;
    {
        std::lock_guard<spin_lock> lock(output_registry);
        discard_output(out);
    }
    if (failure.kind == scan_failure_kind::none) {
        failed(failure, scan_failure_kind::write_error, out.name, error_number);
    }
    return false;
}

bool write_midi(const song_source& source, uint64_t start, uint64_t length, const std::string& name,
                std::vector<std::string>& files, std::string& why_not, scan_failure& failure) {
    if (length > max_midi_song) {
        why_not = "the song is larger than 64 MiB";
        return true;
    }
    std::vector<uint8_t> song(static_cast<size_t>(length));
    if (!source.read(start, song.data(), song.size(), failure)) return false;
    std::vector<uint8_t> midi;
    if (!convert_hmp_to_midi(song.data(), song.size(), midi, why_not)) return true;
    const std::string midi_name = name.substr(0, name.size() - 4) + ".mid";
    output_file out;
    if (!open_output(out, midi_name, source, failure)) return false;
    if (!write_output(out, midi.data(), midi.size())) return discard(out, failure);
    if (!commit(out, failure)) return false;
    files.push_back(midi_name);
    return true;
}

}  // namespace

bool write_song_files(const song_source& source, uint64_t start, uint64_t length,
                      const std::string& name, bool midi, std::vector<std::string>& files,
                      std::string& midi_note, scan_failure& failure) {
    {
        output_file out;
        if (!open_output(out, name, source, failure)) return false;
        if (!source.copy(out, start, length, failure)) return discard(out, failure);
        if (!commit(out, failure)) return false;
        files.push_back(name);
    }
    if (!midi) return true;
    std::string why_not;
    if (!write_midi(source, start, length, name, files, why_not, failure)) return false;
    if (!why_not.empty()) midi_note = "not converted to MIDI: " + why_not;
    return true;
}
