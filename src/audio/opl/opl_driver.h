#pragma once

// The FM driver: MIDI channel events in, register writes for an OPL2 or OPL3 out, as a game's
// sound driver played the song on a Sound Blaster with its instrument banks.
//
// Every rule the driver follows is in opl_driver.cpp, in one place each, where it says what it
// models and why; the numbers that tune it are the constants at its top.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/opl/opl_bank.h"

// One register write: 0x000-0x0FF the chip's first register set, 0x100-0x1FF the OPL3's second.
struct opl_write {
    uint16_t reg = 0;
    uint8_t value = 0;
};

// 18 two-operator voices on an OPL3, 9 on an OPL2 (or an OPL3 in its OPL2 mode).
constexpr int opl3_voices = 18;
constexpr int opl2_voices = 9;

// The range a full pitch bend moves a note, in semitones either way.
constexpr double bend_range_semitones = 2;

// The MIDI channel (from 0) whose notes are drums: General MIDI's channel 10.
constexpr int drum_channel = 9;

struct opl_voice {
    bool keyed = false;  // its key is on: a note sounds and has not been let go
    bool held = false;   // let go while the sustain pedal is down: sounds until it is up
    int channel = -1;    // the MIDI channel of its note; -1 never used
    int note = 0;        // the MIDI key
    int velocity = 0;
    const opl_instrument* instrument = nullptr;
    uint64_t struck = 0;  // when its note was struck, in the driver's moments
    uint64_t let_go = 0;  // when its key went off, in the same moments
};

struct opl_channel_state {
    int program = 0;
    int volume = 100;
    int expression = 127;
    int pan = 64;
    int bend = 0x2000;
    bool sustain = false;
};

struct opl_driver {
    int voices = opl3_voices;
    const opl_bank* melodic = nullptr;
    const opl_bank* drums = nullptr;
    std::array<opl_voice, opl3_voices> voice{};
    std::array<opl_channel_state, 16> channels{};
    uint64_t moments = 0;           // notes struck and keys let go so far: the driver's clock
    std::vector<opl_write> writes;  // what the events asked for, in order; the caller empties it
};

// Starts a driver of `voices` voices (opl3_voices or opl2_voices) with the banks, either of
// which may be null (its notes then do not sound), and queues the chip's setup writes.
void start_opl_driver(opl_driver& driver, int voices, const opl_bank* melodic,
                      const opl_bank* drums);

// Takes one MIDI channel event (status byte first, running status resolved) and queues the
// writes it makes. Events of other kinds (metas, sysex) and cut events are ignored.
void drive_opl_event(opl_driver& driver, const uint8_t* event, size_t size);

// True while a voice's key is on or held by the pedal.
bool opl_voices_sounding(const opl_driver& driver);

// The F-number and block the chip plays `semitones` at (a MIDI key with a fraction: 69.0 is
// A 440 Hz), at the chip's 49,716 Hz clock: f = fnum * 49716 / 2^(20 - block).
struct opl_pitch {
    int fnum = 0;
    int block = 0;
};
opl_pitch opl_pitch_of(double semitones);
