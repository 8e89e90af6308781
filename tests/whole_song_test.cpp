// --whole: songs extended by the branch data after their last track, when the header agrees.

#include <gtest/gtest.h>

#include <string>

#include "hmp_song_builder.h"
#include "scan/parallel_scan.h"
#include "scan/scan_input.h"
#include "test_support.h"

namespace {

// Checks how far a scan with `whole` set extends a song past its last track, and what it falls
// back to. Songs come from the HMP builder, where `tracks_end` marks the boundary: bytes before it
// are the song alone, bytes after it are branch data. The tests write them to an input, run the
// scan and compare the report lines, the messages on stderr, the files written and, in some tests,
// the search positions. A refused extension still gives a song, cut at `tracks_end`, plus one
// message with the reason. The last test packs songs into a small archive and scans it with the
// streaming and the parallel scan.
std::string as_string(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A song of `tracks` tracks with a branch point on each track after the first, each with
// `extra` extra bytes.
hmp_song_spec branched_song(uint32_t tracks, size_t extra) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, tracks);
    for (uint32_t t = 1; t < tracks; ++t) {
        recipe.tracks[t].branch_points.push_back(
            hmp_branch_point(4, static_cast<uint8_t>(t), std::vector<uint8_t>(extra, 0x11)));
    }
    // The last track gets a second branch point, with 3 extra bytes whatever `extra` is. With 4
    // tracks and `extra` 5 that makes 4 branch points and 3 * 5 + 3 = 18 extra bytes, so lengths
    // that differ have to be summed and not multiplied.
    recipe.tracks.back().branch_points.push_back(hmp_branch_point(8, 9, {1, 2, 3}));
    return recipe;
}

// One input with everything a scan of it must produce. `message` is compared with the whole of
// stderr, so an empty one demands silence, and `files` maps each expected file name to its full
// content.
struct whole_case {
    const char* what;
    std::string input;
    uint32_t min_size;
    std::string report;
    std::string message;
    std::map<std::string, std::string> files;
};

std::vector<whole_case> whole_cases() {
    const hmp_built_song plain = build_hmp_song(simple_hmp_song(hmp_layout::old_layout, 3));
    const hmp_built_song branched = build_hmp_song(branched_song(4, 5));
    // Even with `extra` 0 this song has branch data: its one branching track holds a record
    // without extra bytes and another with 3.
    const hmp_built_song newer = build_hmp_song(branched_song(2, 0));
    const std::string p = as_string(plain.bytes);
    const std::string b = as_string(branched.bytes);
    const std::string n = as_string(newer.bytes);
    const std::string filler = "other archive data";
    const std::string prefix =
        "quorvel: in000.hmp: branch data not read, the song ends at its "
        "last track: ";

    hmp_song_spec off_by_one = simple_hmp_song(hmp_layout::old_layout, 3);
    // Only the header field is moved, one byte past where the tracks really end, so the message
    // must give both numbers.
    off_by_one.branch_offset = static_cast<uint32_t>(plain.tracks_end + 1);
    const std::string o = as_string(build_hmp_song(off_by_one).bytes);

    hmp_song_spec wide_count = simple_hmp_song(hmp_layout::old_layout, 3);
    wide_count.track_count = 0x10003;  // the 16-bit count still reads 3
    const std::string w = as_string(build_hmp_song(wide_count).bytes);

    // Shared by the altered songs as well: they differ from `plain` in header values, not in their
    // tracks, so their tracks end at the same offset.
    const size_t tracks_end = plain.tracks_end;
    // The cases come at each limit from both sides. A minimum of exactly `p.size()` keeps the song
    // and one byte more drops it without a message. Branch data may end exactly with the input,
    // but losing its last byte cuts the song back to its tracks. Keeping `tracks_end + 1` bytes
    // leaves one of three count bytes, so there the message names the track counts instead of the
    // extra bytes.
    return {
        {"all branch counts 0: the song takes N zero bytes more",
         p + filler,
         0,
         report(0, p.size()),
         "",
         {{"in000.hmp", p}}},
        {"several branch points with extra bytes, another song right after",
         b + n,
         0,
         report(0, b.size()) + report(b.size(), n.size()),
         "",
         {{"in000.hmp", b}, {"in001.hmp", n}}},
        {"branch data ending with the input",
         filler + b,
         0,
         report(filler.size(), b.size()),
         "",
         {{"in000.hmp", b}}},
        {"the minimum size counts the branch data",
         p + filler,
         uint32_t(p.size()),
         report(0, p.size()),
         "",
         {{"in000.hmp", p}}},
        {"one byte larger skips", p + filler, uint32_t(p.size() + 1), "", "", {}},
        {"branch offset off by one: the song ends at its last track",
         o + filler + n,
         0,
         report(0, tracks_end) + report(o.size() + filler.size(), n.size()),
         prefix + "the header puts the branch data at " + std::to_string(tracks_end + 1) +
             " but the tracks end at " + std::to_string(tracks_end) + "\n",
         {{"in000.hmp", o.substr(0, tracks_end)}, {"in001.hmp", n}}},
        {"the 32-bit track count disagrees",
         w + filler,
         0,
         report(0, tracks_end),
         prefix + "the header's track count reads 65539 as 32 bits but 3 as 16 bits\n",
         {{"in000.hmp", w.substr(0, tracks_end)}}},
        {"branch data running past the end of the input",
         b.substr(0, b.size() - 1),
         0,
         report(0, branched.tracks_end),
         prefix + "branch data runs past the end of the input (extra bytes of the branch "
                  "points)\n",
         {{"in000.hmp", b.substr(0, branched.tracks_end)}}},
        {"the track counts themselves cut off",
         p.substr(0, tracks_end + 1),
         0,
         report(0, tracks_end),
         prefix + "branch data runs past the end of the input (track counts)\n",
         {{"in000.hmp", p.substr(0, tracks_end)}}},
    };
}

