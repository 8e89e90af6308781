// quorvel_gen_image: writes a seeded test image for the benchmark (bench/run).
//
//   quorvel_gen_image KIND SIZE SEED OUT [MANIFEST]
//
// KIND is one of
//   realistic    filler of mixed regions (random data, zeros, FF runs, ASCII text, tables of
//                small integers) with 2,000 songs per GiB spread over the image;
//   adversarial  filler where about one byte in four is 'H' or FF and near misses of the
//                signature are frequent, songs whose tracks are dense in FF bytes (never
//                followed by 2F) and in 2F bytes (never preceded by FF), same song density;
//   nosong       the realistic filler alone;
//   devices      the realistic filler with songs of 100 KiB to 200 KiB, each of 32 tracks that
//                name 5 sound device ids each (160 a song, some of them unknown ids), same
//                song density.
// SIZE is the exact image size in bytes, with an optional K, M or G suffix (powers of 1024).
// The image is the same for the same KIND, SIZE and SEED. On success the number of songs placed
// is printed on standard output as one integer, and MANIFEST, when given, receives one line per
// song exactly as quorvel reports it ("Found hmp-song at position: P length: L Bytes").
//
// Songs are 2 KiB to 200 KiB (about equally many in each doubling, so most are small), 1 to 16
// tracks, old or new header variant, each track ended by FF 2F 00 and holding no FF 2F before
// that. The branch data (one zero byte per track) follows the last track. Outside the placed
// songs the signature "HMIMIDIP" never occurs: every block is checked before it is written.
// The image is written to OUT.tmp and renamed to OUT once complete, so an interrupted run never
// leaves a truncated image under the final name.

#include <unistd.h>  // unlink

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kib = 1024;
constexpr uint64_t mib = 1024 * kib;
constexpr uint64_t gib = 1024 * mib;

constexpr uint64_t songs_per_gib = 2000;
constexpr uint64_t min_song_size = 2 * kib;
constexpr uint64_t max_song_size = 200 * kib;
constexpr int max_tracks = 16;

// Large blocks keep the write calls few; 64 MiB measured no slower than 256 MiB here.
constexpr size_t block_size = 64 * mib;

const uint8_t signature[8] = {'H', 'M', 'I', 'M', 'I', 'D', 'I', 'P'};

enum class image_kind { realistic, adversarial, nosong, devices };

// xoshiro256**, seeded through splitmix64: fast, and the same sequence on every platform (the
// standard library's distributions are not, so none is used).
struct rng {
    uint64_t s[4];
};

uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

rng make_rng(uint64_t seed) {
    rng r{};
    for (uint64_t& word : r.s) word = splitmix64(seed);
    return r;
}

uint64_t rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

uint64_t next(rng& r) {
    const uint64_t result = rotl(r.s[1] * 5, 7) * 9;
    const uint64_t t = r.s[1] << 17;
    r.s[2] ^= r.s[0];
    r.s[3] ^= r.s[1];
    r.s[1] ^= r.s[2];
    r.s[0] ^= r.s[3];
    r.s[2] ^= t;
    r.s[3] = rotl(r.s[3], 45);
    return result;
}

// A value in [0, n), n > 0 (multiply-shift; the tiny bias does not matter here).
uint64_t below(rng& r, uint64_t n) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(next(r)) * n) >> 64);
}

// A value in [lo, hi].
uint64_t between(rng& r, uint64_t lo, uint64_t hi) {
    return lo + below(r, hi - lo + 1);
}

bool chance(rng& r, unsigned percent) {
    return below(r, 100) < percent;
}

[[noreturn]] void die(const char* format, const char* what, const char* why) {
    std::fprintf(stderr, format, what, why);
    std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// Songs

struct song {
    std::vector<uint8_t> bytes;  // signature up to and including the 00 after the last FF 2F
    int tracks = 0;
};

void put_le32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void append_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// True when the little-endian bytes of v hold FF followed by 2F.
bool le32_has_marker(uint32_t v) {
    for (int i = 0; i < 3; ++i) {
        if (((v >> (8 * i)) & 0xFFFF) == 0x2FFF) return true;
    }
    return false;
}

// An HMP delta time: 7-bit groups, least significant first, bit 7 set on the last byte.
void append_delta(std::vector<uint8_t>& out, uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value | 0x80));
}

