#pragma once

// How the files a song is written as are named: its own copy takes the song's name, and each
// other kind of output lies beside it, named from the song's name with the kind's extension.
// The namer keeps all of these names free for every song of a run, so that no output of one
// song ever meets another song or its outputs.

#include <string>
#include <vector>

#include "settings/run_settings.h"

// The kinds of file a song can be written as.
enum class output_kind {
    song,   // the song's bytes (.hmp or .hmi), with --whole its branch data too
    midi,   // --midi: the song as a Standard MIDI File
    audio,  // --render: the song played in the audio format asked for
};

// The extension of an audio format's files, with its dot (".wav").
const char* audio_extension(audio_format format);

// The extension of `kind`'s file beside its song under `settings` (".mid", ".flac"); nullptr for
// the song's own file, which takes the song's name.
const char* output_extension(output_kind kind, const scan_settings& settings);

// The extensions of the files beside a song whose names a namer keeps free in a run under
// `settings`: ".mid" in every run, so that --midi never changes a song's name, and the audio
// format's with --render. Lower case.
std::vector<std::string> reserved_extensions(const scan_settings& settings);
