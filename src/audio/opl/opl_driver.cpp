#include "audio/opl/opl_driver.h"

#include <algorithm>
#include <cmath>

// The rules below model a Sound Blaster driver of the games' time playing General MIDI with
// two-operator voices. Where the games' own driver's exact rule is not documented, the choice
// is the one made here, in one function each, so that it can be tuned in one place:
// - voices: the first free voice is the one let go longest ago, so that release tails ring
//   out before they are reused; when every voice sounds, the note struck longest ago is taken;
// - volume: velocity × channel volume × expression, as General MIDI's 40·log10 curve, in the
//   chip's 0.75 dB steps of total level added to the carrier (and to the modulator of an
//   additive instrument, whose modulator is heard too);
// - pitch: the MIDI key at equal temperament from A 440 Hz, moved by the bend, a full bend
//   `bend_range_semitones` either way; the F-number taken in the lowest block that holds it;
// - programs: program P plays the melodic bank's P-th name; a program past its end is silent;
// - drums: on `drum_channel`, key K plays the drum bank's K-th name at key K's pitch, on a
//   melodic voice like any note (an instrument's percussive flag and voice, for the AdLib
//   rhythm mode, are not used); a key past its end is silent;
// - pan (OPL3 only): below `pan_left` the left speaker alone, above `pan_right` the right
//   alone, both between;
// - the sustain pedal (controller 64) holds the keys let go until it is lifted;
// - tracks: an OPL3 card plays an HMP song's tracks that name FM (A002) or OPL3 (A009), an
//   OPL2 card those that name FM, both those that name no card.

namespace {

constexpr double chip_clock = 49716;    // the OPL's sample rate: 14.318 MHz / 288
constexpr double level_step_db = 0.75;  // a step of total level
constexpr int max_level = 63;
constexpr int pan_left = 32;
constexpr int pan_right = 96;

// A channel's operators: the modulator's offset in the registers 0x20-0xF5; the carrier's is
// three on.
constexpr int operator_offset[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};

uint16_t register_set(int voice) {
    return voice < 9 ? 0x000 : 0x100;
}

void write(opl_driver& driver, int reg, int value) {
    driver.writes.push_back({static_cast<uint16_t>(reg), static_cast<uint8_t>(value)});
}

// The total level steps the channel's volume and the note's velocity take away.
int attenuation(const opl_channel_state& channel, int velocity) {
    const double gain =
        (velocity / 127.0) * (channel.volume / 127.0) * (channel.expression / 127.0);
    if (gain <= 0) return max_level;
    const double db = -40 * std::log10(gain);
    return std::min(max_level, static_cast<int>(std::lround(db / level_step_db)));
}

int output_bits(const opl_driver& driver, const opl_channel_state& channel) {
    if (driver.voices <= opl2_voices) return 0;
    if (channel.pan < pan_left) return 0x10;
    if (channel.pan > pan_right) return 0x20;
    return 0x30;
}

double pitch_of(const opl_voice& voice, const opl_channel_state& channel) {
    return voice.note + bend_range_semitones * (channel.bend - 0x2000) / 8192.0;
}

void write_levels(opl_driver& driver, int v) {
    const opl_voice& voice = driver.voice[v];
    const opl_registers regs = registers_of(*voice.instrument);
    const int base = register_set(v) + operator_offset[v % 9];
    const int down = attenuation(driver.channels[voice.channel], voice.velocity);
    const auto level = [down](uint8_t byte) {
        return (byte & 0xC0) | std::min(max_level, (byte & 0x3F) + down);
    };
    const bool additive = (regs.feedback_connection & 1) != 0;
    write(driver, 0x40 + base, additive ? level(regs.modulator[1]) : regs.modulator[1]);
    write(driver, 0x43 + base, level(regs.carrier[1]));
}

void write_pitch(opl_driver& driver, int v, bool key_on) {
    const opl_voice& voice = driver.voice[v];
    const opl_pitch pitch = opl_pitch_of(pitch_of(voice, driver.channels[voice.channel]));
    const int channel = register_set(v) + v % 9;
    write(driver, 0xA0 + channel, pitch.fnum & 0xFF);
    write(driver, 0xB0 + channel, (key_on ? 0x20 : 0) | (pitch.block << 2) | (pitch.fnum >> 8));
}

void write_instrument(opl_driver& driver, int v) {
    const opl_voice& voice = driver.voice[v];
    const opl_registers regs = registers_of(*voice.instrument);
    const int base = register_set(v) + operator_offset[v % 9];
    const int wave_mask = driver.voices <= opl2_voices ? 0x03 : 0x07;
    for (int r = 0; r < 5; ++r) {
        static constexpr int bases[5] = {0x20, 0x40, 0x60, 0x80, 0xE0};
        if (bases[r] == 0x40) continue;  // with the volume, below
        const int mask = bases[r] == 0xE0 ? wave_mask : 0xFF;
        write(driver, bases[r] + base, regs.modulator[r] & mask);
        write(driver, bases[r] + base + 3, regs.carrier[r] & mask);
    }
    write_levels(driver, v);
    write(driver, 0xC0 + register_set(v) + v % 9,
          regs.feedback_connection | output_bits(driver, driver.channels[voice.channel]));
}

void key_off(opl_driver& driver, int v) {
    opl_voice& voice = driver.voice[v];
    if (!voice.keyed) return;
    write_pitch(driver, v, false);
    voice.keyed = false;
    voice.held = false;
    voice.let_go = ++driver.moments;
}

// The voice a new note takes (see the rules at the top).
int choose_voice(opl_driver& driver) {
    int chosen = -1;
    for (int v = 0; v < driver.voices; ++v) {
        const opl_voice& voice = driver.voice[v];
        if (voice.keyed) continue;
        if (chosen < 0 || voice.let_go < driver.voice[chosen].let_go) chosen = v;
    }
    if (chosen >= 0) return chosen;
    chosen = 0;
    for (int v = 1; v < driver.voices; ++v) {
        if (driver.voice[v].struck < driver.voice[chosen].struck) chosen = v;
    }
    key_off(driver, chosen);
    return chosen;
}

const opl_instrument* instrument_for(const opl_driver& driver, int channel, int note) {
    const opl_bank* bank = channel == drum_channel ? driver.drums : driver.melodic;
    const size_t index =
        static_cast<size_t>(channel == drum_channel ? note : driver.channels[channel].program);
    if (bank == nullptr || index >= bank->instruments.size()) return nullptr;
    return &bank->instruments[index];
}

void note_off(opl_driver& driver, int channel, int note) {
    for (int v = 0; v < driver.voices; ++v) {
        opl_voice& voice = driver.voice[v];
        if (!voice.keyed || voice.channel != channel || voice.note != note) continue;
        if (driver.channels[channel].sustain) {
            voice.held = true;
        } else {
            key_off(driver, v);
        }
    }
}

void note_on(opl_driver& driver, int channel, int note, int velocity) {
    for (int v = 0; v < driver.voices; ++v) {
        // A key struck again while it sounds (or the pedal holds it) is let go first.
        opl_voice& voice = driver.voice[v];
        if (voice.keyed && voice.channel == channel && voice.note == note) key_off(driver, v);
    }
    const opl_instrument* instrument = instrument_for(driver, channel, note);
    if (instrument == nullptr) return;
    const int v = choose_voice(driver);
    opl_voice& voice = driver.voice[v];
    voice.keyed = true;
    voice.held = false;
    voice.channel = channel;
    voice.note = note;
    voice.velocity = velocity;
    voice.instrument = instrument;
    voice.struck = ++driver.moments;
    write_instrument(driver, v);
    write_pitch(driver, v, true);
}

template <typename F>
void each_keyed_voice(opl_driver& driver, int channel, F f) {
    for (int v = 0; v < driver.voices; ++v) {
        if (driver.voice[v].keyed && driver.voice[v].channel == channel) f(v);
    }
}

void control_change(opl_driver& driver, int channel, int controller, int value) {
    opl_channel_state& state = driver.channels[channel];
    switch (controller) {
        case 7:
        case 11:
            (controller == 7 ? state.volume : state.expression) = value;
            each_keyed_voice(driver, channel, [&](int v) { write_levels(driver, v); });
            break;
        case 10:
            state.pan = value;
            each_keyed_voice(driver, channel, [&](int v) {
                const opl_registers regs = registers_of(*driver.voice[v].instrument);
                write(driver, 0xC0 + register_set(v) + v % 9,
                      regs.feedback_connection | output_bits(driver, state));
            });
            break;
        case 64:
            state.sustain = value >= 64;
            if (!state.sustain) {
                each_keyed_voice(driver, channel, [&](int v) {
                    if (driver.voice[v].held) key_off(driver, v);
                });
            }
            break;
        case 121:
            state.expression = 127;
            state.bend = 0x2000;
            state.sustain = false;
            break;
        case 120:
        case 123:
            each_keyed_voice(driver, channel, [&](int v) { key_off(driver, v); });
            break;
        default:
            break;
    }
}

}  // namespace

