#pragma once

// Builds a tiny SoundFont 2 file: one preset (bank 0, program 0) whose one instrument plays a
// looped sine wave on every key, so that rendering can be tested without a large download.
// Header-only and free of the tool's own code, so the tests and the demo generator share it.
//
//   std::vector<uint8_t> sf2 = build_sine_soundfont();

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace sf2_detail {

// `n` bytes, little-endian: the value's 4, then zeros.
inline void put_le(std::vector<uint8_t>& b, uint32_t value, int n) {
    for (int i = 0; i < n; ++i) b.push_back(i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}

// A fixed-length name field, zero-padded.
inline void put_name(std::vector<uint8_t>& b, const std::string& name, size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

inline std::vector<uint8_t> chunk(const char* id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b(id, id + 4);
    put_le(b, static_cast<uint32_t>(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) b.push_back(0);
    return b;
}

inline std::vector<uint8_t> list(const char* type, const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> body(type, type + 4);
    for (const std::vector<uint8_t>& part : parts)
        body.insert(body.end(), part.begin(), part.end());
    return chunk("LIST", body);
}

}  // namespace sf2_detail

// The sine's sample: `periods` periods of 100 points at 44,000 Hz, so exactly 440 Hz at its root
// key 69, looped over all but the first and last period.
inline std::vector<uint8_t> build_sine_soundfont(uint32_t periods = 8) {
    using namespace sf2_detail;
    const uint32_t points = 100 * periods;
    std::vector<uint8_t> samples;
    for (uint32_t i = 0; i < points; ++i) {
        const double v = std::sin(2 * 3.14159265358979323846 * i / 100.0) * 16000;
        put_le(samples, static_cast<uint32_t>(static_cast<int16_t>(std::lround(v))), 2);
    }
    for (int i = 0; i < 46; ++i) put_le(samples, 0, 2);  // the zeros every sample is followed by

    std::vector<uint8_t> ifil, isng, inam;
    put_le(ifil, 2, 2);
    put_le(ifil, 1, 2);
    put_name(isng, "EMU8000", 8);
    put_name(inam, "sine", 6);

    std::vector<uint8_t> phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
    put_name(phdr, "sine", 20);
    put_le(phdr, 0, 2);  // program
    put_le(phdr, 0, 2);  // bank
    put_le(phdr, 0, 2);  // first bag
    put_le(phdr, 0, 4);
    put_le(phdr, 0, 4);
    put_le(phdr, 0, 4);
    put_name(phdr, "EOP", 20);
    put_le(phdr, 0, 2);
    put_le(phdr, 0, 2);
    put_le(phdr, 1, 2);
    put_le(phdr, 0, 12);
    phdr.resize(2 * 38, 0);
    for (uint32_t v : {0u, 0u, 1u, 0u}) put_le(pbag, v, 2);   // one bag, then the terminal
    for (uint32_t v : {41u, 0u, 0u, 0u}) put_le(pgen, v, 2);  // instrument 0, terminal
    put_name(inst, "sine", 20);
    put_le(inst, 0, 2);
    put_name(inst, "EOI", 20);
    put_le(inst, 1, 2);
    for (uint32_t v : {0u, 0u, 2u, 0u}) put_le(ibag, v, 2);
    // Loop continuously (54 = 1), then the sample (53 = 0), last as it must be; terminal.
    for (uint32_t v : {54u, 1u, 53u, 0u, 0u, 0u}) put_le(igen, v, 2);
    put_name(shdr, "sine", 20);
    put_le(shdr, 0, 4);             // start
    put_le(shdr, points, 4);        // end
    put_le(shdr, 100, 4);           // loop start
    put_le(shdr, points - 100, 4);  // loop end
    put_le(shdr, 44000, 4);         // rate
    shdr.push_back(69);             // root key
    shdr.push_back(0);              // correction
    put_le(shdr, 0, 2);             // link
    put_le(shdr, 1, 2);             // mono
    put_name(shdr, "EOS", 20);
    shdr.resize(2 * 46, 0);

    const std::vector<uint8_t> info =
        list("INFO", {chunk("ifil", ifil), chunk("isng", isng), chunk("INAM", inam)});
    const std::vector<uint8_t> sdta = list("sdta", {chunk("smpl", samples)});
    const std::vector<uint8_t> pdta =
        list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod),
                      chunk("pgen", pgen), chunk("inst", inst), chunk("ibag", ibag),
                      chunk("imod", imod), chunk("igen", igen), chunk("shdr", shdr)});
    std::vector<uint8_t> body = {'s', 'f', 'b', 'k'};
    for (const std::vector<uint8_t>* part : {&info, &sdta, &pdta}) {
        body.insert(body.end(), part->begin(), part->end());
    }
    return chunk("RIFF", body);
}
