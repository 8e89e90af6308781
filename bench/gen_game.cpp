// quorvel_gen_game: writes a seeded game archive of music for the rendering benchmark
// (bench/render).
//
//   quorvel_gen_game OUT [SONGS] [SEED]
//
// OUT holds SONGS songs (default 16) between blocks of other data, as a game's resource file
// does. Each song is an arrangement of 8 melodic tracks and a drum track at 120 ticks a second,
// 40 to 70 seconds long, with a loop (the HMI controllers 110 and 111) from a few seconds in to
// a few seconds before its end: notes of many lengths on a scale, chords, program changes,
// volume and pan, a bend now and then, so that FluidSynth plays about as many voices as a game
// song makes it play. The same SEED gives the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <vector>

#include "hmp_song_builder.h"

namespace {

struct lcg {
    uint64_t state;
    uint32_t next(uint32_t below) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>((state >> 33) % below);
    }
};

hmp_song_spec game_song(lcg& r) {
    constexpr uint32_t rate = 120;
    hmp_song_spec recipe;
    recipe.tick_rate = rate;
    recipe.layout = r.next(2) == 0 ? hmp_layout::old_layout : hmp_layout::new_layout;
    const uint64_t length = uint64_t{rate} * (40 + r.next(31));
    const uint64_t loop_start = uint64_t{rate} * (2 + r.next(6));
    const uint64_t loop_end = length - uint64_t{rate} * (1 + r.next(4));
    static const uint8_t scale[] = {0, 2, 4, 5, 7, 9, 11};
    recipe.tracks.resize(10);
    for (uint8_t track = 1; track < 10; ++track) {
        hmp_track_spec& t = recipe.tracks[track];
        const uint8_t channel = track == 9 ? 9 : static_cast<uint8_t>(track - 1);
        t.track_id = channel;
        program_change(t, 0, channel, static_cast<uint8_t>(r.next(96)));
        control_change(t, 0, channel, 7, static_cast<uint8_t>(80 + r.next(40)));
        control_change(t, 0, channel, 10, static_cast<uint8_t>(20 + r.next(88)));
        uint64_t at = 0;
        bool loop_started = false, loop_ended = false;
        const uint8_t base = static_cast<uint8_t>(36 + 12 * r.next(3));
        while (at < length - rate) {
            uint64_t gap = channel == 9 ? 30 : 15 * (1 + r.next(8));
            // A loop point inside a held note comes right after it, as in real songs.
            const auto mark = [&](uint64_t point, uint8_t controller, bool& done) {
                if (done || at + gap < point) return;
                const uint64_t delta = point > at ? point - at : 0;
                control_change(t, delta, channel, controller, 0);
                gap -= delta;
                at += delta;
                done = true;
            };
            mark(loop_start, 110, loop_started);
            mark(loop_end, 111, loop_ended);
            const uint8_t key =
                channel == 9 ? static_cast<uint8_t>(35 + r.next(12))
                             : static_cast<uint8_t>(base + 12 * r.next(2) + scale[r.next(7)]);
            const uint64_t held = channel == 9 ? 20 : 30 * (1 + r.next(8));
            const uint8_t voices = channel < 3 ? static_cast<uint8_t>(1 + r.next(3)) : 1;
            for (uint8_t v = 0; v < voices; ++v) {
                note_on(t, v == 0 ? gap : 0, channel, static_cast<uint8_t>(key + 4 * v),
                        static_cast<uint8_t>(70 + r.next(57)));
            }
            if (r.next(20) == 0)
                pitch_bend(t, 0, channel, static_cast<uint16_t>(0x1800 + r.next(0x1000)));
            for (uint8_t v = 0; v < voices; ++v) {
                note_off(t, v == 0 ? held : 0, channel, static_cast<uint8_t>(key + 4 * v));
            }
            at += gap + held;
        }
        t.end_delta = at < length ? length - at : 0;
    }
    return recipe;
}

}  // namespace

int generate(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fputs("Usage: quorvel_gen_game OUT [SONGS] [SEED]\n", stderr);
        return 2;
    }
    const int songs = argc > 2 ? std::atoi(argv[2]) : 16;
    lcg r{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1};
    std::vector<uint8_t> archive = {'R', 'S', 'R', 'C'};
    for (int i = 0; i < songs; ++i) {
        archive.resize(archive.size() + 4096 + r.next(8192), static_cast<uint8_t>(i));
        const hmp_built_song song = build_hmp_song(game_song(r));
        archive.insert(archive.end(), song.bytes.begin(), song.bytes.end());
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()),
              static_cast<std::streamsize>(archive.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "quorvel_gen_game: %s cannot be written\n", argv[1]);
        return 1;
    }
    std::printf("%d\n", songs);
    return 0;
}

int main(int argc, char** argv) {
    // The song builder throws on a recipe it cannot build.
    try {
        return generate(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvel_gen_game: %s\n", error.what());
        return 1;
    }
}
