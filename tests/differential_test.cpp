// The fast scan against the literal byte-at-a-time model on many generated inputs: the same
// report lines, the same files byte for byte, the same stream positions after every step.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "generated_input.h"
#include "test_support.h"

namespace {

void expect_same_as_model(const std::string& input, uint32_t min_size, size_t block_size,
                          const std::string& what) {
    scratch_dir scratch;
    write_file("in", input);
    std::filesystem::create_directory("fast");
    std::filesystem::create_directory("model");
    scan_settings settings;
    settings.min_size = min_size;
    settings.output_dir = "fast";
    const scan_trace fast = run_fast_scan("in", settings, block_size);
    settings.output_dir = "model";
    const scan_trace model = run_model_scan("in", settings);
    ASSERT_EQ(fast.report, model.report) << what;
    ASSERT_EQ(fast.positions, model.positions) << what;
    ASSERT_EQ(files_to_map("fast"), files_to_map("model")) << what;

    // The same bytes through a pipe give the same events, lines and files.
    std::filesystem::create_directory("piped");
    settings.output_dir = "piped";
    const scan_trace piped = run_fast_scan("in", settings, block_size, feed::pipe);
    ASSERT_EQ(piped.report, fast.report) << what << ", through a pipe";
    ASSERT_EQ(piped.positions, fast.positions) << what << ", through a pipe";
    std::string fast_events = event_lines(fast.events);
    const std::string fast_folder = join_path("fast", "");
    for (size_t at; (at = fast_events.find(fast_folder)) != std::string::npos;) {
        fast_events.replace(at, fast_folder.size(), join_path("piped", ""));
    }
    ASSERT_EQ(event_lines(piped.events), fast_events) << what << ", through a pipe";
    ASSERT_EQ(files_to_map("piped"), files_to_map("fast")) << what << ", through a pipe";
}

TEST(Differential, FastScanMatchesTheLiteralModel) {
    for (uint32_t seed = 0; seed < 400; ++seed) {
        std::mt19937 random(seed);
        const std::string input = generated_input(random);
        const uint32_t min_size = seed % 5 == 0 ? static_cast<uint32_t>(random() % 200) : 0;
        for (size_t block_size : {size_t{8}, size_t{13}, size_t{64}, default_block_size}) {
            expect_same_as_model(
                input, min_size, block_size,
                "seed " + std::to_string(seed) + ", block " + std::to_string(block_size));
        }
    }
}

TEST(Differential, SongsPlacedAcrossEveryBlockBoundary) {
    // One song moved one byte at a time over a 32-byte block boundary, with near misses around.
    const std::string one = song(2, std::string("\xFF\x00H", 3));
    for (size_t shift = 0; shift < 96; ++shift) {
        std::string input = std::string(shift, 'H') + "HMIMID" + one + "\xFF" + one + "\xFF\x2F";
        expect_same_as_model(input, 0, 32, "shift " + std::to_string(shift));
    }
}

}  // namespace
