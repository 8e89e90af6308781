#pragma once

// FluidSynth and libsndfile, loaded when a run renders and not before: the tool starts without
// them (a run that renders nothing maps none of their 60-odd libraries, which cost every run
// about 13 ms), and a machine that lacks them still runs everything but --render.

#include <fluidsynth.h>
#include <sndfile.h>

#include <string>

// The functions the rendering calls, by their own names.
// clang-format off
#define QUORVEL_FLUIDSYNTH_FUNCTIONS(X)                                                     \
    X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setint)                 \
    X(fluid_settings_setnum) X(fluid_settings_setstr) X(new_fluid_synth)                    \
    X(delete_fluid_synth) X(fluid_synth_sfload) X(fluid_synth_get_cc)                       \
    X(fluid_synth_write_float) X(fluid_synth_get_active_voice_count) X(fluid_is_soundfont) \
    X(new_fluid_player) X(delete_fluid_player) X(fluid_player_add_mem)                      \
    X(fluid_player_play) X(fluid_player_get_status) X(fluid_player_get_current_tick)        \
    X(fluid_player_get_total_ticks) X(fluid_set_log_function) X(fluid_synth_add_sfont)     \
    X(fluid_synth_remove_sfont) X(fluid_synth_get_sfont_by_id)
#define QUORVEL_SNDFILE_FUNCTIONS(X) \
    X(sf_open_virtual) X(sf_close) X(sf_command) X(sf_strerror) X(sf_writef_float)
// clang-format on

struct render_libraries {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is a function's name, no expression
#define QUORVEL_RENDER_FUNCTION(name) decltype(&::name) name = nullptr;
    QUORVEL_FLUIDSYNTH_FUNCTIONS(QUORVEL_RENDER_FUNCTION)
    QUORVEL_SNDFILE_FUNCTIONS(QUORVEL_RENDER_FUNCTION)
#undef QUORVEL_RENDER_FUNCTION
};

// Loads both libraries, once in a run, whichever thread asks first. False with the reason
// (naming the library and the Debian package that has it) when either cannot be loaded.
bool load_render_libraries(std::string& why);

// The functions, once load_render_libraries has succeeded.
const render_libraries& render_api();
