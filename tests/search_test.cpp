/*
 * Tests byte-pattern search at three levels: the raw finders on memory, the search over a stream
 * read in blocks, and the lookup and counting of song signatures. The finders and the signature
 * code are compared with slow references written here, so random data needs no expected values by
 * hand. The stream tests instead use a table, or offsets noted while the input is built. Random
 * inputs come from a fixed seed, so a failing round comes back on the next run.
 */
#include "scan/search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scan/pattern_counts.h"
#include "test_support.h"

namespace {

// The reference: every start, every byte, nothing clever.
const uint8_t* naive_find(const uint8_t* data, size_t size, const uint8_t* pattern, size_t n) {
    // The sum is compared, not size - n, because the unsigned difference would wrap when the
    // pattern is longer than the data; here the loop just doesn't run and the result is null.
    for (size_t i = 0; i + n <= size; ++i) {
        size_t j = 0;
        while (j < n && data[i + j] == pattern[j]) ++j;
        if (j == n) return data + i;
    }
    return nullptr;
}

using finder = const uint8_t* (*)(const uint8_t*, size_t, const uint8_t*, size_t);

// The portable finder is in every build. SSE2 is settled when compiling, but AVX2 also needs the
// check at run time, since an x86-64 processor may lack it and would fault on its instructions.
std::vector<std::pair<const char*, finder>> finders() {
    std::vector<std::pair<const char*, finder>> all = {{"portable", find_pattern_portable}};
#if defined(__SSE2__)
    all.emplace_back("sse2", find_pattern_sse2);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    if (have_avx2()) all.emplace_back("avx2", find_pattern_avx2);
#endif
    return all;
}

TEST(FindPattern, AgreesWithNaiveSearchAtEveryAlignmentAndLength) {
    // Every needle at every offset of haystacks of every length around the 16- and 32-byte
    // strides, among near misses that share the needle's first and last bytes.
    const std::string needles[] = {"HMIMIDIP", std::string("\xFF\x2F", 2), "H", "HP"};
    for (const auto& [name, find] : finders()) {
        for (const std::string& needle : needles) {
            const auto* pattern = reinterpret_cast<const uint8_t*>(needle.data());
            const size_t n = needle.size();
            for (size_t size = 0; size <= 140; ++size) {
                for (size_t at = 0; at <= size; ++at) {
                    std::string hay(size, 'H');
                    // Every third byte is the needle's last one and the rest are H. For "HP" this
                    // already makes matches, as in PHHPHH at offset 2, so the expected result
                    // comes from the naive search and not from the planted offset.
                    for (size_t i = 0; i < size; i += 3) hay[i] = needle.back();
                    // The replacement has the needle's length, so the size under test stays the
                    // same. Where the needle would not fit, the haystack keeps only its filler.
                    if (at + n <= size) hay.replace(at, n, needle);
                    const auto* data = reinterpret_cast<const uint8_t*>(hay.data());
                    ASSERT_EQ(find(data, size, pattern, n), naive_find(data, size, pattern, n))
                        << name << " needle " << n << " size " << size << " at " << at;
                }
            }
        }
    }
}

TEST(FindPattern, AgreesWithNaiveSearchOnDenseRandomBytes) {
    std::mt19937 random(7);
    // The letters come from both needles, plus a zero byte, which a finder must treat as data and
    // not as an end.
    const char alphabet[] = {'H', 'M', 'I', 'D', 'P', '\xFF', '\x2F', '\0'};
    const std::string needles[] = {"HMIMIDIP", std::string("\xFF\x2F", 2)};
    for (const auto& [name, find] : finders()) {
        for (int round = 0; round < 2000; ++round) {
            std::string hay(random() % 300, '\0');
            for (char& c : hay) c = alphabet[random() % 8];
            // The modulus keeps the planted signature whole: 9 bytes allow offsets 0 and 1, and at
            // 1 it ends on the last byte.
            if (round % 3 == 0 && hay.size() > 8)
                hay.replace(random() % (hay.size() - 7), 8, "HMIMIDIP");
            const auto* data = reinterpret_cast<const uint8_t*>(hay.data());
            for (const std::string& needle : needles) {
                const auto* pattern = reinterpret_cast<const uint8_t*>(needle.data());
                ASSERT_EQ(find(data, hay.size(), pattern, needle.size()),
                          naive_find(data, hay.size(), pattern, needle.size()))
                    << name << " round " << round;
            }
        }
    }
}

// After a match the position is the offset plus the pattern's length; after a failure it is the
// end of the input. So a match at 3 of 8 bytes leaves 11.
struct search_case {
    const char* what;
    std::string input;
    std::string pattern;
    uint64_t start;
    int64_t offset;     // expected result
    uint64_t position;  // expected stream position afterwards
};

const std::string ff = "\xFF";
// Defined before the table, which is built from it at startup; within one source file such objects
// are initialized in order. Joining strings also keeps a following letter such as c from being
// read as another hex digit of the escape.
const std::string ff2f = "\xFF\x2F";

const search_case search_cases[] = {
    {"match at the start", "HMIMIDIPxyz", "HMIMIDIP", 0, 0, 8},
    {"match at the starting position", "xxHMIMIDIP", "HMIMIDIP", 2, 2, 10},
    {"match ending on the last byte", "abcHMIMIDIP", "HMIMIDIP", 0, 3, 11},
    {"call after a match at the end", "abcHMIMIDIP", "HMIMIDIP", 11, NOT_FOUND, 11},
    {"input ends inside a partial match", "abcdHMIMID", "HMIMIDIP", 0, NOT_FOUND, 10},
    {"call at the end", "HMIMIDIP", "HMIMIDIP", 8, NOT_FOUND, 8},
    {"empty input", "", "HMIMIDIP", 0, NOT_FOUND, 0},
    {"overlapping candidates", "HMIHMIMIDIP", "HMIMIDIP", 0, 3, 11},
    {"candidate failing on its last byte", "HMIMIDIXHMIMIDIP", "HMIMIDIP", 0, 8, 16},
    {"start past the only match", "HMIMIDIPHMIMIDIQ", "HMIMIDIP", 1, NOT_FOUND, 16},
    {"end-of-track marker", "ab" + ff2f + std::string(1, '\0') + "c", ff2f, 0, 2, 4},
    {"marker as the last two bytes", "ab" + ff2f, ff2f, 0, 2, 4},
    {"lone FF at the end", "abc" + ff, ff2f, 0, NOT_FOUND, 4},
    {"FF FF 2F", ff + ff2f, ff2f, 0, 1, 3},
    {"2F FF alone", "\x2F" + ff, ff2f, 0, NOT_FOUND, 2},
};

TEST(Search, FindsTheFirstWholeOccurrenceAndLeavesTheStreamAfterIt) {
    // The block sizes put the block boundary inside, at and around every match.
    for (size_t block_size : {size_t{8}, size_t{9}, size_t{11}, size_t{16}, default_block_size}) {
        for (const search_case& c : search_cases) {
            scratch_dir scratch;
            write_file("input", c.input);
            input_stream in;
            ASSERT_EQ(open_input(in, "input", block_size), input_error::none);
            stream_seek(in, c.start);
            EXPECT_EQ(search(in, c.pattern.c_str()), c.offset)
                << c.what << ", block " << block_size;
            EXPECT_EQ(stream_tell(in), c.position) << c.what << ", block " << block_size;
            // A failed search must be repeatable: the second call starts at the end, finds nothing
            // and leaves the position alone.
            if (c.offset == NOT_FOUND) {
                EXPECT_EQ(search(in, c.pattern.c_str()), NOT_FOUND) << c.what << ": again";
                EXPECT_EQ(stream_tell(in), c.position) << c.what << ": again";
            }
            close_input(in);
        }
    }
}

TEST(Search, FindsEveryOccurrenceAcrossManyBlocks) {
    // Signatures at every offset modulo the block size, so that each boundary splits one.
    scratch_dir scratch;
    std::string input;
    std::vector<int64_t> expected;
    for (int i = 0; i < 40; ++i) {
        // Padding of 0 to 12 bytes shifts each signature against the blocks: the first three start
        // at 0, 9 and 19. Being H, the padding also offers false first bytes right before the real
        // one.
        input += std::string(static_cast<size_t>(i % 13), 'H');
        expected.push_back(static_cast<int64_t>(input.size()));
        input += "HMIMIDIP";
    }
    write_file("input", input);
    for (size_t block_size : {size_t{8}, size_t{13}, size_t{16}, size_t{64}}) {
        input_stream in;
        ASSERT_EQ(open_input(in, "input", block_size), input_error::none);
        std::vector<int64_t> found;
        // The loop ends only because each match leaves the stream past itself; otherwise the same
        // offset would be found forever.
        for (int64_t at; (at = search(in, "HMIMIDIP")) != NOT_FOUND;) found.push_back(at);
        EXPECT_EQ(found, expected) << "block " << block_size;
        EXPECT_EQ(stream_tell(in), input.size());
        close_input(in);
    }
}

// Every set of formats the table allows, as -t would give it.
std::vector<song_formats> every_format_set_looked_for() {
    std::vector<song_formats> sets;
    // Bit k of the number selects row k of the table. Counting starts at 1 to leave out the set
    // that looks for nothing.
    for (unsigned set = 1; set <= every_format_set; ++set) {
        song_formats formats{false, false};
        for (size_t k = 0; k < format_count; ++k) {
            if ((set >> k & 1) == 0) continue;
            (format_signatures[k].format == song_format::hmp ? formats.hmp : formats.hmi) = true;
        }
        sets.push_back(formats);
    }
    return sets;
}

TEST(SignatureFilter, IsMadeFromTheTableForEverySetOfFormats) {
    for (const song_formats& formats : every_format_set_looked_for()) {
        const signature_filter& filter = signature_filter_of(formats);
        size_t count = 0;
        size_t longest = 0;
        for (const format_signature& row : format_signatures) {
            if (!finds(formats, row.format)) continue;
            // Stops the test before an entry past the filter's count is read. The rows must be the
            // table's own, compared by address and in table order.
            ASSERT_LT(count, filter.count);
            EXPECT_EQ(filter.rows[count], &row);
            ++count;
            longest = std::max(longest, row.size);
        }
        EXPECT_EQ(filter.count, count);
        EXPECT_EQ(filter.longest, longest);
        EXPECT_EQ(filter.set, format_set_of(formats));
        EXPECT_EQ(filter.shared_first, share_first_byte(filter.set));
    }
}

TEST(SignatureFilter, EverySearchFindsTheFirstSignatureOfEverySet) {
    // Pieces dense in near misses: every signature, and its prefixes with a wrong byte after.
    std::vector<std::string> pieces = {"x", "\xFF\x2F", "HHHH"};
    for (const format_signature& row : format_signatures) {
        const std::string whole(row.bytes, row.size);
        pieces.push_back(whole);
        // Some cuts may coincide, which only makes that piece more frequent.
        for (size_t cut : {size_t{1}, row.filter_at, row.filter_at + 1, size_t{7}, row.size - 1}) {
            pieces.push_back(whole.substr(0, cut) + "?");
        }
    }
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        // Up to 39 pieces are joined; none at all gives the empty input, where both searches must
        // return null.
        for (uint32_t n = random() % 40; n > 0; --n) s += pieces[random() % pieces.size()];
        const auto* data = reinterpret_cast<const uint8_t*>(s.data());
        for (const song_formats& formats : every_format_set_looked_for()) {
            // The reference: the earliest start of any signature looked for, whole in the data.
            const uint8_t* want = nullptr;
            song_format want_format = song_format::hmp;
            size_t want_count = 0;
            for (size_t i = 0; i < s.size(); ++i) {
                for (const format_signature& row : format_signatures) {
                    // Near the end of the data compare takes only the bytes left, so a signature
                    // cut short there is unequal and not counted.
                    if (!finds(formats, row.format) || s.compare(i, row.size, row.bytes) != 0) {
                        continue;
                    }
                    // The scan goes on after the first hit, since the total is needed for the
                    // block counts below; the first hit alone sets the offset and format.
                    ++want_count;
                    if (want == nullptr) {
                        want = data + i;
                        want_format = row.format;
                    }
                }
            }
            for (const bool portable : {false, true}) {
                song_format format = song_format::hmp;
                const uint8_t* got = portable
                                         ? find_signature_portable(data, s.size(), formats, format)
                                         : find_signature(data, s.size(), formats, format);
                // Offsets stand in for the pointers, with -1 for null, so a failure prints a
                // readable position.
                ASSERT_EQ(got == nullptr ? -1 : got - data, want == nullptr ? -1 : want - data)
                    << s;
                if (want != nullptr) {
                    EXPECT_EQ(format, want_format) << s;
                }
            }
            // One element each is enough because the whole string, at most 39 short pieces, stays
            // far below 128 << 10, or 131072, bytes.
            uint16_t signatures[1] = {0};
            uint16_t pairs[1] = {0};
            block_marks marks[1];
            count_patterns(data, s.size(), s.size(), 128 << 10, signatures, pairs, formats, marks);
            EXPECT_EQ(signatures[0], want_count) << s;
            // The mark is checked only when there is a signature to mark; it holds the offset of
            // the first one, not of the last.
            if (want != nullptr) {
                EXPECT_EQ(marks[0].signature, uint32_t(want - data)) << s;
                EXPECT_EQ(marks[0].signature_format, want_format) << s;
            }
        }
    }
}

}  // namespace