void append_realistic_event(rng& r, std::vector<uint8_t>& out, unsigned channel) {
    // At 120 ticks per second: most events at once or within a tenth of a second, a few after up
    // to two seconds (two-byte deltas), so that even the largest songs play for minutes, not
    // hours.
    const uint64_t d = below(r, 100);
    append_delta(out, d < 60   ? 0
                      : d < 98 ? static_cast<uint32_t>(between(r, 1, 12))
                               : static_cast<uint32_t>(between(r, 13, 240)));
    const uint64_t kind = below(r, 100);
    const auto data = [&r] { return static_cast<uint8_t>(below(r, 128)); };
    if (kind < 70) {  // note on; velocity 0 is the usual note off
        out.push_back(static_cast<uint8_t>(0x90 | channel));
        out.push_back(static_cast<uint8_t>(between(r, 24, 100)));
        out.push_back(chance(r, 45) ? 0 : static_cast<uint8_t>(between(r, 40, 127)));
    } else if (kind < 85) {
        out.push_back(static_cast<uint8_t>(0xB0 | channel));
        if (chance(r, 3)) {
            // HMI loop controllers 110/111 carry values of 0x80 and above, FF included.
            out.push_back(chance(r, 50) ? 110 : 111);
            out.push_back(chance(r, 50) ? 0xFF : static_cast<uint8_t>(between(r, 0x80, 0xFE)));
        } else {
            out.push_back(static_cast<uint8_t>(between(r, 1, 100)));
            out.push_back(data());
        }
    } else if (kind < 95) {
        out.push_back(static_cast<uint8_t>(0xE0 | channel));
        out.push_back(data());
        out.push_back(data());
    } else {
        out.push_back(static_cast<uint8_t>(0xC0 | channel));
        out.push_back(data());
    }
}

// Delta 0 and a program change to instrument 0: three bytes of valid events.
void append_program_change(std::vector<uint8_t>& body) {
    body.push_back(0x80);
    body.push_back(0xC0);
    body.push_back(0x00);
}

// Track bytes meant to slow down an end-of-track search: about one byte in four is FF, many
// others are 2F; the pairs FF 2F are removed afterwards.
void append_adversarial_bytes(rng& r, std::vector<uint8_t>& out, size_t n) {
    for (size_t i = 0; i < n; i += 4) {
        const uint64_t x = next(r);
        uint8_t group[4] = {0xFF, static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                            static_cast<uint8_t>(x >> 16)};
        if ((x >> 24) % 3 == 0) group[2] = 0x2F;
        if ((x >> 32) % 5 == 0) group[3] = 0xFF;  // runs of FF
        for (size_t k = 0; k < 4 && i + k < n; ++k) out.push_back(group[k]);
    }
}

// Removes from track bytes every FF 2F (2F becomes 2E, still a data byte) and every signature
// (P becomes Q), so the only markers in a song are its track ends.
void clean_track_body(uint8_t* b, size_t n) {
    for (size_t i = 0; i + 1 < n; ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0x2F) b[i + 1] = 0x2E;
    }
    for (size_t i = 0; i + 8 <= n; ++i) {
        if (std::memcmp(b + i, signature, 8) == 0) b[i + 7] = 'Q';
    }
}

// Chooses how many bytes of events each track gets, for a song of about `target` bytes.
std::vector<size_t> plan_tracks(rng& r, int tracks, size_t header_size, size_t target) {
    std::vector<size_t> events(static_cast<size_t>(tracks), 0);
    const size_t fixed = header_size + static_cast<size_t>(tracks) * 16;
    size_t budget = target > fixed ? target - fixed : 0;
    // Track 0 is often just a delta and the end marker; empty tracks are common too.
    std::vector<uint64_t> weight(static_cast<size_t>(tracks), 0);
    uint64_t total = 0;
    for (int t = 0; t < tracks; ++t) {
        const bool empty = tracks > 1 && ((t == 0 && chance(r, 70)) || chance(r, 15));
        weight[static_cast<size_t>(t)] = empty ? 0 : between(r, 1, 100);
        total += weight[static_cast<size_t>(t)];
    }
    if (total == 0) {
        weight.back() = 1;
        total = 1;
    }
    for (size_t t = 0; t < events.size(); ++t) events[t] = budget * weight[t] / total;
    return events;
}