opl_pitch opl_pitch_of(double semitones) {
    const double hertz = 440 * std::pow(2.0, (semitones - 69) / 12);
    opl_pitch pitch;
    for (int block = 0; block < 8; ++block) {
        const long fnum = std::lround(hertz * std::ldexp(1.0, 20 - block) / chip_clock);
        if (fnum < 1024 || block == 7) {
            pitch.block = block;
            pitch.fnum = static_cast<int>(std::clamp<long>(fnum, 0, 1023));
            break;
        }
    }
    return pitch;
}

void start_opl_driver(opl_driver& driver, int voices, const opl_bank* melodic,
                      const opl_bank* drums) {
    driver = opl_driver{};
    driver.voices = std::clamp(voices, 1, opl3_voices);
    driver.melodic = melodic;
    driver.drums = drums;
    write(driver, 0x105, driver.voices > opl2_voices ? 0x01 : 0x00);  // OPL3 mode or not
    write(driver, 0x104, 0x00);                                       // no four-operator voices
    write(driver, 0x01, 0x20);                                        // waveforms on
    write(driver, 0x08, 0x00);
    write(driver, 0xBD, 0x00);  // melodic mode: no rhythm section
}

void drive_opl_event(opl_driver& driver, const uint8_t* event, size_t size) {
    if (size < 2 || event[0] < 0x80 || event[0] >= 0xF0) return;
    const int kind = event[0] & 0xF0;
    const int channel = event[0] & 0x0F;
    const int a = event[1] & 0x7F;
    const bool two = kind != 0xC0 && kind != 0xD0;
    if (two && size < 3) return;
    const int b = two ? event[2] & 0x7F : 0;
    switch (kind) {
        case 0x80:
            note_off(driver, channel, a);
            break;
        case 0x90:
            if (b == 0) {
                note_off(driver, channel, a);
            } else {
                note_on(driver, channel, a, b);
            }
            break;
        case 0xB0:
            control_change(driver, channel, a, b);
            break;
        case 0xC0:
            driver.channels[channel].program = a;
            break;
        case 0xE0:
            driver.channels[channel].bend = a | (b << 7);
            each_keyed_voice(driver, channel, [&](int v) { write_pitch(driver, v, true); });
            break;
        default:
            break;
    }
}

bool opl_voices_sounding(const opl_driver& driver) {
    for (int v = 0; v < driver.voices; ++v) {
        if (driver.voice[v].keyed) return true;
    }
    return false;
}
