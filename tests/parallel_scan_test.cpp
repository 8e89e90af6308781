// The parallel scan against the sequential one and the literal model: the same events in the
// same order, the same report lines, the same files, with blocks and windows shrunk so that
// signatures, end-of-track pairs, track counts and song ends fall across every boundary.

#include "scan/parallel_scan.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <csignal>
#include <map>
#include <random>
#include <string>

#include "generated_input.h"
#include "hmi_song_builder.h"
#include "hmp_song_builder.h"
#include "scan/pattern_counts.h"
#include "test_support.h"

namespace {

// From one job to 16. Since small_geometry sets window_blocks to at most 7, the larger counts run
// with more jobs than a window has blocks.
const unsigned thread_counts[] = {1, 2, 3, 5, 7, 16};

// Keyed by file name, so comparing two of these maps checks names and contents together, and the
// order in which the system lists a folder does not matter.
std::map<std::string, std::string> files_in(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

// Runs the sequential scan and the parallel one with every thread count on `input`, each
// writing into a folder of its own, and compares everything; with `against_model` the literal
// model too (it has no --whole or --midi).
void expect_same_scans(const std::string& input, scan_settings settings,
                       const parallel_geometry& geometry, const std::string& what,
                       bool against_model = true) {
    // A failed ASSERT below leaves only this function. The caller's loop goes on to its next seed
    // or shift, so one run can report several failing inputs.
    scratch_dir scratch;
    write_file("in", input);
    std::filesystem::create_directory("sequential");
    settings.output_dir = "sequential";
    // Run once as the reference for every thread count. Its events, report and files are compared
    // with each parallel run below.
    const scan_trace sequential = run_fast_scan("in", settings);
    if (against_model && !settings.whole && !settings.midi) {
        std::filesystem::create_directory("model");
        settings.output_dir = "model";
        const scan_trace model = run_model_scan("in", settings);
        ASSERT_EQ(sequential.report, model.report) << what;
        ASSERT_EQ(files_in("sequential"), files_in("model")) << what;
    }
    const auto expected_events = describe_events(sequential.events);
    // Read into memory before the loop starts moving the folder about, so the renames below cannot
    // affect what is expected.
    const auto expected_files = files_in("sequential");
    for (unsigned jobs : thread_counts) {
        const std::string folder = "parallel" + std::to_string(jobs);
        std::filesystem::create_directory(folder);
        // The same names as the sequential scan's, so that the events compare as they are.
        std::filesystem::rename("sequential", "keep");
        // With 3 jobs, the empty parallel3 becomes "sequential" for the length of the run, while
        // the reference output waits as "keep". The reference has to move away first, because a
        // folder cannot be renamed onto one that holds files.
        std::filesystem::rename(folder, "sequential");
        settings.output_dir = "sequential";
        const scan_trace parallel = run_parallel_scan("in", settings, jobs, geometry);
        // Both names go back in the reverse order before anything is compared: files_in(folder)
        // below needs the parallel output under its own name, and the next round needs "keep" to
        // be free again.
        std::filesystem::rename("sequential", folder);
        std::filesystem::rename("keep", "sequential");
        const std::string where = what + ", " + std::to_string(jobs) + " threads, block " +
                                  std::to_string(geometry.block_size) + ", window " +
                                  std::to_string(geometry.window_blocks) + ", chunk " +
                                  std::to_string(geometry.chunk_blocks);
        ASSERT_EQ(describe_events(parallel.events), expected_events) << where;
        ASSERT_EQ(parallel.report, sequential.report) << where;
        ASSERT_EQ(files_in(folder), expected_files) << where;
    }
}

// Draws three numbers in a fixed order: block size, window, chunk. A chunk may be larger than its
// window, such as 3 blocks against 1, and that is a case to keep. With a block size of 1 every
// two-byte pair lies across a block boundary.
parallel_geometry small_geometry(std::mt19937& random) {
    const size_t block_sizes[] = {1, 2, 3, 5, 8, 13, 64};
    parallel_geometry geometry;
    geometry.block_size = block_sizes[random() % 7];
    geometry.window_blocks = 1 + random() % 7;
    geometry.chunk_blocks = 1 + random() % 3;
    return geometry;
}

TEST(ParallelScan, MatchesTheSequentialScanAndTheModelOnGeneratedInputs) {
    for (uint32_t seed = 0; seed < 300; ++seed) {
        std::mt19937 random(seed);
        const std::string input = generated_input(random);
        scan_settings settings;
        // The extra number is drawn only for seeds divisible by 5, and before small_geometry draws
        // its own. Adding or moving a draw here therefore changes the geometry those seeds are
        // tested with.
        settings.min_size = seed % 5 == 0 ? static_cast<uint32_t>(random() % 200) : 0;
        settings.list_only = seed % 3 == 0;
        expect_same_scans(input, settings, small_geometry(random), "seed " + std::to_string(seed));
    }
}

TEST(ParallelScan, MatchesTheSequentialScanWithWholeAndMidi) {
    // Real songs, one with branch data, between generated pieces: accepted, extended, noted.
    hmp_song_spec branched = simple_hmp_song(hmp_layout::old_layout, 3);
    branched.tracks[1].branch_points.push_back(hmp_branch_point(4, 1, {7, 7}));
    const hmp_built_song plain = build_hmp_song(simple_hmp_song(hmp_layout::new_layout, 2));
    // Despite its name, this is the song with the branch point added above; `plain` is the one
    // without it. The setting `whole` below is a separate matter and applies to both songs.
    const hmp_built_song whole = build_hmp_song(branched);
    for (uint32_t seed = 0; seed < 60; ++seed) {
        std::mt19937 random(seed);
        std::string input = generated_input(random);
        input += std::string(plain.bytes.begin(), plain.bytes.end()) + generated_input(random);
        input += std::string(whole.bytes.begin(), whole.bytes.end()) + generated_input(random);
        scan_settings settings;
        // The two settings go through their four combinations every six seeds: 0 is whole only, 1
        // and 5 are midi only, 2 and 4 are both, 3 is neither. Seeds like 3 and 9 therefore also
        // get the comparison with the model.
        settings.whole = seed % 2 == 0;
        settings.midi = seed % 3 != 0;
        expect_same_scans(input, settings, small_geometry(random), "seed " + std::to_string(seed));
    }
}

TEST(ParallelScan, MatchesTheSequentialScanOnHmiSongsWrittenWithMidi) {
    // HMI songs, whole, cut, inside HMP data and around HMP songs, between generated pieces.
    const std::vector<uint8_t> hmi = build_hmi_song(hmi_every_event_song()).bytes;
    const std::string song_bytes(hmi.begin(), hmi.end());
    for (uint32_t seed = 0; seed < 24; ++seed) {
        std::mt19937 random(seed);
        std::string input = generated_input(random) + song_bytes + generated_input(random);
        // The cut length runs from 0 to one byte less than the song, so this piece is never a
        // complete song and may be empty.
        input += song_bytes.substr(0, random() % song_bytes.size()) + generated_input(random);
        // Two songs with nothing between them: the second begins on the byte after the first ends,
        // and it ends exactly where the input does.
        input += song_bytes + song_bytes;
        scan_settings settings;
        settings.formats = song_formats{true, true};
        settings.midi = seed % 2 == 0;
        settings.dedupe = seed % 3 == 0;
        // The model has to be turned off explicitly: for odd seeds midi is off and whole is never
        // set, so the settings alone would let it run.
        expect_same_scans(input, settings, small_geometry(random), "seed " + std::to_string(seed),
                          false);
    }
}

TEST(ParallelScan, SongsAndHeadersAcrossEveryBoundary) {
    // One song moved a byte at a time, with near misses, a negative and a zero count around it,
    // so that its signature, its count bytes, its pairs and its end cross blocks and windows.
    const std::string one = song(2, std::string("\xFF\x00H", 3));
    // Read as a signed 16-bit number, 0xFFFE is -2.
    const std::string negative = song_header(0xFFFE) + marker;
    const std::string zero = song_header(0) + "\xFF";
    // window_blocks follows shift % 3, and 3 shares no factor with 4, 7 or 16, so each window size
    // meets every offset within a block. For blocks of 16 that takes 48 shifts, which the 70 here
    // cover.
    for (size_t shift = 0; shift < 70; ++shift) {
        // "HMIMID" right before a song makes a signature that starts, breaks off and starts again.
        // The \xFF that ends `zero` is followed by \xFF\x2F, so only the second FF begins a pair.
        // The last piece stops at 60 bytes, past the track count at 0x30 and 0x31.
        const std::string input = std::string(shift, 'H') + "HMIMID" + one + "\xFF" + negative +
                                  one + zero + "\xFF\x2F" + one.substr(0, 60);
        for (size_t block_size : {size_t{4}, size_t{7}, size_t{16}}) {
            parallel_geometry geometry;
            geometry.block_size = block_size;
            geometry.window_blocks = 1 + shift % 3;
            geometry.chunk_blocks = 1 + shift % 2;
            expect_same_scans(input, {}, geometry, "shift " + std::to_string(shift));
        }
    }
}

TEST(ParallelScan, EdgeInputs) {
    // Cutting a header to 49 bytes keeps 0x30, the first byte of the track count, and drops the
    // second. 0x8000 and 0x7FFF are the lowest and highest signed 16-bit values. "Pairs only" has
    // 1000 FF bytes but just two pairs, at offsets 999 and 1001.
    const struct {
        const char* what;
        std::string input;
    } cases[] = {
        {"empty", ""},
        {"a signature alone", signature},
        {"a header cut before its count", song_header(1).substr(0, 49)},
        {"a header ending at its count", song_header(1)},
        {"the input ends right after the last pair", song_header(1) + "\xFF\x2F"},
        {"a count of 0x8000", song_header(0x8000) + marker + song(1)},
        {"a count of 0x7FFF, too few pairs", song_header(0x7FFF) + marker + marker},
        {"pairs only", std::string(1000, '\xFF') + "\x2F\xFF\x2F"},
        {"signatures back to back", signature + signature + song(1) + signature},
    };
    for (const auto& c : cases) {
        // With blocks of 1 a window covers three bytes, so an eight-byte signature is spread over
        // at least three windows. With 4096 even the 1003 bytes of "pairs only" fit in one block.
        for (size_t block_size : {size_t{1}, size_t{2}, size_t{8}, size_t{4096}}) {
            parallel_geometry geometry;
            geometry.block_size = block_size;
            geometry.window_blocks = 3;
            geometry.chunk_blocks = 2;
            expect_same_scans(c.input, {}, geometry, c.what);
        }
    }
}

// The literals are split after \x2F because a hex escape takes in every hex digit that follows;
// joined, "\x2Fabcd" would be read as a single escape.
TEST(PatternCounts, CountsEachPatternOnceInTheBlockWhereItBegins) {
    // Blocks of 7 bytes: a pair at 0, one at 6 across blocks 0 and 1, a signature at 8 across
    // blocks 1 and 2, a lone FF at 16, a pair at 21 in block 3, a last FF that begins no pair.
    const std::string data = std::string(
                                 "\xFF\x2F"
                                 "abcd"
                                 "\xFF\x2F"
                                 "HMIMIDIP"
                                 "\xFF"
                                 "wxyz") +
                             "\xFF\x2F"
                             "\xFF";
    // 24 bytes in blocks of 7 need four entries; the last block holds only bytes 21 to 23.
    uint16_t signatures[4] = {};
    uint16_t pairs[4] = {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // Covered and available are both the full size, so nothing can be read past the end and the FF
    // at 23 has no second byte to make it a pair.
    count_patterns(bytes, data.size(), data.size(), 7, signatures, pairs);
    EXPECT_EQ(std::vector<uint16_t>(pairs, pairs + 4), (std::vector<uint16_t>{2, 0, 0, 1}));
    EXPECT_EQ(std::vector<uint16_t>(signatures, signatures + 4),
              (std::vector<uint16_t>{0, 1, 0, 0}));
}

TEST(PatternCounts, MatchNaiveCountsOnDenseInputs) {
    // Bytes that matter, signatures among them, in blocks long enough for the SIMD loop.
    std::mt19937 random(3);
    const char alphabet[] = {'H', 'M', 'I', 'D', 'P', '\xFF', '\x2F', '\0'};
    std::string data;
    while (data.size() < 20000) {
        if (random() % 50 == 0) data += signature;
        // Differs from a signature in its last byte only, so a count that compared fewer than
        // eight bytes would come out too high.
        if (random() % 60 == 0) data += "HMIMIDIQ";
        data += alphabet[random() % 8];
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t block_size : {size_t{64}, size_t{100}, size_t{4096}}) {
        for (size_t covered : {data.size(), data.size() - 5000}) {
            // Seven bytes past the covered part are just enough to finish an eight-byte signature
            // that begins on the last covered byte. When everything is covered there are no such
            // bytes, and a pattern cut by the end does not count.
            const size_t available = std::min(data.size(), covered + 7);
            // Rounded up so that a partial last block gets its entry: 20000 bytes in blocks of
            // 4096 give 5.
            const size_t blocks = (covered + block_size - 1) / block_size;
            std::vector<uint16_t> signatures(blocks), pairs(blocks);
            std::vector<block_marks> marks(blocks);
            count_patterns(bytes, covered, available, block_size, signatures.data(), pairs.data(),
                           {}, marks.data());
            std::vector<uint16_t> want_signatures(blocks), want_pairs(blocks);
            for (size_t i = 0; i < covered; ++i) {
                const size_t b = i / block_size;
                const size_t at = i % block_size;
                if (i + 1 < available && data.compare(i, 2, "\xFF\x2F") == 0) {
                    // The block's first pairs are marked where they begin.
                    if (want_pairs[b] < pairs_marked) {
                        // The count before it is raised is also the index of this pair in the
                        // block, so the increment has to stay below this check.
                        EXPECT_EQ(marks[b].pairs[want_pairs[b]], at) << block_size << " " << i;
                    }
                    ++want_pairs[b];
                }
                // `data` goes on past `available` when covered is 5000 short, so this bound, not
                // the end of the string, decides whether the signature counts.
                if (i + 8 <= available && data.compare(i, 8, signature) == 0) {
                    if (want_signatures[b] == 0) {
                        // The first signature, with its track count where it was readable.
                        EXPECT_EQ(marks[b].signature, at) << block_size << " " << i;
                        EXPECT_EQ(marks[b].signature_format, song_format::hmp);
                        // The track count is the two bytes at 0x30 and 0x31, so 0x32 bytes must be
                        // readable. With only seven bytes past the covered part, a signature in
                        // the last 42 covered bytes is counted while its track count is marked
                        // unread.
                        const bool readable = i + 0x32 <= available;
                        EXPECT_EQ(marks[b].track_count_read, readable) << block_size << " " << i;
                        if (readable) {
                            // Plain char may be signed, and a byte of FF would then compare as -1
                            // without the cast.
                            EXPECT_EQ(marks[b].track_count[0], uint8_t(data[i + 0x30]));
                            EXPECT_EQ(marks[b].track_count[1], uint8_t(data[i + 0x31]));
                        }
                    }
                    ++want_signatures[b];
                }
            }
            EXPECT_EQ(pairs, want_pairs) << block_size << " " << covered;
            EXPECT_EQ(signatures, want_signatures) << block_size << " " << covered;
        }
    }
}

TEST(PatternCounts, CountTheSignaturesOfTheFormatsLookedFor) {
    // Both signatures and near misses of each, in blocks long enough for the SIMD loop, some
    // HMI signatures cut by the end of what is readable.
    std::mt19937 random(5);
    const char alphabet[] = {'H', 'M', 'I', '-', 'P', '\xFF', '\x2F', '\0'};
    const std::string hmi = "HMI-MIDISONG061595";
    std::string data;
    while (data.size() < 20000) {
        if (random() % 50 == 0) data += signature;
        if (random() % 50 == 0) data += hmi;
        // The first 17 of the 18 characters and a wrong last one, the closest near miss there is.
        if (random() % 60 == 0) data += hmi.substr(0, 17) + "6";
        data += alphabet[random() % 8];
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (const song_formats formats :
         {song_formats{true, false}, song_formats{false, true}, song_formats{true, true}}) {
        for (size_t block_size : {size_t{64}, size_t{100}, size_t{4096}}) {
            for (size_t covered : {data.size(), data.size() - 5000, data.size() - 5003}) {
                // 17 is one less than the length of the HMI signature, the longer of the two. With
                // 15000 bytes covered, one that begins at 14999 ends exactly at 15017, the limit
                // of what is readable.
                const size_t available = std::min(data.size(), covered + 17);
                const size_t blocks = (covered + block_size - 1) / block_size;
                std::vector<uint16_t> signatures(blocks), pairs(blocks);
                std::vector<block_marks> marks(blocks);
                count_patterns(bytes, covered, available, block_size, signatures.data(),
                               pairs.data(), formats, marks.data());
                std::vector<uint16_t> want(blocks);
                for (size_t i = 0; i < covered; ++i) {
                    const bool hmp =
                        formats.hmp && i + 8 <= available && data.compare(i, 8, signature) == 0;
                    const bool is_hmi =
                        formats.hmi && i + 18 <= available && data.compare(i, 18, hmi) == 0;
                    // At most one of the two can hold at any position, since the signatures differ
                    // in their fourth byte, M against a hyphen. The format check below relies on
                    // that.
                    if (!(hmp || is_hmi)) continue;
                    const size_t b = i / block_size;
                    // The increment happens before the test, so later signatures of the block
                    // still count, and only the first is checked against the marks.
                    if (want[b]++ > 0) continue;
                    // The block's first signature is marked with the format it gives.
                    EXPECT_EQ(marks[b].signature, i % block_size) << block_size << " " << i;
                    EXPECT_EQ(marks[b].signature_format, hmp ? song_format::hmp : song_format::hmi)
                        << block_size << " " << i;
                }
                EXPECT_EQ(signatures, want)
                    << formats.hmp << formats.hmi << " " << block_size << " " << covered;
            }
        }
    }
}

TEST(ParallelScanDeathTest, AnInputThatShrinksEndsTheRunWithTheSequentialMessage) {
    scratch_dir scratch;
    write_file("in", song(1) + std::string(5000, 'x') + song(2));
    // The block runs in a child process and has to end with exit code 1; returning from
    // scan_parallel would fail the test, and so would the abort after a failed truncate. The file
    // shrinks after it is opened: 3000 bytes keep the first song and lose the second. The message
    // is a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(
        {
            input_stream in;
            open_input(in, "in");
#ifdef _WIN32
            std::filesystem::resize_file("in", 3000);
#else
            if (::truncate("in", 3000) != 0) std::abort();
#endif
            scan_settings settings;
            parallel_geometry geometry;
            geometry.block_size = 64;
            scan_parallel(
                in, "in", settings, 3, [](const scan_event&) {}, geometry);
        },
        testing::ExitedWithCode(1),
        "quorvel: in: the input ended inside a song found before \\(was it changed\\?\\)");
    EXPECT_EQ(files_here("in"), std::vector<std::string>{}) << "nothing half-written";
}

TEST(ParallelScanDeathTest, AWriteErrorStopsTheRunWithTheSequentialMessage) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a file-size limit (setrlimit), which Windows has not";
#else
    scratch_dir scratch;
    std::string input;
    for (int i = 0; i < 40; ++i) input += song(1 + i % 3) + std::string(100, 'x');
    write_file("in", input);
    EXPECT_EXIT(
        {
            // Files of at most 60 bytes: the first song of 64 fails, and so do later ones.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 60;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            input_stream in;
            open_input(in, "in");
            scan_settings settings;
            parallel_geometry geometry;
            geometry.block_size = 64;
            scan_parallel(in, "in", settings, 4, report_text, geometry);
        },
        testing::ExitedWithCode(1), "quorvel: in001.hmp: write error: File too large");
    // The smaller songs after it were written too, but never told: none is left, nor any part.
    EXPECT_EQ(files_here("in"), std::vector<std::string>{"in000.hmp"});
#endif
}

}  // namespace
