#pragma once

// Plays a Standard MIDI File through FluidSynth with the run's SoundFont, into stereo samples.
//
// The same file, SoundFont, rate and frame count give the same samples, every run and on any
// thread: each song gets a synthesizer of its own, made afresh, on one core (synth.cpu-cores 1),
// driven by FluidSynth's own MIDI player timed by the samples rendered (player.timing-source
// "sample"), never by the clock, and pulled in blocks of 64 frames as the fluidsynth program's
// file renderer pulls them. Reverb and chorus are FluidSynth's defaults: both are fixed filters
// with no randomness in them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/loop_unroll.h"

// Finds and loads the SoundFont for the run, once: `path`, or when empty the system's General
// MIDI SoundFont. Loading it here keeps its samples in FluidSynth's sample cache for the whole
// run, so that every song's synthesizer shares them instead of reading them again. False with
// one line saying what failed (naming the file, or the package that installs a default) in
// `error`. Call before any song is rendered.
bool load_run_soundfont(const std::string& path, std::string& error);

// The controllers, programs and bend a fresh synthesizer starts its channels with.
channel_defaults synthesizer_defaults();

// How long to render.
struct synthesis_length {
    // 0: until the file's last event, then on until no voice sounds, at most `tail_cap` frames
    // more. Otherwise exactly this many frames.
    uint64_t frames = 0;
    uint64_t tail_cap = 0;
};

// Takes the samples as they are rendered, `frames` frames stereo interleaved, the first of them
// frame `first` of the song; false stops the rendering, with the reason in `why`.
using sample_sink =
    std::function<bool(const float* samples, size_t frames, uint64_t first, std::string& why)>;

// Renders the file in [smf, smf + size) at `sample_rate` with the run's SoundFont, handing the
// samples to `sink` a block at a time; `frames` tells how many there were. False when FluidSynth
// refuses (too little memory, a file it cannot read) or the sink stops, with a short lower-case
// reason in `why`. Any thread.
bool synthesize(const uint8_t* smf, size_t size, uint32_t sample_rate, synthesis_length length,
                const sample_sink& sink, uint64_t& frames, std::string& why);
