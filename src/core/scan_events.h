#pragma once

// What the scan decides about every signature it finds, as a stream of plain events. The report
// line, the progress count and the notes on standard error are observers of this stream; the
// scan itself prints nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/song_facts.h"
#include "settings/song_format.h"

enum class scan_event_kind {
    song_accepted,  // complete and long enough; reported before any file is written
    song_written,   // its files are written or kept (not sent when only listing)
    song_skipped,   // no song here, with the reason
    song_note,      // something the user should know about an accepted song
};

enum class skip_reason {
    none,
    header_cut_off,  // the input ends before the track count
    no_tracks,       // the track count is 0 or negative
    input_ended,     // the input ended after `markers_found` of `tracks` end-of-track markers
    too_short,       // `length` is below the minimum size
    // read from a stream, the song ran past the most a stream's song may hold in memory
    // (max_stream_song) before its end was found
    too_long_for_stream,
    // HMI songs, with the place in `why`:
    // the track table points outside the song, backwards or into the header, or announces more
    // tracks than a MIDI file holds
    bad_track_table,
    bad_track,  // a track is no track chunk, or its events cannot be read to its end
    too_long,   // the song runs past the most an HMI song may hold (max_hmi_song)
};

// The most of a song read from a stream that is held until its end is found, so that it can be
// written once accepted: a longer one is given up. Real songs are 2 KiB to 200 KiB.
constexpr uint64_t max_stream_song = uint64_t{64} << 20;

// The entry of the archive's directory a song lies at.
struct entry_facts {
    const char* container = "";  // "hog" or "bank"
    bool has_name = false;       // a HOG's entries have names, a bank's an index only
    std::string name;            // as stored: bytes from the input
    uint32_t index = 0;
    uint64_t size = 0;
    std::string melodic_bank;  // Descent's song list: the FM instrument banks it is played with
    std::string drum_bank;
    int song_list_line = -1;  // its line of Descent's song list, from 0; -1: not listed
};

// Parts of a song's JSON record, in the order they are written, each beginning with its ','.
// The keys between them (what the song's turn decides, and what rendering adds) are written
// when the song is told.
struct song_record_keys {
    std::string text;       // the facts, then from `entry_at` the entry, then the devices
    size_t entry_at = 0;    // where the entry's keys begin in `text`
    size_t devices_at = 0;  // where the devices' keys begin
};

struct scan_event {
    scan_event_kind kind = scan_event_kind::song_accepted;
    song_format format = song_format::hmp;  // what its signature says it is
    uint64_t offset = 0;                    // of the signature in the input
    uint64_t length = 0;        // accepted and written: bytes of the song; too_short: its length
    int64_t song_number = 0;    // the number its name carries
    int32_t tracks = 0;         // the announced track count, as a signed 16-bit value
    int32_t markers_found = 0;  // end-of-track markers found before the scan stopped
    skip_reason reason = skip_reason::none;
    std::string why;             // an HMI song skipped: where and what, as describe_skip says it
    uint64_t resume_offset = 0;  // accepted and skipped: where the next signature search begins
    std::string name;            // the song's file name (.hmp or .hmi), written or not
    std::string midi_name;       // the name of its .mid, written or not
    std::optional<entry_facts> entry;  // where its input's directory lists it
    bool whole_input = false;        // accepted: the song is its input whole, named after the input
    std::vector<std::string> files;  // song_written: every file written, in order
    std::vector<std::string> files_replaced;  // song_written: those of `files` that replaced a file
    // song_written: existing files kept under --no-clobber instead of being written; the song
    // counts as kept when its .hmp `name` is among them.
    std::vector<std::string> files_kept;
    std::string note;  // song_note: the text, without a line end
    // Only when the settings ask for song facts (--json):
    std::optional<song_facts> facts;            // accepted: what the header and events say
    std::optional<uint64_t> branch_data_bytes;  // accepted: its branch data, taken or not
    std::string sha256;                         // accepted and written: of the song's bytes
    // With --dedupe, accepted and written: the file of the same song written before in the run;
    // this one is not written again.
    std::string duplicate_of;
    // With --render, written: the song's loop, and the length of its audio when rendered.
    std::optional<double> loop_start_seconds;
    std::optional<double> loop_end_seconds;
    std::optional<double> rendered_seconds;
    // With --render --pack, written: the loop the audio file's tags hold, in samples (frames at
    // its rate); empty when the file is untagged.
    std::optional<uint64_t> loop_start_sample;
    std::optional<uint64_t> loop_length_samples;
    // With --render by the FM synth, written: the instrument banks it played with (an archive's
    // entries, or the files of --banks); empty otherwise.
    std::string rendered_melodic_bank;
    std::string rendered_drum_bank;
    // With --render, written: the loop played ("markers", or "whole_song" for a song without
    // them; empty when played once), the gain applied in dB and the audio's peak in dBFS
    // (empty when silent).
    std::optional<std::string> rendered_loop;
    std::optional<double> gain_db;
    std::optional<double> peak_dbfs;
    // Accepted by the parallel scan for --json alone: its branch data, which the song's length
    // does not depend on, is measured where its files are prepared, off the scan's thread.
    bool branch_data_unmeasured = false;
    // With --json, accepted or written: the keys of its record that the song's turn cannot
    // change, built where the song was prepared (json_song_keys); empty when not built.
    song_record_keys record_keys;
};

using scan_observer = std::function<void(const scan_event&)>;

// A short lower-case phrase for a skip reason, for messages.
std::string describe_skip(const scan_event& event);
