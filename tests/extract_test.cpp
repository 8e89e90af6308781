/*
 * Checks what a scan for songs reports, writes and skips, and where it leaves the stream. A scan
 * takes two steps in turn on one input_stream: search stops behind a signature, then extract_song
 * looks for the end-of-track markers, writes or skips the song and leaves the stream where the
 * next search begins. The running number goes up for skipped songs too, which leaves gaps in the
 * file names. The larger tests run both steps through run_fast_scan in a scratch folder and
 * compare report lines, files, positions and events, and the case table is also held against the
 * literal model and a piped run.
 */
#include "scan/extract.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <map>
#include <string>

#include "test_support.h"

namespace {

// Filler that holds neither a signature nor an end-of-track marker.
std::string filler(size_t n) {
    return std::string(n, 'x');
}

// The argument is cut at its first dot or after five characters, whichever comes first, and folder
// characters count like others: C:\GAMES\MUSIC.RES gives C:\GA, and a leading dot leaves nothing.
// The number is padded to three digits and grows wider when it needs to. One invalid byte, even
// behind the cut, makes the whole argument count in bytes.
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
        // Five characters, not five bytes, where the argument is UTF-8; bytes where it is not.
        {"\u97f3\u697d.RES", 0, "\u97f3\u697d000.hmp"},
        {"\u00e9t\u00e9s-\u00e0.DAT", 1, "\u00e9t\u00e9s-001.hmp"},
        {"\u97f3\u697d\u97f3\u697d\u97f3\u697d", 2, "\u97f3\u697d\u97f3\u697d\u97f3002.hmp"},
        {"\xE9t\xE9s-\xE0.DAT", 3, "\xE9t\xE9s-003.hmp"},  // Latin-1: bytes
        // Invalid after a valid character: bytes, even where that cuts the character.
        {"a\xE9\x9F\xB3"
         "bc\xFF.X",
         4,
         "a\xE9\x9F\xB3"
         "b004.hmp"},
        {"abcd\xE9\x9F\xB3\xFF", 5,
         "abcd\xE9"
         "005.hmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_output_name(c.argument, c.number), c.name) << c.argument;
    }
}

TEST(OutputPath, PutsNamesFromTheFileNameAloneIntoTheOutputFolder) {
    scan_settings settings;
    // Without an output folder the whole argument is cut to five characters, so
    // "/games/x/MUSIC.DAT" leaves "/game" and its folders are lost.
    EXPECT_EQ(output_path(settings, "/games/x/MUSIC.DAT", 0), "/game000.hmp");
    settings.output_dir = "out";
#ifdef _WIN32
    EXPECT_EQ(output_path(settings, "/games/x/MUSIC.DAT", 0), "out\\MUSIC000.hmp");
#else
    EXPECT_EQ(output_path(settings, "/games/x/MUSIC.DAT", 0), "out/MUSIC000.hmp");
#endif
    settings.output_dir = "out/";
    // The slash already there is not doubled. Only the file name is used, so the leading dots do
    // not end the prefix at once.
    EXPECT_EQ(output_path(settings, "../SOUNDTRK.DAT", 5), "out/SOUND005.hmp");
}

