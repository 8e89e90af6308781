// gen_hostile_hmi: writes the HMI inputs shaped to cost the scan more than their size.
//
//   gen_hostile_hmi endless FILE SIGNATURES MIB
//       SIGNATURES HMI headers whose one-track tables all point at one track of MIB MiB of
//       notes at the end of the file, a track without an end: each header's song is that track.
//   gen_hostile_hmi inner FILE SIGNATURES MIB
//       SIGNATURES HMI headers whose two-track tables all point at one inner track of MIB MiB of
//       notes, ended, and a last track of a few notes without an end at the end of the file.
//   gen_hostile_hmi alternating FILE SIGNATURES MIB
//       SIGNATURES HMI headers whose one-track tables point in turn at two tracks of MIB / 2 MiB
//       of notes each, neither with an end: the first ends in an unknown event, the second where
//       the file does.
//   gen_hostile_hmi tracks FILE COUNT
//       one HMI song announcing COUNT tracks, each a chunk holding only its end.
//
// bench/hostile_hmi times the tool on them; the layout is that of docs/hmi.md.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint64_t header_size = 0xEC;
constexpr uint64_t chunk_header_size = 0x5B;

void put32(std::string& b, uint64_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

std::string header(uint64_t tracks) {
    std::string h(header_size, '\0');
    std::memcpy(&h[0], "HMI-MIDISONG061595", 18);
    h[0xD4] = 120;
    put32(h, 0xE4, tracks);
    put32(h, 0xE8, header_size);
    return h;
}

std::string chunk() {
    std::string c(chunk_header_size, '\0');
    std::memcpy(&c[0], "HMI-MIDITRACK", 13);
    put32(c, 0x57, chunk_header_size);
    return c;
}

// A track chunk of at least `size` bytes of notes, followed by `tail`.
std::string notes_track(uint64_t size, const std::string& tail) {
    std::string t = chunk() + std::string("\x00\x90\x3C\x40\x00", 5);
    while (t.size() < size) t += std::string("\x01\x3C\x40\x00", 4);
    return t + tail;
}

// Headers of `signatures` songs, each a table of `per_song` tracks: signature k's track i at
// file offset pick(k, i).
template <typename Pick>
std::string headers(uint64_t signatures, uint64_t per_song, Pick pick) {
    std::string out;
    for (uint64_t k = 0; k < signatures; ++k) {
        std::string h = header(per_song) + std::string(4 * per_song, '\0');
        for (uint64_t i = 0; i < per_song; ++i) {
            put32(h, header_size + 4 * i, pick(k, i) - k * h.size());
        }
        out += h;
    }
    return out;
}

bool write_all(const char* path, const std::string& bytes) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    std::string out;
    if (kind == "endless" && argc == 5) {
        const uint64_t signatures = std::strtoull(argv[3], nullptr, 10);
        const uint64_t size = std::strtoull(argv[4], nullptr, 10) << 20;
        const uint64_t one = header_size + 4;
        for (uint64_t k = 0; k < signatures; ++k) {
            std::string h = header(1) + std::string(4, '\0');
            put32(h, header_size, (signatures - k) * one);
            out += h;
        }
        out += chunk();
        out += std::string("\x00\x90\x3C\x40\x00", 5);
        while (out.size() < signatures * one + size) out += std::string("\x01\x3C\x40\x00", 4);
    } else if (kind == "inner" && argc == 5) {
        const uint64_t signatures = std::strtoull(argv[3], nullptr, 10);
        const uint64_t size = std::strtoull(argv[4], nullptr, 10) << 20;
        const uint64_t tables = signatures * (header_size + 8);
        const std::string inner = notes_track(size, std::string("\x00\xFF\x2F\x00", 4));
        out = headers(signatures, 2,
                      [&](uint64_t, uint64_t i) { return tables + (i == 0 ? 0 : inner.size()); });
        out += inner + notes_track(1024, "");
    } else if (kind == "alternating" && argc == 5) {
        const uint64_t signatures = std::strtoull(argv[3], nullptr, 10);
        const uint64_t size = std::strtoull(argv[4], nullptr, 10) << 19;
        const uint64_t tables = signatures * (header_size + 4);
        const std::string first = notes_track(size, "\x01\xF4");
        out = headers(signatures, 1, [&](uint64_t k, uint64_t) {
            return tables + (k % 2 == 0 ? 0 : first.size());
        });
        out += first + notes_track(size, "");
    } else if (kind == "tracks" && argc == 4) {
        const uint64_t count = std::strtoull(argv[3], nullptr, 10);
        out = header(count) + std::string(4 * count, '\0');
        const std::string track = chunk() + std::string("\x00\xFF\x2F\x00", 4);
        for (uint64_t i = 0; i < count; ++i) {
            put32(out, header_size + 4 * i, out.size());
            out += track;
        }
        out += std::string(16, '\0');
    } else {
        std::fputs(
            "Usage: gen_hostile_hmi endless|inner|alternating FILE SIGNATURES MIB | tracks FILE "
            "COUNT\n",
            stderr);
        return 2;
    }
    if (!write_all(argv[2], out)) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
