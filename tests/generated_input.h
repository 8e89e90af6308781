#pragma once

// Inputs for the differential tests and the fuzz target: songs with right, short, long, zero and
// negative track counts, partial signatures, stray markers and bytes from the alphabet that
// matters (H M I D P FF 2F 00) among random ones.

#include <cstdint>
#include <random>
#include <string>

inline std::string generated_input(std::mt19937& random) {
    const char alphabet[] = {'H', 'M', 'I', 'D', 'P', '\xFF', '\x2F', '\0'};
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::string out;
    const uint32_t pieces = pick(12);
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        switch (pick(7)) {
            case 0:  // random bytes
                for (uint32_t i = pick(80); i > 0; --i) out += static_cast<char>(random());
                break;
            case 1:  // bytes that matter
                for (uint32_t i = pick(80); i > 0; --i) out += alphabet[pick(8)];
                break;
            case 2:  // a partial signature
                out += std::string("HMIMIDIP").substr(0, 1 + pick(7));
                break;
            case 3:  // a stray marker, or half of one
                out += pick(2) ? std::string("\xFF\x2F\x00", 3) : std::string("\xFF");
                break;
            default: {  // a song whose count may be right, short, long, zero or negative
                const uint32_t tracks = pick(5);
                int32_t count = static_cast<int32_t>(tracks);
                switch (pick(6)) {
                    case 0:
                        count = 0;
                        break;
                    case 1:
                        count = static_cast<int32_t>(tracks) + 1;
                        break;
                    case 2:
                        count = tracks > 0 ? static_cast<int32_t>(tracks) - 1 : 0;
                        break;
                    case 3:
                        count = -static_cast<int32_t>(pick(3)) - 1;
                        break;
                    case 4:
                        count = pick(2) ? 0x8000 : 0x7FFF;
                        break;
                    default:
                        break;
                }
                out += "HMIMIDIP";
                for (int i = 0; i < 40; ++i) out += pick(4) ? '\0' : alphabet[pick(8)];
                out += static_cast<char>(count & 0xFF);
                out += static_cast<char>((count >> 8) & 0xFF);
                for (uint32_t t = 0; t < tracks; ++t) {
                    for (uint32_t i = pick(20); i > 0; --i) {
                        char c = alphabet[pick(8)];
                        out += c;
                        if (c == '\xFF') out += 'x';  // keep FF 2F for the track ends
                    }
                    out += std::string("\xFF\x2F\x00", 3);
                }
                if (pick(4) == 0) out.resize(out.size() - pick(4));  // cut at the very end
                break;
            }
        }
    }
    return out;
}
