// A build without FluidSynth or libsndfile: the command line refuses --render, so no song is
// ever rendered.

#include "actions/render.h"

bool start_rendering(const render_settings&, std::string& error) {
    error = "--render is not in this build (it needs FluidSynth and libsndfile)";
    return false;
}

rendered_song render_song(const std::vector<uint8_t>&, const render_settings&,
                          const opl_song_banks*) {
    rendered_song result;
    result.why = "--render is not in this build";
    return result;
}

rendered_song render_song_into(const std::vector<uint8_t>& smf, const render_settings& settings,
                               const audio_output&, const opl_song_banks* banks) {
    return render_song(smf, settings, banks);
}
