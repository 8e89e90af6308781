#include "audio/synthesis.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/render_libraries.h"
#include "platform/platform.h"

namespace {

// The system's General MIDI SoundFonts, in the order they are taken: Debian's and Ubuntu's
// fluid-soundfont-gm, then the names other systems install it under.
constexpr const char* default_soundfonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/soundfonts/default.sf2",
    "/usr/share/soundfonts/FluidR3_GM.sf2",
};

// FluidSynth's frames a block: the file renderer's period, so that its MIDI player sees the
// song's events at the same moments as the fluidsynth program's.
constexpr int block_frames = 64;
constexpr size_t block_samples = 2 * size_t{block_frames};  // stereo

// The run's SoundFont: its path, and a synthesizer that holds it loaded for the whole run.
// Every song's synthesizer plays `font`, loaded once: a load of its own would parse the
// SoundFont's presets and zones again (some 15 MB for fluid-soundfont-gm, on every render
// thread at once) where only the samples were shared.
struct run_soundfont {
    std::string path;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_sfont_t* font = nullptr;
} soundfont;

// SoundFont loads under way. FluidSynth's OpenMP runtime ends the process with only its own line
// ("libgomp: Thread creation failed") when the system refuses a thread it wants for a load: the
// exit handler then says which file and why, in a line of ours.
std::atomic<int> soundfont_loads{0};

void tell_refused_load_threads() {
    if (soundfont_loads.load() == 0) return;
    std::fprintf(stderr,
                 "quorvel: %s: FluidSynth could not start the threads to load the SoundFont (a "
                 "limit on processes? OMP_NUM_THREADS=1 loads it on one)\n",
                 soundfont.path.c_str());
}

// FluidSynth's sfload, counted in `soundfont_loads`.
int load_soundfont_into(fluid_synth_t* synth, const char* path) {
    ++soundfont_loads;
    const int loaded = render_api().fluid_synth_sfload(synth, path, 1);
    --soundfont_loads;
    return loaded;
}

void ignore_log(int, const char*, void*) {}

struct synth_parts {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_player_t* player = nullptr;
    bool holds_font = false;  // the run's SoundFont is on `synth`'s stack, to be taken off

    synth_parts() = default;
    synth_parts(const synth_parts&) = delete;
    synth_parts& operator=(const synth_parts&) = delete;
    ~synth_parts() {
        if (player != nullptr) render_api().delete_fluid_player(player);
        // Taken off first: a synthesizer deletes the SoundFonts on its stack with it.
        if (holds_font) render_api().fluid_synth_remove_sfont(synth, soundfont.font);
        if (synth != nullptr) render_api().delete_fluid_synth(synth);
        if (settings != nullptr) render_api().delete_fluid_settings(settings);
    }
};

fluid_settings_t* deterministic_settings(uint32_t sample_rate) {
    fluid_settings_t* settings = render_api().new_fluid_settings();
    if (settings == nullptr) return nullptr;
    render_api().fluid_settings_setnum(settings, "synth.sample-rate", sample_rate);
    render_api().fluid_settings_setint(settings, "synth.cpu-cores", 1);
    render_api().fluid_settings_setstr(settings, "player.timing-source", "sample");
    // Locking every synthesizer's copy of the samples in memory needs rights and gains nothing.
    render_api().fluid_settings_setint(settings, "synth.lock-memory", 0);
    return settings;
}

// A synthesizer playing the run's SoundFont.
bool make_synth(synth_parts& parts, uint32_t sample_rate, std::string& why) {
    parts.settings = deterministic_settings(sample_rate);
    if (parts.settings != nullptr) parts.synth = render_api().new_fluid_synth(parts.settings);
    if (parts.synth == nullptr) {
        why = "FluidSynth could not make a synthesizer";
        return false;
    }
    if (soundfont.font == nullptr ||
        render_api().fluid_synth_add_sfont(parts.synth, soundfont.font) == FLUID_FAILED) {
        why = "FluidSynth could not load the SoundFont " + soundfont.path;
        return false;
    }
    parts.holds_font = true;
    return true;
}

bool silent(const float* samples, size_t n) {
    // Below half of a 16-bit step: nothing a 16-bit file would hold.
    constexpr float quiet = 0.5f / 32768;
    for (size_t i = 0; i < n; ++i) {
        if (samples[i] > quiet || samples[i] < -quiet) return false;
    }
    return true;
}

}  // namespace

