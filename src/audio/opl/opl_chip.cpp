/*
 * Wraps the emulator core behind an opaque type, in one of two builds chosen by whether the
 * library's name is defined. With it, the first request opens the library and binds three
 * functions, which later calls go through; without it, making a chip fails with a reason. A chip
 * must come from make_opl_chip before anything is written or generated, since the function
 * pointers are null until a load succeeds.
 */
#include "audio/opl/opl_chip.h"

#include <mutex>

#if defined(QUORVEL_ADPLUG_LIBRARY)
#include <adplug/nukedopl.h>

#include "platform/platform.h"

struct opl_chip {
    opl3_chip state;
};

namespace {

// The core's C functions, by their own names.
struct opl_functions {
    void (*OPL3_Reset)(opl3_chip*, Bit32u) = nullptr;
    void (*OPL3_WriteRegBuffered)(opl3_chip*, Bit16u, Bit8u) = nullptr;
    void (*OPL3_GenerateStream)(opl3_chip*, Bit16s*, Bit32u) = nullptr;
} functions;

bool loaded = false;
std::string failure;
std::once_flag once;

void load() {
    std::string why;
    void* library = open_library(QUORVEL_ADPLUG_LIBRARY, why);
    if (library == nullptr) {
        failure = "cannot load " + std::string(QUORVEL_ADPLUG_LIBRARY) +
                  " (Debian: libadplug-2.3.3-0): " + why;
        return;
    }
    // The chain stops at the first function that fails to bind, so `loaded` is true only when all
    // three can be called.
    loaded = bind_library_function(library, QUORVEL_ADPLUG_LIBRARY, "OPL3_Reset",
                                   functions.OPL3_Reset, failure) &&
             bind_library_function(library, QUORVEL_ADPLUG_LIBRARY, "OPL3_WriteRegBuffered",
                                   functions.OPL3_WriteRegBuffered, failure) &&
             bind_library_function(library, QUORVEL_ADPLUG_LIBRARY, "OPL3_GenerateStream",
                                   functions.OPL3_GenerateStream, failure);
}

}  // namespace

void opl_chip_deleter::operator()(opl_chip* chip) const {
    delete chip;
}

bool load_opl_library(std::string& why) {
    // The first attempt's outcome stands for the whole run: a failed load is not tried again, and
    // later callers get the same reason.
    std::call_once(once, load);
    if (!loaded) why = failure;
    return loaded;
}

opl_chip_pointer make_opl_chip(uint32_t sample_rate, std::string& why) {
    if (!load_opl_library(why)) return nullptr;
    opl_chip_pointer chip(new opl_chip{});
    functions.OPL3_Reset(&chip->state, sample_rate);
    return chip;
}

void write_opl(opl_chip& chip, uint16_t reg, uint8_t value) {
    functions.OPL3_WriteRegBuffered(&chip.state, reg, value);
}

void generate_opl(opl_chip& chip, int16_t* samples, uint32_t frames) {
    functions.OPL3_GenerateStream(&chip.state, samples, frames);
}

#else

struct opl_chip {};

void opl_chip_deleter::operator()(opl_chip* chip) const {
    delete chip;
}

bool load_opl_library(std::string& why) {
    why =
        "this build has no FM synthesis: libadplug-dev was not found when it was built "
        "(scripts/install-deps installs it)";
    return false;
}

opl_chip_pointer make_opl_chip(uint32_t, std::string& why) {
    load_opl_library(why);
    return nullptr;
}

// Does nothing, so that callers link in either build; make_opl_chip returns no chip here.
void write_opl(opl_chip&, uint16_t, uint8_t) {}

void generate_opl(opl_chip&, int16_t*, uint32_t) {}

#endif
