// The signature searches on their own, in memory: how many bytes a second the streaming scan's
// search (find_signature, run from hit to hit) and the parallel scan's counting (count_patterns,
// in 4 KiB blocks) pass over, for each set of formats a run can look for, on three kinds of
// data. No file is read, so the figures are the search loops' own, apart from the disk.
//
//   quorvel_bench_signatures [MIB] [ROUNDS]     (default 256 MiB, 9 rounds; medians)
//
// One row per data kind and set of formats. A format added to the table is a set of its own
// here, with the rows it makes.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scan/pattern_counts.h"
#include "scan/search.h"

namespace {

// Random bytes; text-like bytes (letters, digits and spaces, many of them 'H' and 'M'); or
// bytes dense in near misses of every signature (each signature's first seven bytes, then a
// random one), with a whole signature every 64 KiB in each.
std::vector<uint8_t> make_data(const std::string& kind, size_t size) {
    std::vector<uint8_t> data(size);
    std::mt19937_64 random(1);
    if (kind == "random") {
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    } else if (kind == "text") {
        const char letters[] = "HMIHMI etaoinshrdlu ETAOINSHRDLU 0123456789-P";
        for (uint8_t& b : data) b = static_cast<uint8_t>(letters[random() % (sizeof letters - 1)]);
    } else {
        for (size_t at = 0; at + 8 <= size; at += 8 + random() % 8) {
            const format_signature& row = format_signatures[random() % format_count];
            std::memcpy(&data[at], row.bytes, 7);
            data[at + 7] = static_cast<uint8_t>(random());
        }
    }
    for (size_t at = 4096; at + longest_signature_size <= size; at += 65536) {
        const format_signature& row = format_signatures[(at / 65536) % format_count];
        std::memcpy(&data[at], row.bytes, row.size);
    }
    return data;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every signature of `formats` in `data`, found from hit to hit; the number found.
size_t search_all(const std::vector<uint8_t>& data, const song_formats& formats) {
    size_t found = 0;
    const uint8_t* p = data.data();
    const uint8_t* const end = data.data() + data.size();
    song_format format = song_format::hmp;
    while (const uint8_t* hit = find_signature(p, size_t(end - p), formats, format)) {
        ++found;
        p = hit + 1;
    }
    return found;
}

// The signatures and pairs of every 4 KiB block, marked as the parallel scan marks them.
size_t count_all(const std::vector<uint8_t>& data, const song_formats& formats) {
    constexpr size_t block = 4096;
    constexpr size_t blocks_at_once = 64;
    std::vector<uint16_t> signatures(blocks_at_once);
    std::vector<uint16_t> pairs(blocks_at_once);
    std::vector<block_marks> marks(blocks_at_once);
    size_t total = 0;
    for (size_t from = 0; from < data.size(); from += block * blocks_at_once) {
        const size_t covered = std::min(block * blocks_at_once, data.size() - from);
        const size_t available = std::min(covered + longest_signature_size - 1, data.size() - from);
        std::fill(signatures.begin(), signatures.end(), 0);
        std::fill(pairs.begin(), pairs.end(), 0);
        count_patterns(&data[from], covered, available, block, signatures.data(), pairs.data(),
                       formats, marks.data());
        for (uint16_t n : signatures) total += n;
    }
    return total;
}

template <typename Run>
double median_gib_per_second(const std::vector<uint8_t>& data, unsigned rounds, const Run& run,
                             size_t& found) {
    std::vector<double> rates;
    for (unsigned i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        found = run();
        rates.push_back(double(data.size()) / (1 << 30) / seconds_since(start));
    }
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const unsigned rounds =
        argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 9;
    const struct {
        const char* name;
        song_formats formats;
    } sets[] = {{"hmp", {true, false}}, {"hmp,hmi", {true, true}}, {"hmi", {false, true}}};
    std::printf("| data | -t | search GiB/s | count GiB/s | found |\n|---|---|---|---|---|\n");
    for (const char* kind : {"random", "text", "near-misses"}) {
        const std::vector<uint8_t> data = make_data(kind, mib << 20);
        for (const auto& set : sets) {
            size_t found = 0;
            size_t counted = 0;
            const double search = median_gib_per_second(
                data, rounds, [&] { return search_all(data, set.formats); }, found);
            const double count = median_gib_per_second(
                data, rounds, [&] { return count_all(data, set.formats); }, counted);
            if (found != counted) {
                std::fprintf(stderr, "%s, -t %s: the search found %zu, the count %zu\n", kind,
                             set.name, found, counted);
                return 1;
            }
            std::printf("| %s | %s | %.2f | %.2f | %zu |\n", kind, set.name, search, count, found);
        }
    }
    return 0;
}
