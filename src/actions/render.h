#pragma once

// --render: a song's audio file, played from its Standard MIDI File with the run's SoundFont,
// its loop played out as the game plays it and faded at the end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "naming/output_names.h"
#include "settings/run_settings.h"

struct opl_song_banks;  // audio/opl/opl_synthesis.h

// How long a song that plays once may ring on after its last event, at most: its release tail
// is kept until no voice sounds, and a voice that never ends (a looped sample held by a pedal
// never let go) is cut here.
constexpr double max_tail_seconds = 10;

// The most music one song is rendered to: an hour. A song found in a larger file may carry
// deltas of days (a cut or hostile one), whose audio would fill the disk and take as long to
// make; such a song is not rendered, with a note.
constexpr double max_rendered_seconds = 3600;

// The level rule: every sample is multiplied by the run's gain (render_settings::gain_db); a
// song whose peak would then pass this ceiling is rendered again with the gain that puts its
// peak exactly there. No sample clips, a song renders once unless it is that loud, and songs
// below the ceiling keep their levels relative to each other.
constexpr double peak_ceiling_dbfs = -1;

// The factor a gain of `db` decibels multiplies samples by: exactly 1 at 0 dB.
float gain_factor(double db);

struct rendered_song {
    bool rendered = false;      // the audio file was written whole
    std::vector<uint8_t> file;  // render_song's audio file; empty when the song is not rendered
    std::string why;            // when not rendered: a short lower-case reason
    std::string note;           // when rendered: what the user should know, or empty
    std::optional<double> loop_start_seconds;  // the song's loop, when it has one
    std::optional<double> loop_end_seconds;
    // With `pack`: the loop the file's tags hold, in frames at its rate; empty when it has none.
    std::optional<uint64_t> loop_start_frame;
    std::optional<uint64_t> loop_length_frames;
    double rendered_seconds = 0;  // the length of the audio
    // The loop the render played: "markers" (the song's loop markers), "whole_song" (a song
    // without them, looped whole with --loops 2 or more), or empty when it played once.
    std::string loop_played;
    double gain_db = 0;               // the gain applied, after the level rule
    std::optional<double> peak_dbfs;  // the audio's peak after that gain; empty when silent
    // With the FM synthesis: the instrument banks it played with (an archive's entry names, or
    // the files of --banks); empty otherwise.
    std::string melodic_bank;
    std::string drum_bank;
};

// Makes ready what every render of the run shares, once, before any song: loads the SoundFont
// of `settings`. False with one line naming what failed in `error` (a build without FluidSynth
// and libsndfile says so).
bool start_rendering(const render_settings& settings, std::string& error);

// Renders the Standard MIDI File `smf` (the conversion of a song) as `settings` ask:
// - with loop markers (loopStart, loopEnd) and loops of 2 or more, the song to its loop end,
//   then the loop until it has sounded `loops` times, then on into it for fade_seconds more,
//   fading linearly to silence: exactly loop start + loops × loop length + fade seconds long,
//   to the nearest sample at the format's rate;
// - without loop markers and loops of 2 or more (not `pack`): the same with the whole song as
//   its loop, from tick 0 to its end tick;
// - otherwise once, as written, then its release tail until no voice sounds (at most
//   max_tail_seconds);
// - with `pack` and loop markers: the song to its loop start, then one pass of the loop, ending
//   at the loop end, with loop tags (render_pack in audio/pack_render.h), its loop in frames in
//   loop_start_frame and loop_length_frames; without markers (or with a loop shorter than a
//   frame), once with its tail as below, untagged, for the player to loop whole;
// - a song that strikes no note: once, as written, silent, without FluidSynth, with a note.
// With the FM synthesis, the song plays with `banks` when given (its archive's), else with the
// run's --banks; with neither it is not rendered. Any thread, after start_rendering.
// Every sample goes through the level rule above. The file is encoded as it is rendered into
// `output` (emptied first, and again for a second pass); on failure what it holds is to be
// discarded.
rendered_song render_song_into(const std::vector<uint8_t>& smf, const render_settings& settings,
                               const audio_output& output, const opl_song_banks* banks = nullptr);

// render_song_into, the file in memory, in `file`.
rendered_song render_song(const std::vector<uint8_t>& smf, const render_settings& settings,
                          const opl_song_banks* banks = nullptr);
