// The loop of pack files as SDL_mixer reads it (the library a source port loops its music
// with): the loop start and length of Ogg Vorbis, Opus and FLAC files equal the render's loop
// in frames, to a frame's time; a WAV file loads; a song without a loop has none.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "actions/render.h"
#include "audio/audio_encode.h"
#include "formats/hmp/midi_convert.h"
#include "pack_songs.h"
#include "sf2_builder.h"
#include "test_support.h"

#ifdef QUORVEL_HAVE_SDL_MIXER
#include <SDL.h>
#include <SDL_mixer.h>
#endif

namespace {

#ifdef QUORVEL_HAVE_SDL_MIXER

using bytes = std::vector<uint8_t>;

void write_bytes(const std::string& file, const bytes& data) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

bytes midi_of(const hmp_song_spec& recipe) {
    const bytes song = build_hmp_song(recipe).bytes;
    return convert_hmp_to_midi(song.data(), song.size()).smf;
}

struct SdlMixer : ::testing::Test {
    scratch_dir dir;
    render_settings settings;

    void SetUp() override {
        // No sound card is needed: SDL_mixer reads the loop when it loads a file.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        Mix_Init(MIX_INIT_OGG | MIX_INIT_FLAC | MIX_INIT_OPUS);
        ASSERT_EQ(Mix_OpenAudio(48000, AUDIO_S16SYS, 2, 1024), 0) << Mix_GetError();
        write_bytes((dir.path / "sine.sf2").string(), build_sine_soundfont());
        settings.soundfont = (dir.path / "sine.sf2").string();
        settings.pack = true;
        std::string error;
        ASSERT_TRUE(start_rendering(settings, error)) << error;
    }

    void TearDown() override {
        Mix_CloseAudio();
        Mix_Quit();
        SDL_Quit();
    }
};

TEST_F(SdlMixer, ReadsThePackLoopOfEveryTaggedFormat) {
    const struct {
        const char* what;
        hmp_song_spec recipe;
        bool looped;
    } cases[] = {
        {"an intro and a loop", pack_song(50, 178, 200), true},
        {"a loop at 0", pack_song(0, 64, 90), true},
        {"a loop ending with the song", pack_song(36, 100, 100), true},
        {"no loop", pack_song(50, 178, 200, false), false},
    };
    int file = 0;
    for (const auto& c : cases) {
        for (audio_format format :
             {audio_format::ogg, audio_format::opus, audio_format::flac, audio_format::wav}) {
            settings.format = format;
            const std::string what = std::string(c.what) + audio_extension(format);
            const rendered_song song = render_song(midi_of(c.recipe), settings);
            ASSERT_FALSE(song.file.empty()) << what << ": " << song.why;
            ASSERT_EQ(bool(song.loop_start_frame), c.looped) << what;
            const std::string path =
                (dir.path / ("song" + std::to_string(file++) + audio_extension(format))).string();
            write_bytes(path, song.file);
            Mix_Music* music = Mix_LoadMUS(path.c_str());
            ASSERT_NE(music, nullptr) << what << ": " << Mix_GetError();
            const double start = Mix_GetMusicLoopStartTime(music);
            const double length = Mix_GetMusicLoopLengthTime(music);
            const double end = Mix_GetMusicLoopEndTime(music);
            Mix_FreeMusic(music);
            if (!c.looped || format == audio_format::wav) {
                // SDL_mixer tells no loop of a WAV file; the render tests read its smpl chunk.
                EXPECT_EQ(start, -1.0) << what;
                EXPECT_EQ(length, -1.0) << what;
                continue;
            }
            const double rate = sample_rate_of(format);
            const double frame = 1 / rate;
            EXPECT_NEAR(start, static_cast<double>(*song.loop_start_frame) / rate, frame / 2)
                << what;
            EXPECT_NEAR(length, static_cast<double>(*song.loop_length_frames) / rate, frame / 2)
                << what;
            EXPECT_NEAR(
                end, static_cast<double>(*song.loop_start_frame + *song.loop_length_frames) / rate,
                frame / 2)
                << what;
        }
    }
}

#else

TEST(SdlMixer, ReadsThePackLoopOfEveryTaggedFormat) {
    GTEST_SKIP() << "built without SDL_mixer (Debian: libsdl2-mixer-dev); the loop tags were "
                    "not read back by it";
}

#endif

}  // namespace
