#pragma once

// The synthesis a run renders with (`render_settings::synth`): the SoundFont's
// (audio/synthesis.h) or the FM chip's (audio/opl/opl_synthesis.h), behind one call.

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/loop_unroll.h"
#include "audio/synthesis.h"
#include "settings/run_settings.h"

// Makes ready what every song of the run shares, once, before any song: the SoundFont, or the
// chip's library and the banks given with --banks. False with one line naming what failed in
// `error`.
bool start_synthesis(const render_settings& settings, std::string& error);

// The controllers, programs and bend the synthesis starts its channels with.
channel_defaults synthesis_defaults(const render_settings& settings);

// Why a song cannot be rendered with the run's synthesis, or "" when it can: the FM synthesis
// needs a melodic bank.
std::string synthesis_refusal(const render_settings& settings);

// Renders the file as synthesize (audio/synthesis.h) does, with the run's synthesis.
bool synthesize_song(const render_settings& settings, const uint8_t* smf, size_t size,
                     uint32_t sample_rate, synthesis_length length, const sample_sink& sink,
                     uint64_t& frames, std::string& why);
