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
    model_scan_songs(in, argv[1], min_size, "", false);
    return 0;
}
