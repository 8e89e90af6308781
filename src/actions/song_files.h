#pragma once

// Writing an accepted song's files: the .hmp through a temporary file renamed into place, and
// with --midi the Standard MIDI File beside it. Failures are returned, not acted on, so that a
// writer thread can hand them to the thread that ends the run; `fail_on` then prints exactly the
// message the run has always printed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "actions/output_file.h"
#include "platform/file_identity.h"
#include "scan/scan_events.h"

enum class scan_failure_kind {
    none,
    is_input,       // the output would be the input itself
    cannot_create,  // a song's file cannot be created
    not_a_file,     // a device, FIFO or socket holds a song's name
    read_only,      // a read-only file holds a song's name where it cannot be replaced
    write_error,    // writing or closing a song's file failed
    input_shrank,   // the input ended inside a song found before
    input_changed,  // the input's bytes differ from what an earlier read of them found
    read_error,     // reading the input failed
};

// What stops a run: the kind, what it names (the output, or the input) and errno's value.
struct scan_failure {
    scan_failure_kind kind = scan_failure_kind::none;
    std::string name;
    int error_number = 0;
};

// The failure of an output that `create_output` did not open, with errno's value then.
scan_failure opening_failure(output_status status, int error_number, const std::string& name);

// Prints the message for `failure` and ends the run with status 1; `explain_errors` (the option
// form) adds a line with the name and the reason after the fixed "Error creating output file!".
[[noreturn]] void fail_on(const scan_failure& failure, bool explain_errors);

// The input a song is copied from, and how.
struct song_source {
    std::string path;        // for messages
    file_identity identity;  // to refuse an output that is the input itself
    // Copies [from, from + length) of the input into `out`; false on a failure, described in
    // `failure`.
    std::function<bool(output_file& out, uint64_t from, uint64_t length, scan_failure& failure)>
        copy;
    // Reads [from, from + n) of the input into `destination`; false on a failure.
    std::function<bool(uint64_t from, uint8_t* destination, size_t n, scan_failure& failure)> read;
};

// Songs larger than this are not converted to MIDI: nothing real comes near, and the conversion
// holds the song in memory.
constexpr uint64_t max_midi_song = uint64_t{64} << 20;

// Writes the accepted song `written` ([offset, offset + length) of the input) to its name, and
// with `midi` its MIDI file beside it, recording in `written` every file written and those that
// replaced a file. `midi_note` gets the reason a song was not converted, or what the conversion
// changed (the run goes on then). False on a failure, after which nothing incomplete is left.
bool write_song_files(const song_source& source, bool midi, scan_event& written,
                      std::string& midi_note, scan_failure& failure);
