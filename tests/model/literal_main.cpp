// The literal model as a command-line tool, `quorvel_literal <file> [minsize]`, for the
// benchmark: same report lines and files as quorvel without options.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "literal_model.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("Usage: quorvel_literal <file> [minsize]\n", stderr);
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "Couldn't open file %s !\n", argv[1]);
        return 1;
    }
    uint32_t min_size = 0;
    if (argc == 3) min_size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    int64_t song_number = 0;
    for (;;) {
        const int64_t position = model_search(in, "HMIMIDIP");
        if (position == -1) break;
        model_extract_song(in, position, argv[1], min_size, "", false, song_number);
    }
    return 0;
}