// Builds one song of about `target` bytes (never less than min_song_size).
song make_song(rng& r, image_kind kind, size_t target) {
    song s;
    s.tracks = kind == image_kind::devices ? 32 : static_cast<int>(between(r, 1, max_tracks));
    const bool new_variant = chance(r, 50);
    const size_t header_size = new_variant ? 0x388 : 0x308;
    const std::vector<size_t> plan = plan_tracks(r, s.tracks, header_size, target);

    std::vector<std::vector<uint8_t>> bodies(static_cast<size_t>(s.tracks));
    for (size_t t = 0; t < bodies.size(); ++t) {
        const unsigned channel = static_cast<unsigned>(t % 16);
        std::vector<uint8_t>& body = bodies[t];
        body.reserve(plan[t] + 16);
        if (kind == image_kind::adversarial) {
            append_adversarial_bytes(r, body, plan[t]);
        } else {
            while (body.size() < plan[t]) append_realistic_event(r, body, channel);
        }
    }

    const uint32_t seconds = static_cast<uint32_t>(between(r, 20, 400));
    for (;;) {
        size_t length = header_size;
        for (const auto& body : bodies) length += 12 + body.size() + 4;
        if (length < min_song_size) {  // grow the last track up to the smallest song size
            while (length < min_song_size) {
                if (kind == image_kind::adversarial) {
                    append_adversarial_bytes(r, bodies.back(), min_song_size - length);
                } else {
                    append_realistic_event(r, bodies.back(), 0);
                }
                length = header_size;
                for (const auto& body : bodies) length += 12 + body.size() + 4;
            }
        }
        // A length field whose bytes read FF 2F would end the song early: lengthen that track
        // (for the song's length, the last one) by one program change and try again.
        bool fields_clean = true;
        for (auto& body : bodies) {
            if (le32_has_marker(static_cast<uint32_t>(12 + body.size() + 4))) {
                append_program_change(body);
                fields_clean = false;
            }
        }
        if (fields_clean && le32_has_marker(static_cast<uint32_t>(length))) {
            append_program_change(bodies.back());
            fields_clean = false;
        }
        if (fields_clean) break;
    }

    std::vector<uint8_t>& out = s.bytes;
    out.assign(header_size, 0);
    std::memcpy(out.data(), signature, 8);
    if (new_variant) std::memcpy(out.data() + 8, "013195", 6);
    static const uint32_t quarter_ticks[4] = {120, 192, 384, 480};
    put_le32(out.data() + 0x30, static_cast<uint32_t>(s.tracks));
    put_le32(out.data() + 0x34, quarter_ticks[below(r, 4)]);
    put_le32(out.data() + 0x38, 120);
    put_le32(out.data() + 0x3C, seconds);
    for (int c = 0; c < 16; ++c) put_le32(out.data() + 0x40 + 4 * c, static_cast<uint32_t>(c + 1));
    if (new_variant) {
        for (size_t f = 0; f < 128; ++f) out[0x300 + f] = chance(r, 10) ? 1 : 0;
    }
    if (kind == image_kind::devices) {
        // The cards' ids, and ids no card has, which a report writes in hex.
        static const uint32_t ids[] = {0xA000, 0xA001, 0xA002, 0xA005, 0xA007,
                                       0xA008, 0xA009, 0xA00A, 0xA003, 0xA00F};
        for (size_t slot = 0; slot < 32 * 5; ++slot) {
            put_le32(out.data() + 0x80 + 4 * slot, ids[below(r, sizeof ids / sizeof ids[0])]);
        }
    }
    std::vector<size_t> marker_at;
    for (size_t t = 0; t < bodies.size(); ++t) {
        std::vector<uint8_t>& body = bodies[t];
        clean_track_body(body.data(), body.size());
        append_le32(out, static_cast<uint32_t>(t));
        append_le32(out, static_cast<uint32_t>(12 + body.size() + 4));
        append_le32(out, static_cast<uint32_t>(t % 16));
        out.insert(out.end(), body.begin(), body.end());
        out.push_back(0x80);  // delta 0, then the end of the track
        marker_at.push_back(out.size());
        out.push_back(0xFF);
        out.push_back(0x2F);
        out.push_back(0x00);
    }
    put_le32(out.data() + 0x20, static_cast<uint32_t>(out.size()));

    // The song must read back exactly as placed: its FF 2F pairs are its track ends and nothing
    // else, and its signature is its only one.
    size_t k = 0;
    for (size_t i = 8; i + 1 < out.size(); ++i) {
        if (out[i] == 0xFF && out[i + 1] == 0x2F) {
            if (k >= marker_at.size() || marker_at[k] != i) {
                std::fprintf(stderr, "quorvel_gen_image: internal error: stray FF 2F in a song\n");
                std::exit(1);
            }
            ++k;
        }
    }
    for (size_t i = 1; i + 8 <= out.size(); ++i) {
        if (std::memcmp(out.data() + i, signature, 8) == 0) {
            std::fprintf(stderr, "quorvel_gen_image: internal error: second signature in a song\n");
            std::exit(1);
        }
    }
    if (k != marker_at.size()) {
        std::fprintf(stderr, "quorvel_gen_image: internal error: missing track end\n");
        std::exit(1);
    }
    return s;
}