// The road of one song: MUSIC.DAT holds a song at offset 100 announcing 2 tracks, whose
// end-of-track markers begin at 300 and 500.
TEST(ExtractSong, FollowsTheRoadOfOneSong) {
    scratch_dir scratch;
    // The header takes 50 bytes, so the first track's filler starts at 150.
    std::string input = filler(100) + song_header(2);
    // The filler is measured against the current length, which puts the marker exactly at 300
    // whatever the header's size.
    input += filler(300 - input.size()) + marker;
    input += filler(500 - input.size()) + marker + filler(20);
    write_file("MUSIC.DAT", input);

    input_stream in;
    ASSERT_EQ(open_input(in, "MUSIC.DAT"), input_error::none);
    ASSERT_EQ(search(in, song_signature), 100);
    // search returns where the signature begins but leaves the stream behind its 8 bytes, which is
    // where extract_song takes over.
    EXPECT_EQ(stream_tell(in), 108u);
    int64_t number = 0;
    testing::internal::CaptureStdout();
    extract_song(in, 100, "MUSIC.DAT", scan_settings{}, number, report_text);
    // The length runs from the signature to the end of the second marker: 500 + 3 - 100 = 403. The
    // 20 bytes of filler after it do not belong to the song.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Found hmp-song at position: 100 length: 403 Bytes\n");
    // The number is passed by reference and counted up, ready for the next song.
    EXPECT_EQ(number, 1);
    EXPECT_EQ(stream_tell(in), 503u);
    EXPECT_EQ(read_file("MUSIC000.hmp"), input.substr(100, 403));
    // Besides the input, the song is the only file left, so no temporary file stays behind.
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
    // 65 bytes: a header of 50, then 2, a signature of 8, another 2 and the marker of 3. The inner
    // signature lies before the only marker, so the outer song covers it.
    const std::string inner = song_header(1) + "xx" + signature + "yy" + marker;
    const uint64_t na = a.size();
    const uint64_t nb = b.size();
    // Positions come in threes for each signature: where it begins, where search leaves the stream
    // and where extract_song does. At the end stand NOT_FOUND and the input's size. For two songs
    // of 57 bytes with a minimum of 58 that is 0, 8, 56, then 57, 65, 113, then NOT_FOUND and 114.
    // A skipped song resumes on the last byte of its last marker, one byte earlier than a written
    // one.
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
        // A song's search for its markers does not stop at the next signature: the markers it
        // takes are lost to the song they belong to, which is then not found.
        {"a song cut off by the end took the markers of every song after it: none is found",
         song_header(5) + marker + a + b,
         0,
         "",
         {},
         {0, 8, 53 + na + nb, uint64_t(NOT_FOUND), 53 + na + nb}},
        {"a song too short took the marker of the next: the search goes on after that marker",
         song_header(2) + marker + a + song(1, filler(100)),
         111,
         report(110, 153),
         {{"in001.hmp", song(1, filler(100))}},
         {0, 8, 109, 110, 118, 263, uint64_t(NOT_FOUND), 263}},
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
    // With blocks of 16 bytes, headers and songs cross block boundaries, while the default size
    // shows that the results do not depend on this.
    for (size_t block_size : {size_t{16}, default_block_size}) {
        for (const extract_case& c : extract_cases()) {
            scratch_dir scratch;
            write_file("in", c.input);
            scan_settings settings;
            settings.min_size = c.min_size;
            const scan_trace trace = run_fast_scan("in", settings, block_size);
            EXPECT_EQ(trace.report, c.report) << c.what;
            // The input itself is left out of the comparison, so an unexpected extra file fails
            // the case as well.
            EXPECT_EQ(files_to_map(".", "in"), c.files) << c.what;
            // An empty list means that the case does not state its positions. They are still
            // compared with those of the model and the pipe below.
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
                // The files are read and compared inside the lambda, because its scratch folder
                // lasts only until the lambda returns.
                std::map<std::string, std::string> piped_files;
                for (const std::string& name : files_here("in")) {
                    piped_files[name] = read_file(name);
                }
                EXPECT_EQ(piped_files, c.files) << c.what << ", through a pipe";
                return result;
            }();
            EXPECT_EQ(piped.report, trace.report) << c.what << ", through a pipe";
            EXPECT_EQ(piped.positions, trace.positions) << c.what << ", through a pipe";
            // Events are compared as text lines, which agree in full because both runs use the
            // same relative names.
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
    // Keeps the report lines out of the test's own output. They are thrown away below, as only
    // number and names matter here.
    testing::internal::CaptureStdout();
    // extract_song leaves the stream behind the song it wrote, so the next search finds the second
    // copy and the loop ends after two songs.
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
    // The old file is far longer than the 57-byte song, so a tail left from it would show in the
    // comparison of the whole contents.
    write_file("in000.hmp", std::string(5000, 'o'));
    scan_settings settings;
    const scan_trace written = run_fast_scan("in", settings);
    EXPECT_EQ(read_file("in000.hmp"), a);

    // The first run's file has to go, or the empty listing expected below could not show that
    // list_only writes nothing.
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
    // The values stay below 200, so no FF occurs and the events cannot hold an end-of-track marker
    // that would end a track early.
    for (int i = 0; i < 5000; ++i) events += static_cast<char>(i % 200);
    const std::string big = song(3, events);
    write_file("in", filler(7) + big + filler(7));
    // A block of 64 bytes is much smaller than the song, so the copy has to be put together from
    // many reads.
    const scan_trace trace = run_fast_scan("in", scan_settings{}, 64);
    EXPECT_EQ(trace.report, report(7, big.size()));
    EXPECT_EQ(read_file("in000.hmp"), big);
}

// Every signature gives one event that says what became of it; a skipped one says why, with
// the numbers behind the reason, and where the next search begins.
TEST(ScanEvents, EverySkipHasItsReasonAndNumbers) {
    const std::string one = song(1);  // 57 bytes
    // The resume offsets follow from the layout. A header of 50 bytes and a track of 4 put the
    // last marker byte at 53, where the search goes on. Where the input ends first, the offset is
    // the input's size, as in 3 + 8 + 30 = 41. The count is a signed 16-bit number, so 0x8001
    // means -32767 tracks.
    const struct {
        const char* what;
        std::string input;
        uint32_t min_size;
        skip_reason reason;
        int32_t tracks;
        int32_t markers_found;
        uint64_t length;  // checked for too_short only
        uint64_t resume;
        const char* description;
    } cases[] = {
        {"header cut off", filler(3) + signature + filler(30), 0, skip_reason::header_cut_off, 0, 0,
         0, 41, "the input ends inside its header, before the track count"},
        {"no tracks, a marker found", song_header(0) + track("x") + filler(4), 0,
         skip_reason::no_tracks, 0, 1, 0, 53, "its header announces 0 tracks (at least 1 needed)"},
        {"no tracks, no marker", song_header(0) + filler(9), 0, skip_reason::no_tracks, 0, 0, 0, 59,
         "its header announces 0 tracks (at least 1 needed)"},
        {"a negative count", song_header(0x8001) + track("x"), 0, skip_reason::no_tracks, -32767, 1,
         0, 53, "its header announces -32767 tracks (at least 1 needed)"},
        {"input ended after 2 of 3", song_header(3) + track("a") + track("b") + filler(5), 0,
         skip_reason::input_ended, 3, 2, 0, 63,
         "the input ends after 2 of its 3 end-of-track markers"},
        {"shorter than the minimum", one, 58, skip_reason::too_short, 1, 1, 57, 56,
         "the song is 57 bytes, shorter than the minimum size"},
    };
    for (const auto& c : cases) {
        scratch_dir scratch;
        write_file("in", c.input);
        scan_settings settings;
        settings.min_size = c.min_size;
        const scan_trace trace = run_fast_scan("in", settings, 16);
        // Each input holds one signature, so a second event would mean that the search after the
        // skip found something that is not there.
        ASSERT_EQ(trace.events.size(), 1u) << c.what;
        const scan_event& event = trace.events[0];
        EXPECT_EQ(event.kind, scan_event_kind::song_skipped) << c.what;
        EXPECT_EQ(event.reason, c.reason) << c.what;
        EXPECT_EQ(event.tracks, c.tracks) << c.what;
        EXPECT_EQ(event.markers_found, c.markers_found) << c.what;
        // The length has a stated value only for a song that was complete but too short, so the
        // zeros in the other rows are not compared.
        if (c.reason == skip_reason::too_short) {
            EXPECT_EQ(event.length, c.length) << c.what;
        }
        EXPECT_EQ(event.resume_offset, c.resume) << c.what;
        // A skipped song still gets the name it would have had, because it uses up its number.
        EXPECT_EQ(event.name, "in000.hmp") << c.what;
        EXPECT_EQ(describe_skip(event), c.description) << c.what;
        EXPECT_EQ(trace.report, "") << c.what;
    }
}

TEST(ScanEvents, AnAcceptedSongIsAnnouncedThenWritten) {
    scratch_dir scratch;
    const std::string one = song(1);
    write_file("in", filler(5) + one);
    const scan_trace trace = run_fast_scan("in", scan_settings{});
    // Accepting and writing are two events, so a listener learns of the song before its file
    // exists.
    ASSERT_EQ(trace.events.size(), 2u);
    EXPECT_EQ(trace.events[0].kind, scan_event_kind::song_accepted);
    EXPECT_EQ(trace.events[0].offset, 5u);
    EXPECT_EQ(trace.events[0].length, one.size());
    // After an accepted song the search goes on right behind it, at 5 + 57 = 62, and not one byte
    // earlier as after a skip.
    EXPECT_EQ(trace.events[0].resume_offset, 5 + one.size());
    EXPECT_TRUE(trace.events[0].files.empty()) << "announced before anything is written";
    EXPECT_EQ(trace.events[1].kind, scan_event_kind::song_written);
    EXPECT_EQ(trace.events[1].files, std::vector<std::string>{"in000.hmp"});
}

// In a run over several inputs a read error ends only the input it happens in: the scan throws
// it out, and the song being copied leaves no file, finished or temporary.
TEST(ExtractSong, ARecoverableReadErrorEndsTheInputAndLeavesNoPartialSong) {
#ifdef _WIN32
    GTEST_SKIP() << "swaps the input's descriptor with dup2; Windows' read errors are tested in "
                    "InputStreamDeathTest";
#else
    scratch_dir scratch;
    std::string events;
    // Values below 100 keep FF out of the events, so the song's tracks end only at their own
    // markers.
    for (int i = 0; i < 200; ++i) events += static_cast<char>(i % 100);
    write_file("in", song(2, events));
    input_stream in;
    // Blocks of 16 bytes are far smaller than the song, so copying it means reading from the input
    // again after the scan has reached its end.
    ASSERT_EQ(open_input(in, "in", 16), input_error::none);
    // Makes a read error arrive as an input_failure, which the catch below depends on.
    in.failures_recoverable = true;
    // Once the scan has read the whole input, reads fail: the input's descriptor now allows
    // writing only, so the song's copy into its file meets the error.
    static int write_only = -1;
    static int input_fd = -1;
    write_only = ::open("in", O_WRONLY);
    ASSERT_GE(write_only, 0);
    input_fd = in.fd;
    static const uint64_t input_size = in.size;
    stream_on_refill(in, [](uint64_t read_up_to) {
        // dup2 puts the write-only descriptor under the input's own number, so the stream notices
        // nothing until its next read fails. Waiting for the whole input to be read lets the song
        // be accepted first.
        if (read_up_to >= input_size) ::dup2(write_only, input_fd);
    });
    bool accepted = false;
    try {
        scan_songs(in, "in", scan_settings{}, [&](const scan_event& event) {
            if (event.kind == scan_event_kind::song_accepted) accepted = true;
        });
        // Reached only when the scan ends without throwing, which would otherwise pass unseen.
        ADD_FAILURE() << "no read error";
    } catch (const input_failure& failure) {
        EXPECT_EQ(failure.path, "in");
        EXPECT_EQ(failure.reason, "read error: Bad file descriptor");
    }
    // Shows that the error came after the song was accepted, and so during its copy. Without this,
    // an empty folder could just mean that no song was found.
    EXPECT_TRUE(accepted);
    EXPECT_EQ(files_here("in"), std::vector<std::string>{});
    ::close(write_only);
    // dup2 made a second descriptor, so closing write_only does not close the one the stream
    // holds.
    close_input(in);
#endif
}

}  // namespace
