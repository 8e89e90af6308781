#include "extract.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_support.h"

namespace {

// Filler that holds neither a signature nor an end-of-track marker.
std::string filler(size_t n) {
    return std::string(n, 'x');
}

TEST(MakeOutputName, TakesUpToFiveCharactersBeforeTheFirstDot) {
    const struct {
        const char* argument;
        int64_t number;
        const char* name;
    } cases[] = {
        {"GAME.RES", 0, "GAME000.hmp"},
        {"MUSIC.DAT", 12, "MUSIC012.hmp"},
        {"SOUNDTRK.DAT", 7, "SOUND007.hmp"},
        {"SONGS", 3, "SONGS003.hmp"},
        {"A", 0, "A000.hmp"},
        {"..\\MUSIC.RES", 0, "000.hmp"},
        {"C:\\X.DAT", 1, "C:\\X001.hmp"},
        {"C:\\GAMES\\MUSIC.RES", 2, "C:\\GA002.hmp"},
        {"GAME.RES", 1000, "GAME1000.hmp"},
        // The counter is wide: no wrap to -32768 after 32767, so no name is reused in a run.
        {"GAME.RES", 32767, "GAME32767.hmp"},
        {"GAME.RES", 32768, "GAME32768.hmp"},
        {"GAME.RES", 65536, "GAME65536.hmp"},
        {"", 4, "004.hmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_output_name(c.argument, c.number), c.name) << c.argument;
    }
}

TEST(OutputPath, PutsNamesFromTheFileNameAloneIntoTheOutputFolder) {
    scan_settings settings;
    EXPECT_EQ(output_path(settings, "/games/x/MUSIC.DAT", 0), "/game000.hmp");
    settings.output_dir = "out";
    EXPECT_EQ(output_path(settings, "/games/x/MUSIC.DAT", 0), "out/MUSIC000.hmp");
    settings.output_dir = "out/";
    EXPECT_EQ(output_path(settings, "../SOUNDTRK.DAT", 5), "out/SOUND005.hmp");
}

// The road of one song: MUSIC.DAT holds a song at offset 100 announcing 2 tracks, whose
// end-of-track markers begin at 300 and 500.
TEST(ExtractSong, FollowsTheRoadOfOneSong) {
    scratch_dir scratch;
    std::string input = filler(100) + song_header(2);
    input += filler(300 - input.size()) + marker;
    input += filler(500 - input.size()) + marker + filler(20);
    write_file("MUSIC.DAT", input);

    input_stream in;
    ASSERT_EQ(open_input(in, "MUSIC.DAT"), input_error::none);
    ASSERT_EQ(search(in, song_signature), 100);
    EXPECT_EQ(stream_tell(in), 108u);
    int64_t number = 0;
    testing::internal::CaptureStdout();
    extract_song(in, 100, "MUSIC.DAT", scan_settings{}, number, report_text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Found hmp-song at position: 100 length: 403 Bytes\n");
    EXPECT_EQ(number, 1);
    EXPECT_EQ(stream_tell(in), 503u);
    EXPECT_EQ(read_file("MUSIC000.hmp"), input.substr(100, 403));
    EXPECT_EQ(files_here("MUSIC.DAT"), std::vector<std::string>{"MUSIC000.hmp"});
    close_input(in);
}

struct extract_case {
    const char* what;
    std::string input;
    uint32_t min_size;
    std::string report;
    std::map<std::string, std::string> files;  // name -> bytes
    std::vector<uint64_t> positions;           // see scan_trace; empty: not checked
};

std::vector<extract_case> extract_cases() {
    const std::string a = song(1);  // 50 + 4 + 3 = 57 bytes
    const std::string b = song(2, "ab");
    const std::string inner = song_header(1) + "xx" + signature + "yy" + marker;
    const uint64_t na = a.size();
    const uint64_t nb = b.size();
    std::vector<extract_case> cases = {
        {"two songs, one after the other",
         a + filler(3) + b,
         0,
         report(0, na) + report(na + 3, nb),
         {{"in000.hmp", a}, {"in001.hmp", b}},
         {0, 8, na, na + 3, na + 11, na + 3 + nb, uint64_t(NOT_FOUND), na + 3 + nb}},
        {"gaps in numbering: the second of three songs has a negative count",
         a + song_header(0xFFFF) + marker + a,
         0,
         report(0, na) + report(na + 53, na),
         {{"in000.hmp", a}, {"in002.hmp", a}},
         {}},
        {"a signature inside a written song is not reported",
         inner + a,
         0,
         report(0, inner.size()) + report(inner.size(), na),
         {{"in000.hmp", inner}, {"in001.hmp", a}},
         {}},
        {"minimum size equal to the length accepts",
         a,
         uint32_t(na),
         report(0, na),
         {{"in000.hmp", a}},
         {}},
        {"minimum size one larger skips, resuming one byte before the end",
         a + a,
         uint32_t(na + 1),
         "",
         {},
         // skipped: the next search starts on the 00 of FF 2F 00 and finds the song at na
         {0, 8, na - 1, na, na + 8, 2 * na - 1, uint64_t(NOT_FOUND), 2 * na}},
        {"minimum size as a huge unsigned number skips everything", a + b, 4294967295u, "", {}, {}},
        {"count 0 with a marker after it: skipped after one marker",
         song_header(0) + marker + a,
         0,
         report(53, na),
         {{"in001.hmp", a}},
         {0, 8, 52, 53, 61, 53 + na, uint64_t(NOT_FOUND), 53 + na}},
        {"a signature inside a skipped song is passed over: the search goes on after its marker",
         song_header(0) + a + a,
         0,
         report(50 + na, na),
         {{"in001.hmp", a}},
         {0, 8, 49 + na, 50 + na, 58 + na, 50 + 2 * na, uint64_t(NOT_FOUND), 50 + 2 * na}},
        {"count 0 with no marker: skipped, never the rest of the input",
         song_header(0) + filler(9),
         0,
         "",
         {},
         {0, 8, 59, uint64_t(NOT_FOUND), 59}},
        {"count 0x8000 stops after the first marker",
         song_header(0x8000) + marker + marker + a,
         0,
         report(56, na),
         {{"in001.hmp", a}},
         {0, 8, 52, 56, 64, 56 + na, uint64_t(NOT_FOUND), 56 + na}},
        {"too few markers before the end",
         song_header(3) + marker + marker + filler(5),
         0,
         "",
         {},
         {0, 8, 61, uint64_t(NOT_FOUND), 61}},
        {"the last marker's FF 2F are the input's last two bytes",
         filler(4) + a.substr(0, na - 1),
         0,
         report(4, na - 1),
         {{"in000.hmp", a.substr(0, na - 1)}},
         {4, 12, 3 + na, uint64_t(NOT_FOUND), 3 + na}},
        {"the same song with a minimum size of its full length is skipped",
         a.substr(0, na - 1),
         uint32_t(na),
         "",
         {},
         {}},
        {"a signature 49 bytes before the end yields no song",
         filler(2) + song_header(1).substr(0, 49),
         0,
         "",
         {},
         {2, 10, 51, uint64_t(NOT_FOUND), 51}},
        {"a signature as the input's last bytes yields no song",
         filler(3) + signature,
         0,
         "",
         {},
         {3, 11, 11, uint64_t(NOT_FOUND), 11}},
        {"a signature exactly 50 bytes before the end yields no song",
         song_header(1),
         0,
         "",
         {},
         {0, 8, 50, uint64_t(NOT_FOUND), 50}},
    };
    return cases;
}

TEST(ExtractSong, ReportsWritesAndLeavesTheStreamAsItShould) {
    for (size_t block_size : {size_t{16}, default_block_size}) {
        for (const extract_case& c : extract_cases()) {
            scratch_dir scratch;
            write_file("in", c.input);
            scan_settings settings;
            settings.min_size = c.min_size;
            const scan_trace trace = run_fast_scan("in", settings, block_size);
            EXPECT_EQ(trace.report, c.report) << c.what;
            std::map<std::string, std::string> files;
            for (const std::string& name : files_here("in")) files[name] = read_file(name);
            EXPECT_EQ(files, c.files) << c.what;
            if (!c.positions.empty()) {
                EXPECT_EQ(trace.positions, c.positions) << c.what;
            }
            // The literal model agrees on all of it.
            const scan_trace model = [&] {
                scratch_dir model_scratch;
                write_file("in", c.input);
                return run_model_scan("in", settings);
            }();
            EXPECT_EQ(model.report, trace.report) << c.what;
            EXPECT_EQ(model.positions, trace.positions) << c.what;
            // So does a run through a pipe.
            const scan_trace piped = [&] {
                scratch_dir pipe_scratch;
                write_file("in", c.input);
                scan_trace result = run_fast_scan("in", settings, block_size, feed::pipe);
                std::map<std::string, std::string> piped_files;
                for (const std::string& name : files_here("in")) {
                    piped_files[name] = read_file(name);
                }
                EXPECT_EQ(piped_files, c.files) << c.what << ", through a pipe";
                return result;
            }();
            EXPECT_EQ(piped.report, trace.report) << c.what << ", through a pipe";
            EXPECT_EQ(piped.positions, trace.positions) << c.what << ", through a pipe";
            EXPECT_EQ(event_lines(piped.events), event_lines(trace.events))
                << c.what << ", through a pipe";
        }
    }
}

TEST(ExtractSong, NumbersGoOnPast32767WithoutReusingAName) {
    scratch_dir scratch;
    const std::string a = song(1);
    write_file("in", a + a);
    input_stream in;
    ASSERT_EQ(open_input(in, "in"), input_error::none);
    int64_t number = 32767;
    testing::internal::CaptureStdout();
    for (int64_t at; (at = search(in, song_signature)) != NOT_FOUND;) {
        extract_song(in, at, "in", scan_settings{}, number, report_text);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(number, 32769);
    EXPECT_EQ(files_here("in"), (std::vector<std::string>{"in32767.hmp", "in32768.hmp"}));
    close_input(in);
}

TEST(ExtractSong, OverwritesAnExistingOutputAndListingWritesNothing) {
    scratch_dir scratch;
    const std::string a = song(1);
    write_file("in", a);
    write_file("in000.hmp", std::string(5000, 'o'));
    scan_settings settings;
    const scan_trace written = run_fast_scan("in", settings);
    EXPECT_EQ(read_file("in000.hmp"), a);

    std::filesystem::remove("in000.hmp");
    settings.list_only = true;
    const scan_trace listed = run_fast_scan("in", settings);
    EXPECT_EQ(listed.report, written.report);
    EXPECT_EQ(listed.positions, written.positions);
    EXPECT_EQ(files_here("in"), std::vector<std::string>{});
}

TEST(ExtractSong, CopiesSongsLongerThanTheBufferExactly) {
    scratch_dir scratch;
    std::string events;
    for (int i = 0; i < 5000; ++i) events += static_cast<char>(i % 200);
    const std::string big = song(3, events);
    write_file("in", filler(7) + big + filler(7));
    const scan_trace trace = run_fast_scan("in", scan_settings{}, 64);
    EXPECT_EQ(trace.report, report(7, big.size()));
    EXPECT_EQ(read_file("in000.hmp"), big);
}

}  // namespace
