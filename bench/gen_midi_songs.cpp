// gen_midi_songs: writes an input of HMP songs for the --midi memory check (bench/midi_memory).
//
//   gen_midi_songs OUTPUT SONG...
//
// Each SONG adds one song, in order: `gaps:N` a two-track song of N MiB whose second track is
// program changes by running status, each after the longest delta (6 bytes of song, up to 115
// of MIDI file each, its gap written as empty events: the most the conversion makes of a byte),
// `small` a short song of notes. Prints one line per song: its
// offset and length, as quorvel's report line gives them.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "hmp_song_builder.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: gen_midi_songs OUTPUT SONG...\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    uint64_t offset = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string kind = argv[i];
        hmp_song_spec recipe;
        if (kind.rfind("gaps:", 0) == 0) {
            const uint64_t size = std::strtoull(kind.c_str() + 5, nullptr, 10) << 20;
            recipe.tracks.resize(2);
            std::vector<uint8_t>& e = recipe.tracks[1].events;
            e = {0x80, 0xC0, 0};
            // The longest delta (2^32 - 1 ticks, five bytes, the last marked) before a program
            // change by running status.
            while (e.size() + 6 < size - 0x308 - 40)
                e.insert(e.end(), {0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0});
        } else if (kind == "small") {
            recipe = simple_hmp_song(hmp_layout::old_layout, 4);
        } else {
            std::fprintf(stderr, "gen_midi_songs: unknown song '%s'\n", kind.c_str());
            return 2;
        }
        const hmp_built_song song = build_hmp_song(recipe);
        out.write(reinterpret_cast<const char*>(song.bytes.data()),
                  static_cast<std::streamsize>(song.bytes.size()));
        std::printf("Found hmp-song at position: %llu length: %zu Bytes\n",
                    static_cast<unsigned long long>(offset), song.tracks_end);
        offset += song.bytes.size();
    }
    out.close();
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
