#pragma once

// Plays a Standard MIDI File through the emulated OPL3 (audio/opl/opl_chip.h), driven by the
// FM driver model (audio/opl/opl_driver.h) with a song's instrument banks, into stereo samples,
// in the shape of the SoundFont's synthesis (audio/synthesis.h).
//
// Nothing in it depends on the clock or the thread: the same file, banks, voices, rate and
// length give the same samples every run.

#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/opl/opl_bank.h"
#include "audio/synthesis.h"

// The banks a song plays with; `melodic` is required, `drums` may be null (its drum notes are
// then silent).
struct opl_song_banks {
    const opl_bank* melodic = nullptr;
    const opl_bank* drums = nullptr;
    std::string melodic_name;  // where they came from (an archive's entry, a file), for reports
    std::string drum_name;
};

// Renders the file in [smf, smf + size) at `sample_rate` with `voices` voices (opl3_voices or
// opl2_voices) and the banks, handing the samples to `sink` 64 frames at a time (the last
// block may be shorter); `frames` tells how many there were. Tempo changes are followed as
// met. False when the chip's library cannot be loaded, the file cannot be read or the sink
// stops, with a short lower-case reason in `why`. Any thread.
bool synthesize_opl(const uint8_t* smf, size_t size, uint32_t sample_rate, int voices,
                    const opl_song_banks& banks, synthesis_length length, const sample_sink& sink,
                    uint64_t& frames, std::string& why);

// Reads the bank file at `path` into `bank`. False with one line naming the file and the
// reason in `error`.
bool load_opl_bank_file(const std::string& path, opl_bank& bank, std::string& error);
