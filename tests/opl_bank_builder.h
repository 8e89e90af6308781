#pragma once

// AdLib instrument banks built in the tests: a few instruments of known registers, in the
// layout of audio/opl/opl_bank.h.

#include <cstdint>
#include <string>
#include <vector>

#include "audio/opl/opl_bank.h"

namespace opl_test {

// A pure tone: a silent modulator, a carrier at the note's pitch (multiple 1) with the given
// attack and release, full while held.
inline opl_instrument tone(uint8_t attack, uint8_t release, uint8_t multiple = 1) {
    opl_instrument instrument;
    instrument.modulator.level = 63;
    instrument.modulator.multiple = 1;
    instrument.modulator.connection = 1;
    instrument.modulator.attack = 15;
    instrument.carrier.multiple = multiple;
    instrument.carrier.attack = attack;
    instrument.carrier.decay = 0;
    instrument.carrier.sustain = 0;
    instrument.carrier.sustaining = 1;
    instrument.carrier.release = release;
    return instrument;
}

inline void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

inline void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

inline void put_operator(uint8_t* p, const opl_operator& op) {
    const uint8_t values[13] = {op.key_scale_level, op.multiple,   op.feedback, op.attack,
                                op.sustain,         op.sustaining, op.decay,    op.release,
                                op.level,           op.tremolo,    op.vibrato,  op.scale_rate,
                                op.connection};
    for (int i = 0; i < 13; ++i) p[i] = values[i];
}

// A bank of the instruments in order, named "INST000", ...: the names first, then the data,
// as the games' banks lie.
inline std::vector<uint8_t> bank_file(const std::vector<opl_instrument>& instruments) {
    const size_t count = instruments.size();
    const size_t names = 28;
    const size_t data = names + 12 * count;
    std::vector<uint8_t> out(data + 30 * count, 0);
    put16(out, 0, 1);
    const char signature[] = "ADLIB-";
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(signature[i]);
    put16(out, 8, static_cast<uint32_t>(count));
    put16(out, 10, static_cast<uint32_t>(count));
    put32(out, 12, static_cast<uint32_t>(names));
    put32(out, 16, static_cast<uint32_t>(data));
    for (size_t n = 0; n < count; ++n) {
        uint8_t* record = out.data() + names + 12 * n;
        put16(out, names + 12 * n, static_cast<uint32_t>(n));
        record[2] = 1;
        const std::string name =
            "INST" + std::string(3 - std::to_string(n).size(), '0') + std::to_string(n);
        for (size_t i = 0; i < name.size() && i < 8; ++i)
            record[3 + i] = static_cast<uint8_t>(name[i]);
        uint8_t* p = out.data() + data + 30 * n;
        p[0] = instruments[n].percussive ? 1 : 0;
        p[1] = instruments[n].voice;
        put_operator(p + 2, instruments[n].modulator);
        put_operator(p + 15, instruments[n].carrier);
        p[28] = instruments[n].modulator.wave;
        p[29] = instruments[n].carrier.wave;
    }
    return out;
}

inline opl_bank bank_of(const std::vector<opl_instrument>& instruments) {
    const std::vector<uint8_t> file = bank_file(instruments);
    opl_bank bank;
    std::string why;
    read_opl_bank(file.data(), file.size(), bank, why);
    return bank;
}

}  // namespace opl_test