bool load_run_soundfont(const std::string& path, std::string& error) {
    if (!load_render_libraries(error)) return false;
    // FluidSynth's own warnings would interleave with the report lines; its failures are told
    // by the results of its calls.
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
        render_api().fluid_set_log_function(level, ignore_log, nullptr);
    }
    std::string chosen = path;
    if (chosen.empty()) {
        for (const char* candidate : default_soundfonts) {
            file_status status;
            if (status_of(candidate, status)) {
                chosen = candidate;
                break;
            }
        }
        if (chosen.empty()) {
            error =
                "no General MIDI SoundFont found in /usr/share/sounds/sf2 or "
                "/usr/share/soundfonts: install one (Debian: fluid-soundfont-gm) or name one "
                "with --soundfont FILE";
            return false;
        }
    }
    file_status status;
    if (!status_of(chosen, status)) {
        error = chosen + ": " + std::strerror(errno);
        return false;
    }
    // A second load (of another run in the same process, as in the tests) lets the first go.
    if (soundfont.synth != nullptr) render_api().delete_fluid_synth(soundfont.synth);
    if (soundfont.settings != nullptr) render_api().delete_fluid_settings(soundfont.settings);
    soundfont = run_soundfont{};
    soundfont.path = chosen;
    static const bool told_at_exit = std::atexit(tell_refused_load_threads) == 0;
    (void)told_at_exit;
    soundfont.settings = deterministic_settings(44100);
    if (soundfont.settings != nullptr)
        soundfont.synth = render_api().new_fluid_synth(soundfont.settings);
    if (soundfont.synth == nullptr) {
        error = chosen + ": FluidSynth could not make a synthesizer";
        return false;
    }
    const int id = render_api().fluid_is_soundfont(chosen.c_str()) == 0
                       ? FLUID_FAILED
                       : load_soundfont_into(soundfont.synth, chosen.c_str());
    if (id != FLUID_FAILED)
        soundfont.font = render_api().fluid_synth_get_sfont_by_id(soundfont.synth, id);
    if (soundfont.font == nullptr) {
        error = chosen + ": not a SoundFont FluidSynth can load";
        return false;
    }
    return true;
}

channel_defaults synthesizer_defaults() {
    channel_defaults defaults = general_midi_defaults();
    if (soundfont.synth == nullptr) return defaults;
    for (int channel = 0; channel < 16; ++channel) {
        for (int n = 0; n < 128; ++n) {
            int value = 0;
            if (render_api().fluid_synth_get_cc(soundfont.synth, channel, n, &value) == FLUID_OK) {
                defaults.controllers[channel][n] = static_cast<uint8_t>(value);
            }
        }
    }
    return defaults;
}

bool synthesize(const uint8_t* smf, size_t size, uint32_t sample_rate, synthesis_length length,
                const sample_sink& sink, uint64_t& frames, std::string& why) {
    frames = 0;
    if (!load_render_libraries(why)) return false;
    synth_parts parts;
    if (!make_synth(parts, sample_rate, why)) return false;
    parts.player = render_api().new_fluid_player(parts.synth);
    if (parts.player == nullptr ||
        render_api().fluid_player_add_mem(parts.player, smf, size) != FLUID_OK ||
        render_api().fluid_player_play(parts.player) != FLUID_OK) {
        why = "FluidSynth could not play the MIDI file";
        return false;
    }
    float block[block_samples];
    uint64_t tail = 0;
    // Frames rendered since the player passed the song's last tick. The player goes on playing
    // while any voice sounds, and a voice that never ends (a looped sample held) would keep it
    // playing for ever: the tail is cut here too.
    uint64_t past_end = 0;
    int last_tick = -1;  // the song's, once the player has read the file (it walks the file)
    for (;;) {
        size_t wanted = block_frames;
        if (length.frames != 0) {
            if (frames >= length.frames) break;
            if (length.frames - frames < wanted)
                wanted = static_cast<size_t>(length.frames - frames);
        } else if (past_end >= length.tail_cap) {
            break;
        } else if (render_api().fluid_player_get_status(parts.player) != FLUID_PLAYER_PLAYING) {
            // The song has ended: on until no voice sounds and the effects are quiet.
            if (tail >= length.tail_cap ||
                (tail > 0 && render_api().fluid_synth_get_active_voice_count(parts.synth) == 0 &&
                 silent(block, block_samples))) {
                break;
            }
            tail += block_frames;
        }
        // Always a whole block, as the fluidsynth program renders, of which the last may be cut.
        if (render_api().fluid_synth_write_float(parts.synth, block_frames, block, 0, 2, block, 1,
                                                 2) != FLUID_OK) {
            why = "FluidSynth could not render the song";
            return false;
        }
        if (!sink(block, wanted, frames, why)) return false;
        frames += wanted;
        if (length.frames == 0) {
            // The player reads the file as it renders its first block.
            if (last_tick < 0) last_tick = render_api().fluid_player_get_total_ticks(parts.player);
            if (render_api().fluid_player_get_current_tick(parts.player) >= last_tick) {
                past_end += block_frames;
            }
        }
    }
    return true;
}