TEST(WholeSong, TakesTheBranchDataWhenTheHeaderAgrees) {
    for (feed how : {feed::file, feed::pipe}) {
        // Blocks of 16 bytes are far smaller than a song, so tracks and branch data straddle block
        // borders. The results may not depend on the block size or on how the input is fed.
        for (size_t block_size : {size_t{16}, size_t{100}, default_block_size}) {
            for (const whole_case& c : whole_cases()) {
                // Made anew for every case, since a file left by an earlier one would show up in
                // the map compared below.
                scratch_dir scratch;
                write_file("in", c.input);
                scan_settings settings;
                settings.whole = true;
                settings.min_size = c.min_size;
                // The capture has to begin before the scan, and fetching the text ends it, so each
                // pass through the loop starts and finishes its own.
                testing::internal::CaptureStderr();
                const scan_trace trace = run_fast_scan("in", settings, block_size, how);
                EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
                EXPECT_EQ(trace.report, c.report) << c.what << ", block " << block_size;
                // The input lies in the same folder as the songs written, so it is left out of the
                // map by name.
                EXPECT_EQ(files_to_map(".", "in"), c.files) << c.what << ", block " << block_size;
            }
        }
    }
}

TEST(WholeSong, TheSearchGoesOnAfterWhatWasWritten) {
    // A signature inside the branch data is part of the song, not a song of its own.
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 2);
    // The extra bytes are the last thing in the song, which puts this signature at `end - 8`.
    recipe.tracks[1].branch_points.push_back(
        hmp_branch_point(0, 1, {'H', 'M', 'I', 'M', 'I', 'D', 'I', 'P'}));
    const std::string song = as_string(build_hmp_song(recipe).bytes);
    scratch_dir scratch;
    write_file("in", song);
    scan_settings settings;
    settings.whole = true;
    const scan_trace whole = run_fast_scan("in", settings);
    EXPECT_EQ(whole.report, report(0, song.size()));
    const uint64_t end = song.size();
    // The first signature is found at 0 and ends at 8, then the search resumes at `end`, past the
    // branch data, and finds nothing more. Had it resumed at the last track's end, the fourth
    // value would be `end - 8`, as in the scan below.
    EXPECT_EQ(whole.positions, (std::vector<uint64_t>{0, 8, end, uint64_t(NOT_FOUND), end}));
    settings.whole = false;
    const scan_trace plain = run_fast_scan("in", settings);
    // Stops the test here if there are too few positions, because the next line reads index 3.
    ASSERT_GE(plain.positions.size(), 4u);
    EXPECT_EQ(plain.positions[3], end - 8) << "without --whole the branch data is searched";
}

