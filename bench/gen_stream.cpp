// gen_stream: writes the benchmark's stream inputs to standard output, so that they can be piped
// into quorvel without ever being stored, or saved to a file to compare the two.
//
//   gen_stream big SONG_BYTES TOTAL_BYTES   one song of SONG_BYTES at offset 1 MiB, in filler
//   gen_stream chain TOTAL_BYTES            songs chained so that --whole's measurements fail late
//
// `big`: the song announces one track, its events are filler without FF 2F, and its header
// agrees with the scan for --whole (branch offset, 32-bit count), with one zero branch count
// after it. `chain`: records of 65,587 bytes, each claiming 32,767 tracks whose markers are the
// record's own; the header agrees, so --whole measures the branch data, whose counts are the
// next records' bytes and claim far more records than any input holds.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void write_all(const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, n);
        if (written <= 0) std::exit(1);  // the reader went away: nothing more to do
        data += written;
        n -= static_cast<size_t>(written);
    }
}

// Writes `n` filler bytes: letters, never FF 2F or a signature.
void write_filler(uint64_t n) {
    static std::vector<uint8_t> block(size_t{1} << 20, 'x');
    while (n > 0) {
        const size_t chunk = n < block.size() ? static_cast<size_t>(n) : block.size();
        write_all(block.data(), chunk);
        n -= chunk;
    }
}

std::vector<uint8_t> header(uint32_t tracks_length, uint16_t count) {
    std::vector<uint8_t> bytes(0x32, 0);
    std::memcpy(bytes.data(), "HMIMIDIP", 8);
    put_u32(bytes, 0x20, tracks_length);
    put_u32(bytes, 0x30, count);  // 16-bit count at 0x30, 32-bit count agreeing
    bytes.push_back(0);           // the first track's bytes at 0x32, 0x33: the high half of the
    bytes.push_back(0);           // 32-bit count reads them
    return bytes;
}

uint64_t parse_size(const char* text) {
    char* end = nullptr;
    uint64_t value = std::strtoull(text, &end, 10);
    switch (*end) {
        case 'K':
            return value << 10;
        case 'M':
            return value << 20;
        case 'G':
            return value << 30;
        default:
            return value;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "big" && argc == 4) {
        const uint64_t song = parse_size(argv[2]);
        const uint64_t total = parse_size(argv[3]);
        const uint64_t at = uint64_t{1} << 20;
        // header + filler + FF 2F 00 + one zero branch count
        std::vector<uint8_t> head = header(static_cast<uint32_t>(song - 1), 1);
        if (song > UINT32_MAX || song < head.size() + 4 || at + song > total) return 2;
        write_filler(at);
        write_all(head.data(), head.size());
        write_filler(song - head.size() - 4);
        const uint8_t end[] = {0xFF, 0x2F, 0x00, 0x00};
        write_all(end, sizeof end);
        write_filler(total - at - song);
        return 0;
    }
    if (mode == "chain" && argc == 3) {
        const uint64_t total = parse_size(argv[2]);
        constexpr uint16_t tracks = 32767;
        std::vector<uint8_t> record = header(0, tracks);
        for (uint16_t t = 0; t < tracks; ++t) record.insert(record.end(), {0xFF, 0x2F});
        record.push_back(0);
        put_u32(record, 0x20, static_cast<uint32_t>(record.size()));
        uint64_t done = 0;
        for (; done + record.size() <= total; done += record.size()) {
            write_all(record.data(), record.size());
        }
        write_filler(total - done);
        return 0;
    }
    std::fputs("Usage: gen_stream big SONG_BYTES TOTAL_BYTES | gen_stream chain TOTAL_BYTES\n",
               stderr);
    return 2;
}
