#pragma once

// The emulated OPL3: the Nuked OPL3 core of libadplug (Debian: libadplug-dev, LGPL-2.1+), the
// same core its CNemuopl plays through, loaded when a run first renders with it, as the
// SoundFont's libraries are: a machine without it runs everything but the FM synthesis.

#include <cstdint>
#include <memory>
#include <string>

struct opl_chip;

struct opl_chip_deleter {
    void operator()(opl_chip* chip) const;
};
using opl_chip_pointer = std::unique_ptr<opl_chip, opl_chip_deleter>;

// Loads the library, once in a run. False with the reason (naming the library and its Debian
// package, or saying the build has no FM synthesis) in `why`.
bool load_opl_library(std::string& why);

// A chip reset, rendering stereo at `sample_rate`; null with the reason in `why`.
opl_chip_pointer make_opl_chip(uint32_t sample_rate, std::string& why);

// Writes `value` to the register `reg` (0x100 and up: the OPL3's second set), as a program
// writes it to the card: the core spaces writes by its bus delay.
void write_opl(opl_chip& chip, uint16_t reg, uint8_t value);

// The next `frames` frames, left and right interleaved.
void generate_opl(opl_chip& chip, int16_t* samples, uint32_t frames);