// About equally many songs in each doubling of size from 2 KiB to 200 KiB; for `devices`, any
// size from 100 KiB to 200 KiB.
size_t choose_song_size(rng& r, image_kind kind) {
    if (kind == image_kind::devices)
        return static_cast<size_t>(between(r, 100 * kib, max_song_size));
    const uint64_t octave = below(r, 7);
    const uint64_t lo = min_song_size << octave;
    const uint64_t hi = std::min<uint64_t>(lo * 2, max_song_size);
    return static_cast<size_t>(between(r, lo, hi));
}

// ---------------------------------------------------------------------------------------------
// Filler

const char* const words[] = {
    "the",    "music",   "level",     "player",  "sound",  "driver",   "file",     "data",
    "error",  "loading", "press",     "any",     "key",    "to",       "continue", "game",
    "over",   "score",   "copyright", "all",     "rights", "reserved", "version",  "setup",
    "config", "memory",  "not",       "enough",  "track",  "volume",   "menu",     "options",
    "quit",   "save",    "load",      "mission", "MIDI",   "card",     "port",     "IRQ",
    "DMA",    "Sound",   "Blaster",   "General", "ROM",    "HMI",      "init",     "failed",
    "ok",     "of",      "and",       "in",      "is",     "for",
};
constexpr size_t word_count = sizeof(words) / sizeof(words[0]);

struct word_table {
    size_t length[word_count];
};

word_table make_word_table() {
    word_table t{};
    for (size_t i = 0; i < word_count; ++i) t.length[i] = std::strlen(words[i]);
    return t;
}

const word_table word_lengths = make_word_table();

void fill_random(rng& r, uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = next(r);
        std::memcpy(p + i, &x, 8);
    }
    if (i < n) {
        const uint64_t x = next(r);
        std::memcpy(p + i, &x, n - i);
    }
}

void fill_text(rng& r, uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint64_t x = next(r);
        const size_t pick = (x & 0xFFFF) % word_count;
        const char* w = words[pick];
        const size_t len = word_lengths.length[pick];
        const size_t take = std::min(len, n - i);
        std::memcpy(p + i, w, take);
        i += take;
        if (i < n) p[i++] = ((x >> 16) % 12 == 0) ? '\n' : ((x >> 24) % 9 == 0) ? '.' : ' ';
    }
}

// Tables of small little-endian integers, like the data segments of a program.
void fill_table(rng& r, uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint64_t x = next(r);
        uint8_t word[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>((x >> 8) % 4), 0, 0};
        const size_t take = std::min<size_t>(4, n - i);
        std::memcpy(p + i, word, take);
        i += take;
    }
}