TEST(WholeSong, AStreamReadsBranchDataOnlyWithinItsLookBack) {
    // Branch data of 3 counts + 2 records + 8 extra bytes, with a signature in its extra bytes.
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
    recipe.tracks[1].branch_points.push_back(
        hmp_branch_point(0, 1, {'H', 'M', 'I', 'M', 'I', 'D', 'I', 'P'}));
    // This record has no extra bytes. Records come before the extra bytes of the branch points, so
    // the signature given to track 1 still fills the song's last 8 bytes.
    recipe.tracks[2].branch_points.push_back(hmp_branch_point(0, 2, {}));
    const hmp_built_song built = build_hmp_song(recipe);
    const std::string song = as_string(built.bytes);
    // The length of the branch data alone, taken from the built song so that the two look-backs
    // below sit exactly on either side of the limit.
    const uint64_t branch = song.size() - built.tracks_end;
    scratch_dir scratch;
    write_file("in", song);
    scan_settings settings;
    settings.whole = true;
    const scan_trace file = run_fast_scan("in", settings);
    // The scan of the file is the yardstick for the stream, so the test goes no further if it did
    // not take the whole song.
    ASSERT_EQ(file.report, report(0, song.size()));

    // A look-back that holds the branch data (and the marker's last byte before it): as a file.
    const scan_trace fits = run_fast_scan("in", settings, 16, feed::pipe, branch + 1);
    EXPECT_EQ(fits.report, file.report);
    // Equal positions show that the stream, too, skipped the signature inside the branch data.
    EXPECT_EQ(fits.positions, file.positions);

    // One byte less: the song ends at its last track, with the reason, and the search goes on
    // over the branch data, which the stream kept, finding the signature in it.
    testing::internal::CaptureStderr();
    const scan_trace short_reach = run_fast_scan("in", settings, 16, feed::pipe, branch);
    // The number in the message is the look-back passed in, which here equals the length of the
    // branch data. The shortfall is a single byte, so it falls in the last part, the extra bytes.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvel: in000.hmp: branch data not read, the song ends at its last track: branch "
              "data runs past the " +
                  std::to_string(branch) +
                  " bytes a stream keeps within reach (extra bytes of the branch points)\n");
    const uint64_t end = song.size();
    EXPECT_EQ(short_reach.report, report(0, built.tracks_end));
    // The search resumes at `tracks_end`, finds the signature at `end - 8` and passes it at `end`.
    // No song follows it, so it adds no report line, and the next search, from `end`, finds
    // nothing.
    EXPECT_EQ(short_reach.positions, (std::vector<uint64_t>{0, 8, built.tracks_end, end - 8, end,
                                                            end, uint64_t(NOT_FOUND), end}));
    EXPECT_EQ(read_file("in000.hmp"), song.substr(0, built.tracks_end));
}

TEST(WholeSong, ClaimsPastTheEndOfTheInputAreRefusedBeforeTheyAreRead) {
    // A song whose branch counts claim far more records than the input holds: refused at once.
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
    const hmp_built_song built = build_hmp_song(recipe);
    // Cuts off the builder's own branch data so that the counts appended next stand directly after
    // the last track.
    std::string input = as_string(built.bytes).substr(0, built.tracks_end);
    // Three tracks give three count bytes, 3 * 255 = 765. That many records could not fit in the
    // 200 bytes after them even at one byte each, so the message must name the records and not the
    // extra bytes.
    input += std::string(3, '\xFF');  // 765 records claimed
    input += std::string(200, 'x');   // of which a few fit
    for (feed how : {feed::file, feed::pipe}) {
        scratch_dir scratch;
        write_file("in", input);
        scan_settings settings;
        settings.whole = true;
        testing::internal::CaptureStderr();
        const scan_trace trace = run_fast_scan("in", settings, 64, how);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "quorvel: in000.hmp: branch data not read, the song ends at its last track: "
                  "branch data runs past the end of the input (branch point records)\n");
        EXPECT_EQ(trace.report, report(0, built.tracks_end));
    }
}

// A HOG of `entries`: the magic, then each entry's 13-byte name, its 32-bit size and its data.
std::string hog_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string hog = "DHF";
    for (const auto& [name, data] : entries) {
        std::string field(13, '\0');
        // Overwrites as many zeros as the name has characters, so the field stays 13 bytes:
        // "a.hmp" is followed by 8 zeros. A name longer than 13 would lengthen the field and shift
        // everything after it.
        field.replace(0, name.size(), name);
        hog += field;
        // Lowest byte first: a size of 8000 (0x1F40) is written as 40 1F 00 00.
        for (int i = 0; i < 4; ++i) hog += static_cast<char>(data.size() >> (8 * i));
        hog += data;
    }
    return hog;
}

