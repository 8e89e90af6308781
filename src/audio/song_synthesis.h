#pragma once

// The synthesis a run renders with (`render_settings::synth`): the SoundFont's
// (audio/synthesis.h) or the FM chip's (audio/opl/opl_synthesis.h), behind one call.

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/loop_unroll.h"
#include "audio/opl/opl_synthesis.h"
#include "audio/synthesis.h"
#include "settings/run_settings.h"

// Makes ready what every song of the run shares, once, before any song: the SoundFont, or the
// chip's library and the banks given with --banks. False with one line naming what failed in
// `error`.
bool start_synthesis(const render_settings& settings, std::string& error);

// What one song is played with: the run's synthesis and, for the FM synthesis, the song's banks.
struct song_synthesis {
    const render_settings* settings = nullptr;
    opl_song_banks banks;  // none: the song cannot be rendered with the FM synthesis
};

// The song's synthesis: with the FM synthesis, `song_banks` when given (the banks its archive
// names for it), else the run's --banks.
song_synthesis synthesis_for(const render_settings& settings,
                             const opl_song_banks* song_banks = nullptr);

// The controllers, programs and bend the synthesis starts its channels with.
channel_defaults synthesis_defaults(const song_synthesis& synthesis);

// Why a song cannot be rendered with its synthesis, or "" when it can: the FM synthesis needs
// a melodic bank.
std::string synthesis_refusal(const song_synthesis& synthesis);

// Renders the file as synthesize (audio/synthesis.h) does, with the song's synthesis.
bool synthesize_song(const song_synthesis& synthesis, const uint8_t* smf, size_t size,
                     uint32_t sample_rate, synthesis_length length, const sample_sink& sink,
                     uint64_t& frames, std::string& why);