void fill_realistic(rng& r, uint8_t* p, size_t n) {
    const uint64_t pick = below(r, 100);
    if (pick < 30) {
        fill_random(r, p, n);
    } else if (pick < 55) {
        std::memset(p, 0, n);
    } else if (pick < 65) {
        std::memset(p, 0xFF, n);
    } else if (pick < 90) {
        fill_text(r, p, n);
    } else {
        fill_table(r, p, n);
    }
}

// About one byte in four is 'H' or FF, and near misses of the signature (a prefix followed by a
// wrong byte, or the whole signature with one byte changed) come every few dozen bytes.
void fill_adversarial(rng& r, uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint64_t x = next(r);
        if ((x & 0x7) == 0 && n - i >= 8) {
            uint8_t miss[8];
            std::memcpy(miss, signature, 8);
            const unsigned wrong = static_cast<unsigned>((x >> 3) % 8);  // byte to spoil
            uint8_t v = static_cast<uint8_t>(x >> 8);
            if (v == signature[wrong]) v ^= 0x01;
            miss[wrong] = v;
            // Long prefixes ("HMIMID", "HMIMIDI") are the costliest for a byte-wise search.
            const size_t len = ((x >> 16) & 1) ? 8 : wrong + 1;
            std::memcpy(p + i, miss, len);
            i += len;
            continue;
        }
        uint8_t group[8];
        std::memcpy(group, &x, 8);
        group[0] = (x & 0x100) ? 'H' : 0xFF;
        group[4] = (x & 0x200) ? 'H' : 0xFF;
        const size_t take = std::min<size_t>(8, n - i);
        std::memcpy(p + i, group, take);
        i += take;
    }
}