// Scans the archive `path` with its directory read, on the streaming scan (jobs 0) or the
// parallel one, and returns its report lines.
std::string scan_archive(const std::string& path, const scan_settings& settings, unsigned jobs) {
    input_stream in;
    // Returns before stdout is captured, so no capture is left open, and the text matches no
    // report, which makes the caller's comparison fail.
    if (open_input(in, path) != input_error::none) return "cannot open";
    input_songs songs;
    // Only the address is kept here, so the caller's settings must outlive the scan.
    songs.settings = &settings;
    songs.namer = make_song_namer(settings, path);
    songs.observe = report_text;
    // Has to come before the scan, which writes songs under the directory's names, such as a.hmp.
    read_song_names(songs, in, path);
    testing::internal::CaptureStdout();
    parallel_geometry geometry;
    // Kept tiny so that a small archive still spans many blocks: 8000 bytes of data alone make 125
    // of them. The streaming scan is not given this geometry.
    geometry.block_size = 64;
    geometry.window_blocks = 3;
    geometry.chunk_blocks = 1;
    if (jobs == 0) {
        scan_songs(in, songs);
    } else {
        scan_parallel(in, songs, jobs, geometry);
    }
    close_input(in);
    return testing::internal::GetCapturedStdout();
}

TEST(WholeSong, NeverMeasuresPastTheEntryItsDirectoryGivesTheSong) {
    // A mod's entry holding a song without branch data: the next entry's header and song are no
    // branch data of it, though the name's bytes read as branch counts that the entries after
    // it could hold.
    hmp_song_spec bare = simple_hmp_song(hmp_layout::old_layout, 3);
    // The song ends with its last track, so its entry has no room for even the first count byte.
    // That is why the message expected below names the track counts.
    bare.branch_data = false;
    const std::string a = as_string(build_hmp_song(bare).bytes);
    const std::string b = as_string(build_hmp_song(branched_song(4, 5)).bytes);
    // Read as counts, the first bytes of the next name, "b.h", would claim 98 + 46 + 104 = 248
    // records. The 8000 zeros at the end leave room for them, so the end of the input cannot be
    // what stops the song; only the end of its entry can.
    const std::string hog = hog_of({{"a.hmp", a}, {"b.hmp", b}, {"c.dat", std::string(8000, 0)}});
    // 3 bytes of magic, then 13 of name and 4 of size before each entry's data: the first song
    // starts at 20, the second 17 bytes after the first one ends.
    const uint64_t a_at = 3 + 17;
    const uint64_t b_at = a_at + a.size() + 17;
    // 0 takes the streaming scan, 1 and 4 the parallel one. Reports, message and files must be the
    // same for each, with or without facts.
    for (unsigned jobs : {0u, 1u, 4u}) {
        for (bool facts : {false, true}) {
            scratch_dir scratch;
            write_file("GAME.HOG", hog);
            // The songs are expected in this folder, and the test creates it itself before
            // scanning.
            std::filesystem::create_directory("GAME.HOG.songs");
            scan_settings settings;
            settings.whole = true;
            settings.read_directories = true;
            settings.song_facts = facts;
            const std::string where =
                std::to_string(jobs) + " threads" + (facts ? ", with facts" : "");
            testing::internal::CaptureStderr();
            EXPECT_EQ(scan_archive("GAME.HOG", settings, jobs),
                      report(a_at, a.size()) + report(b_at, b.size()))
                << where;
            // The message shows a native path, so the separator differs by platform. It is a wide
            // character on Windows, hence the cast.
            const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "quorvel: GAME.HOG.songs" + std::string(1, separator) +
                          "a.hmp: branch data not read, the song ends at its last track: branch "
                          "data runs past the end of the song's entry in the archive (track "
                          "counts)\n")
                << where;
            EXPECT_EQ(files_to_map("GAME.HOG.songs"),
                      (std::map<std::string, std::string>{{"a.hmp", a}, {"b.hmp", b}}))
                << where;
        }
    }
}

}  // namespace
