#pragma once

// AdLib instrument banks (.BNK), as the games' FM sound drivers read them: Descent's
// melodic.bnk and drum.bnk, and their Descent 2 pairs.
//
// A bank is a 28-byte header, a list of 12-byte names and a table of 30-byte instruments:
//   0  u16 version            2  6-byte signature: "ADLIB-", but Descent 2's banks begin 00 00
//                                 then "AMLIB-" or "ANLIB-", so neither is checked
//   8  u16 names in use      10  u16 names in all
//  12  u32 offset of the names  16  u32 offset of the instruments    20  8 bytes unused
// A name: u16 index of its instrument, u8 in use, 9 bytes of name ending in NUL.
// An instrument: u8 percussive, u8 voice, the modulator's 13 bytes, the carrier's 13 bytes,
// u8 modulator wave, u8 carrier wave. An operator's bytes, one value each: key scale level,
// multiple, feedback, attack, sustain level, sustaining (EG type), decay, release, total level,
// tremolo (AM), vibrato, key scale rate, connection (1: frequency modulation). Feedback and
// connection are the modulator's; the carrier's are not used.
// All numbers little-endian.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct opl_operator {
    uint8_t key_scale_level = 0;
    uint8_t multiple = 0;
    uint8_t feedback = 0;
    uint8_t attack = 0;
    uint8_t sustain = 0;
    uint8_t sustaining = 0;
    uint8_t decay = 0;
    uint8_t release = 0;
    uint8_t level = 0;  // total level: 0 loudest, 63 quietest
    uint8_t tremolo = 0;
    uint8_t vibrato = 0;
    uint8_t scale_rate = 0;
    uint8_t connection = 0;
    uint8_t wave = 0;
};

struct opl_instrument {
    std::string name;  // up to 9 characters
    bool percussive = false;
    uint8_t voice = 0;
    opl_operator modulator;
    opl_operator carrier;
};

// The bytes an operator's registers take (0x20, 0x40, 0x60, 0x80, 0xE0 at its offset), and the
// channel's feedback and connection (0xC0), as the chip reads them.
struct opl_registers {
    uint8_t modulator[5] = {};
    uint8_t carrier[5] = {};
    uint8_t feedback_connection = 0;
};
opl_registers registers_of(const opl_instrument& instrument);

struct opl_bank {
    uint16_t version = 0;
    uint16_t names_used = 0;
    // One per name, in the name list's order (the order programs and drum notes index), each
    // with the instrument its index names.
    std::vector<opl_instrument> instruments;
};

// Reads the bank in [data, data + size). False with a short lower-case reason in `why` when it
// is not a bank this reader can trust: shorter than its header, no names, a name list or
// instrument table inside the header or outside the file, more names in use than in all, a name
// whose instrument is past the table's end. Nothing is read outside the bytes given.
bool read_opl_bank(const uint8_t* data, size_t size, opl_bank& bank, std::string& why);
