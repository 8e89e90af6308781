/*
 * Routes each call to the SoundFont or the FM synthesis by the settings' synth kind.
 * start_synthesis fills the banks shared by the run, and synthesis_for then builds a song's value
 * that may point into them, so a restart must not overlap songs still using them.
 */
#include "audio/song_synthesis.h"

#include "audio/opl/opl_chip.h"
#include "audio/opl/opl_driver.h"

namespace {

// The banks given with --banks, read once before the run's first song.
struct run_banks {
    // Set only after both files have been read, so a failure at the second never offers a
    // half-filled pair.
    bool loaded = false;
    opl_bank melodic;
    opl_bank drums;
} banks;

bool is_fm(const render_settings& settings) {
    return settings.synth != synth_kind::soundfont;
}

}  // namespace

bool start_synthesis(const render_settings& settings, std::string& error) {
    if (!is_fm(settings)) return load_run_soundfont(settings.soundfont, error);
    banks = run_banks{};
    if (!load_opl_library(error)) return false;
    // No bank path is still a success, since songs may bring their own banks.
    if (settings.melodic_bank.empty()) return true;
    if (!load_opl_bank_file(settings.melodic_bank, banks.melodic, error) ||
        !load_opl_bank_file(settings.drum_bank, banks.drums, error)) {
        return false;
    }
    banks.loaded = true;
    return true;
}

song_synthesis synthesis_for(const render_settings& settings, const opl_song_banks* song_banks) {
    song_synthesis synthesis;
    // Only the address is kept: the settings must outlive the returned value.
    synthesis.settings = &settings;
    if (!is_fm(settings)) return synthesis;
    // The song's banks are taken as a pair: if its drums are null, the run's drums don't stand in.
    // Without a melodic bank, the song's pair is passed over for the run's.
    if (song_banks != nullptr && song_banks->melodic != nullptr) {
        synthesis.banks = *song_banks;
    } else if (banks.loaded) {
        synthesis.banks = {&banks.melodic, &banks.drums, settings.melodic_bank, settings.drum_bank};
    }
    return synthesis;
}

channel_defaults synthesis_defaults(const song_synthesis& synthesis) {
    return is_fm(*synthesis.settings) ? general_midi_defaults() : synthesizer_defaults();
}

std::string synthesis_refusal(const song_synthesis& synthesis) {
    if (is_fm(*synthesis.settings) && synthesis.banks.melodic == nullptr) {
        return "no FM instrument banks to play it with (name them with --banks MELODIC,DRUM)";
    }
    return "";
}

bool synthesize_song(const song_synthesis& synthesis, const uint8_t* smf, size_t size,
                     uint32_t sample_rate, synthesis_length length, const sample_sink& sink,
                     uint64_t& frames, std::string& why) {
    const render_settings& settings = *synthesis.settings;
    if (!is_fm(settings)) return synthesize(smf, size, sample_rate, length, sink, frames, why);
    const int voices = settings.synth == synth_kind::opl2 ? opl2_voices : opl3_voices;
    return synthesize_opl(smf, size, sample_rate, voices, synthesis.banks, length, sink, frames,
                          why);
}