void fill(image_kind kind, rng& r, uint8_t* p, size_t n) {
    if (kind == image_kind::adversarial) {
        fill_adversarial(r, p, n);
    } else {
        fill_realistic(r, p, n);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

// The image under construction: one reused block, checked for stray signatures and written
// when full. The last 7 bytes of each block are kept in front of the next so that a signature
// across a block boundary is seen too.
struct image_writer {
    std::FILE* out = nullptr;
    const char* path = nullptr;
    std::vector<uint8_t> block;  // 7 carried bytes, then up to block_size new ones
    size_t fill = 7;
    uint64_t written = 0;  // bytes handed to the file so far
    std::vector<uint64_t> song_starts;
    size_t next_song = 0;  // the first song start not yet passed by the check
};

constexpr size_t carry = 7;

// The first "HMIMIDIP" in [from, end), or nullptr: memchr finds each candidate 'H' at SIMD
// speed, and is everywhere, unlike memmem.
uint8_t* find_signature(uint8_t* from, uint8_t* end) {
    while (end - from >= 8) {
        void* h = std::memchr(from, signature[0], static_cast<size_t>(end - from - 7));
        if (h == nullptr) return nullptr;
        uint8_t* at = static_cast<uint8_t*>(h);
        if (std::memcmp(at, signature, 8) == 0) return at;
        from = at + 1;
    }
    return nullptr;
}

// Patches every "HMIMIDIP" in the block that is not a placed song: the 'P' becomes 'Q', which
// cannot start a new signature. Only filler can hold one, since songs are checked when built.
void check_block(image_writer& w) {
    const uint64_t block_origin = w.written - carry;  // image offset of block[0]
    uint8_t* base = w.block.data();
    const size_t have = w.fill;
    size_t from = w.written == 0 ? carry : 0;
    while (from + 8 <= have) {
        uint8_t* hit = find_signature(base + from, base + have);
        if (hit == nullptr) break;
        const size_t at = static_cast<size_t>(hit - base);
        const uint64_t offset = block_origin + at;
        while (w.next_song < w.song_starts.size() && w.song_starts[w.next_song] < offset) {
            ++w.next_song;
        }
        if (w.next_song < w.song_starts.size() && w.song_starts[w.next_song] == offset) {
            from = at + 8;
            continue;
        }
        base[at + 7] = 'Q';  // at + 7 >= carry: the occurrence ends in this block's new bytes
        from = at + 1;
    }
}

void flush_block(image_writer& w) {
    if (w.fill == carry) return;
    check_block(w);
    const size_t n = w.fill - carry;
    if (std::fwrite(w.block.data() + carry, 1, n, w.out) != n) {
        die("quorvel_gen_image: %s: write error: %s\n", w.path, std::strerror(errno));
    }
    w.written += n;
    std::memmove(w.block.data(), w.block.data() + w.fill - carry, carry);
    w.fill = carry;
}

void write_filler(image_writer& w, image_kind kind, rng& r, uint64_t n) {
    while (n > 0) {
        if (w.fill == w.block.size()) flush_block(w);
        // Regions of 1 KiB to 1 MiB, each of one sort of filler.
        const uint64_t region = std::min<uint64_t>(n, between(r, kib, mib));
        uint64_t left = region;
        while (left > 0) {
            if (w.fill == w.block.size()) flush_block(w);
            const size_t take =
                static_cast<size_t>(std::min<uint64_t>(left, w.block.size() - w.fill));
            fill(kind, r, w.block.data() + w.fill, take);
            w.fill += take;
            left -= take;
        }
        n -= region;
    }
}

void write_bytes(image_writer& w, const uint8_t* p, size_t n) {
    while (n > 0) {
        if (w.fill == w.block.size()) flush_block(w);
        const size_t take = std::min(n, w.block.size() - w.fill);
        std::memcpy(w.block.data() + w.fill, p, take);
        w.fill += take;
        p += take;
        n -= take;
    }
}

uint64_t position(const image_writer& w) {
    return w.written + (w.fill - carry);
}

// ---------------------------------------------------------------------------------------------
// Command line

bool parse_size(const char* text, uint64_t& size) {
    char* end = nullptr;
    errno = 0;
    if (*text < '0' || *text > '9') return false;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0) return false;
    uint64_t unit = 1;
    if (*end == 'K' || *end == 'k') {
        unit = kib, ++end;
    } else if (*end == 'M' || *end == 'm') {
        unit = mib, ++end;
    } else if (*end == 'G' || *end == 'g') {
        unit = gib, ++end;
    }
    if (*end != '\0') return false;
    if (v > UINT64_MAX / unit) return false;
    size = static_cast<uint64_t>(v) * unit;
    return true;
}

bool parse_kind(const char* text, image_kind& kind) {
    if (std::strcmp(text, "realistic") == 0) {
        kind = image_kind::realistic;
    } else if (std::strcmp(text, "adversarial") == 0) {
        kind = image_kind::adversarial;
    } else if (std::strcmp(text, "nosong") == 0) {
        kind = image_kind::nosong;
    } else if (std::strcmp(text, "devices") == 0) {
        kind = image_kind::devices;
    } else {
        return false;
    }
    return true;
}

std::string temporary_path;

extern "C" void remove_temporary(int signal_number) {
    // unlink is async-signal-safe; the path was set before the handler was installed.
    ::unlink(temporary_path.c_str());
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

constexpr const char* usage =
    "Usage: quorvel_gen_image realistic|adversarial|nosong|devices SIZE SEED OUT [MANIFEST]\n"
    "SIZE in bytes, with an optional K, M or G suffix; SEED a decimal number.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fputs(usage, stderr);
        return 1;
    }
    image_kind kind{};
    uint64_t size = 0;
    if (!parse_kind(argv[1], kind)) {
        std::fprintf(stderr, "quorvel_gen_image: unknown image kind '%s'\n%s", argv[1], usage);
        return 1;
    }
    if (!parse_size(argv[2], size)) {
        std::fprintf(stderr, "quorvel_gen_image: bad size '%s'\n%s", argv[2], usage);
        return 1;
    }
    char* seed_end = nullptr;
    errno = 0;
    const unsigned long long seed = std::strtoull(argv[3], &seed_end, 10);
    if (errno != 0 || seed_end == argv[3] || *seed_end != '\0' || argv[3][0] == '-') {
        std::fprintf(stderr, "quorvel_gen_image: bad seed '%s'\n%s", argv[3], usage);
        return 1;
    }
    const char* out_path = argv[4];
    const char* manifest_path = argc == 6 ? argv[5] : nullptr;

    // The kind takes part in the seed so that the kinds differ even for one seed.
    rng r = make_rng(seed * 3 + static_cast<uint64_t>(kind));

    // Song count in proportion to the size, rounded to the nearest.
    const uint64_t song_count =
        kind == image_kind::nosong
            ? 0
            : static_cast<uint64_t>(
                  (static_cast<unsigned __int128>(size) * songs_per_gib + gib / 2) / gib);

    temporary_path = std::string(out_path) + ".tmp";
    std::signal(SIGINT, remove_temporary);
    std::signal(SIGTERM, remove_temporary);
#ifdef SIGHUP  // not on Windows
    std::signal(SIGHUP, remove_temporary);
#endif
    image_writer w;
    w.path = temporary_path.c_str();
    w.out = std::fopen(w.path, "wb");
    if (w.out == nullptr)
        die("quorvel_gen_image: %s: cannot create: %s\n", w.path, std::strerror(errno));
    w.block.assign(carry + block_size, 0);

    std::string manifest;
    // Each song gets an equal slot of the image and lies at a random place inside it, with its
    // branch data after it.
    for (uint64_t i = 0; i < song_count; ++i) {
        const uint64_t slot_begin =
            static_cast<uint64_t>(static_cast<unsigned __int128>(size) * i / song_count);
        const uint64_t slot_end =
            static_cast<uint64_t>(static_cast<unsigned __int128>(size) * (i + 1) / song_count);
        const uint64_t room = slot_end - slot_begin;
        // The largest song is about 201 KiB after its last event; leave room for it and the
        // branch data. A slot that small only arises for images of a few hundred KiB.
        const uint64_t limit = room > 8 * kib ? room - 8 * kib : 0;
        size_t target = choose_song_size(r, kind);
        if (target > limit) target = static_cast<size_t>(std::max<uint64_t>(limit, min_song_size));
        song s = make_song(r, kind, target);
        const uint64_t need = s.bytes.size() + static_cast<uint64_t>(s.tracks);
        if (need > room) {
            std::fprintf(stderr,
                         "quorvel_gen_image: image of %" PRIu64 " bytes too small for %" PRIu64
                         " songs\n",
                         size, song_count);
            std::fclose(w.out);
            ::unlink(w.path);
            return 1;
        }
        const uint64_t start = slot_begin + below(r, room - need + 1);
        write_filler(w, kind, r, start - position(w));
        w.song_starts.push_back(start);
        write_bytes(w, s.bytes.data(), s.bytes.size());
        const std::vector<uint8_t> branch(static_cast<size_t>(s.tracks), 0);
        write_bytes(w, branch.data(), branch.size());
        char line[96];
        std::snprintf(line, sizeof line,
                      "Found hmp-song at position: %" PRIu64 " length: %zu Bytes\n", start,
                      s.bytes.size());
        manifest += line;
    }
    write_filler(w, kind, r, size - position(w));
    flush_block(w);
    if (std::fclose(w.out) != 0) {
        const int e = errno;
        ::unlink(w.path);
        die("quorvel_gen_image: %s: write error: %s\n", w.path, std::strerror(e));
    }
    if (w.written != size) {
        ::unlink(w.path);
        std::fprintf(stderr, "quorvel_gen_image: internal error: wrote %" PRIu64 " bytes\n",
                     w.written);
        return 1;
    }
    if (manifest_path != nullptr) {
        std::FILE* m = std::fopen(manifest_path, "w");
        if (m == nullptr ||
            std::fwrite(manifest.data(), 1, manifest.size(), m) != manifest.size() ||
            std::fclose(m) != 0) {
            ::unlink(w.path);
            die("quorvel_gen_image: %s: cannot write: %s\n", manifest_path, std::strerror(errno));
        }
    }
#ifdef _WIN32
    std::remove(out_path);  // rename replaces no file there
#endif
    if (std::rename(w.path, out_path) != 0) {
        const int e = errno;
        ::unlink(w.path);
        die("quorvel_gen_image: %s: cannot rename into place: %s\n", out_path, std::strerror(e));
    }
    std::printf("%" PRIu64 "\n", song_count);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
