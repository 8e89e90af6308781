// --json: every line a JSON object that a strict parser accepts, every field held against the
// fixture it came from, through the built binary.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hmi_song_builder.h"
#include "hmp_song_builder.h"
#include "pack_songs.h"
#include "sf2_builder.h"
#include "test_support.h"

using nlohmann::json;

namespace {

// The keys every song record has, in every status.
const std::vector<std::string> song_keys = {"type",
                                            "input",
                                            "number",
                                            "offset",
                                            "length",
                                            "status",
                                            "reason",
                                            "tracks",
                                            "files",
                                            "files_kept",
                                            "variant",
                                            "ticks_per_second",
                                            "branch_data_bytes",
                                            "duration_seconds",
                                            "sha256",
                                            "same_as",
                                            "notes",
                                            "entry",
                                            "instrument_banks",
                                            "loop_start_seconds",
                                            "loop_end_seconds",
                                            "source_name",
                                            "rendered_seconds",
                                            "loop_start_sample",
                                            "loop_length_samples",
                                            "melodic_bank",
                                            "drum_bank",
                                            "rendered_loop",
                                            "gain_db",
                                            "peak_dbfs",
                                            "devices"};

// A song record's keys come in that order, whatever it holds, for people reading the lines.
void expect_song_key_order(const std::string& line) {
    // Plain nlohmann::json keeps an object's keys sorted, so the order on the line would be lost
    // by the time a test sees the record. ordered_json keeps them as they were read, which is why
    // the raw line is parsed a second time here.
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    // Comparing whole vectors also catches a missing, extra or repeated key, not just two that
    // changed places. A new field therefore has to go into song_keys at the same position where
    // the tool prints it.
    EXPECT_EQ(keys, song_keys) << line;
}

// What one run left behind: the records in the order they were printed, which the tests index by
// position, and the exit status. The status is -1 if the process did not exit normally, for
// example when a signal ended it, so it cannot be mistaken for a real exit code.
struct tool_run {
    std::vector<json> records;
    int status = -1;
};

// Runs the built quorvel with `arguments` (shell words) in the working directory, after the
// shell words `before` (a command piping into it); every line of its standard output must
// parse as one JSON object.
tool_run run_tool(const std::string& arguments, const std::string& before = "") {
    const char* binary = QUORVEL_BINARY;  // the tool built beside the tests
    tool_run run;
    // `before` is joined directly to the quoted binary, so a caller that pipes must end it with "|
    // " itself. `arguments` is not quoted, which lets a test add its own redirection such as "<in"
    // or quote a name. Standard error is thrown away, so errors are checked only through the
    // records and the exit status.
    std::FILE* out = ::popen(
        (before + "'" + std::string(binary) + "' " + arguments + " 2>/dev/null").c_str(), "r");
    std::string text;
    char block[4096];
    // fread returns 0 at the end of the pipe, which ends the loop. Appending exactly n bytes
    // matters because the block is not NUL-terminated and its last filling is usually short.
    for (size_t n; (n = std::fread(block, 1, sizeof block, out)) > 0;) text.append(block, n);
    // The output is read to its end before pclose, which waits for the child, so a long output
    // cannot leave the tool blocked on a full pipe. With a command piped in, the shell reports the
    // status of the last command, which is the tool and not the `cat` before it.
    const int status = ::pclose(out);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Walks the text line by line. For "{}\n{}\n", 6 characters, start goes 0, 3, 6 and the loop
    // stops without seeing an empty last line. An empty line in the middle would reach json::parse
    // and throw.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every record ends its line";
        const std::string line = text.substr(start, end - start);
        json record = json::parse(line);  // throws on anything but strict JSON
        EXPECT_TRUE(record.is_object()) << line;
        // Checked here, so every song record of every run has its key order tested without each
        // test asking for it. The default "" lets a record without a type pass through to the
        // test's own checks.
        if (record.value("type", "") == "song") expect_song_key_order(line);
        run.records.push_back(record);
        // A last line without its newline has already failed the expectation above, but it is
        // still parsed: substr took the rest of the text, and start moves to the end so that the
        // loop finishes.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return run;
}

// Lower-case hex SHA-256 of the bytes, worked out apart from the tool so that its "sha256" field
// is held against an independent value. EVP_Digest sets size to 32, which gives 64 hex digits.
std::string sha256_of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    // Room for two hex digits and the NUL that snprintf writes. The %02x below pads, so a byte of
    // 5 becomes "05" and the digest keeps its full length.
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Each known key must be present and the count must match, so together the two checks allow no
// other key. A key whose value is null still counts as present: a field that does not apply has to
// be printed as null and not left out.
void expect_song_keys(const json& record) {
    for (const std::string& key : song_keys) EXPECT_TRUE(record.contains(key)) << key;
    EXPECT_EQ(record.size(), song_keys.size()) << record.dump();
}

// A valid song: tick rate 40, its longest track 120 ticks, so 3 seconds; one branch point.
hmp_built_song timed_song() {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
    recipe.tick_rate = 40;
    recipe.tracks[2].end_delta = 40;  // 20 + 60 + 40 ticks
    // The branch point makes the built song longer than its tracks: the bytes from tracks_end to
    // the end are its branch data. The tests use v.size() - timed.tracks_end for that size, and
    // need it to tell a length with branch data from one without.
    recipe.tracks[1].branch_points.push_back(hmp_branch_point(4, 1, {7, 7}));
    return build_hmp_song(recipe);
}

// One input holds four finds in a row: a good song, a header with no tracks, a song that cannot
// become MIDI, and a bare signature at the very end. Six records follow: those four in offset
// order, then the input's, then the summary.
TEST(Json, WrittenSkippedAndKeptSongsAndTheSummary) {
    scratch_dir scratch;
    const hmp_built_song timed = timed_song();
    const std::string v(timed.bytes.begin(), timed.bytes.end());
    const std::string zero = song_header(0) + marker;
    const std::string plain = song(1);       // no HMP layout: does not convert to MIDI
    const std::string name = "caf\xE9.res";  // Latin-1, not UTF-8
    write_file(name, v + zero + plain + signature);
    const tool_run run = run_tool("--json -w -m -o out 'caf\xE9.res'");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.records.size(), 6u);
    // A JSON string must be valid Unicode, which this name is not, so the record gives an object
    // whose "bytes" member holds the name in Base64. The doubled braces matter: a list of pairs
    // that each begin with a string becomes a JSON object.
    const json input_name = {{"bytes", "Y2Fm6S5yZXM="}};

    const json& written = run.records[0];
    expect_song_keys(written);
    EXPECT_EQ(written["type"], "song");
    EXPECT_EQ(written["input"], input_name);
    EXPECT_EQ(written["number"], 0);
    EXPECT_EQ(written["offset"], 0);
    // The length covers the branch data because the run has -w; the listing test below runs
    // without it and expects only timed.tracks_end for the same song.
    EXPECT_EQ(written["length"], v.size());
    EXPECT_EQ(written["status"], "written");
    EXPECT_EQ(written["reason"], nullptr);
    EXPECT_EQ(written["tracks"], 3);
    const json out_hmp = {{"bytes", "b3V0L2NhZuk1MDAwLmhtcA=="}};
    EXPECT_EQ(written["files"].size(), 2u);
    EXPECT_EQ(written["variant"], "old");
    EXPECT_EQ(written["ticks_per_second"], 40);
    EXPECT_EQ(written["branch_data_bytes"], v.size() - timed.tracks_end);
    EXPECT_EQ(written["duration_seconds"], 3.0);
    // The literal is split because a hex escape takes every hex digit that follows it: written in
    // one piece, \xE9 would swallow the 000 as well. Hashing both the file on disk and the source
    // bytes shows that the song was copied unchanged.
    EXPECT_EQ(written["sha256"], sha256_of(read_file("out/caf\xE9"
                                                     "000.hmp")));
    EXPECT_EQ(written["sha256"], sha256_of(v));
    EXPECT_EQ(written["notes"], json::array());

    const json& no_tracks = run.records[1];
    expect_song_keys(no_tracks);
    EXPECT_EQ(no_tracks["status"], "skipped");
    EXPECT_EQ(no_tracks["reason"], "no_tracks");
    EXPECT_EQ(no_tracks["offset"], v.size());
    // A skipped find uses up a number too, so the next song is number 2 and its file ends in 002,
    // as the piped run below expects.
    EXPECT_EQ(no_tracks["number"], 1);
    // No length is known for a find without tracks, so it is null, while the track count is a real
    // 0 taken from the header.
    EXPECT_EQ(no_tracks["length"], nullptr);
    EXPECT_EQ(no_tracks["tracks"], 0);
    EXPECT_EQ(no_tracks["files"], json::array());
    EXPECT_EQ(no_tracks["variant"], nullptr);
    EXPECT_EQ(no_tracks["sha256"], nullptr);

    // Written alone: --midi could not convert it, as its notes say.
    const json& kept = run.records[2];
    expect_song_keys(kept);
    EXPECT_EQ(kept["status"], "written");
    EXPECT_EQ(kept["offset"], v.size() + zero.size());
    EXPECT_EQ(kept["length"], plain.size());
    EXPECT_EQ(kept["tracks"], 1);
    EXPECT_EQ(kept["files"].size(), 1u);
    EXPECT_EQ(kept["variant"], "unknown");  // its header ends before 0x40
    EXPECT_EQ(kept["ticks_per_second"], nullptr);
    EXPECT_EQ(kept["duration_seconds"], nullptr);
    EXPECT_EQ(kept["sha256"], sha256_of(plain));
    // An assertion that stops the test, because the next line indexes the second note and would
    // read past the array if it were absent.
    ASSERT_EQ(kept["notes"].size(), 2u);  // --whole's and --midi's
    EXPECT_EQ(kept["notes"][1].get<std::string>().rfind("not converted to MIDI: ", 0), 0u);

    const json& cut = run.records[3];
    expect_song_keys(cut);
    // Only the signature is left at the end of the input, so there is no whole header to read a
    // track count from; the count is reported as 0.
    EXPECT_EQ(cut["reason"], "header_cut_off");
    EXPECT_EQ(cut["offset"], v.size() + zero.size() + plain.size());
    EXPECT_EQ(cut["tracks"], 0);

    // The same bytes through a pipe give the same records, but for the names.
    std::filesystem::remove_all("out");
    // The tool sees "-" as its input and the bytes through a pipe, so it has to find the same
    // songs without being able to seek. The old output was removed first, so both runs start from
    // the same state.
    const tool_run piped = run_tool("--json -w -m -o out -", "cat 'caf\xE9.res' | ");
    ASSERT_EQ(piped.records.size(), run.records.size());
    for (size_t i = 0; i < run.records.size(); ++i) {
        json expected = run.records[i];
        if (expected["type"] == "input") {
            expected["input"] = "-";
            // The time taken differs from run to run, so it is copied from the piped record and in
            // effect left out of the comparison.
            expected["seconds"] = piped.records[i]["seconds"];
        }
        if (expected["type"] == "song") {
            expected["input"] = "-";
            for (json& file : expected["files"]) {
                // Output from standard input is named after "stdin". Only records 0 and 2 list
                // files; for the others the array is empty and this loop does nothing. Every entry
                // gets the song's .hmp name first, and record 0's second entry is then changed to
                // its MIDI file.
                file = "out/stdin" + std::string(i == 0 ? "000.hmp" : "002.hmp");
            }
            if (i == 0) expected["files"][1] = "out/stdin000.mid";
        }
        EXPECT_EQ(piped.records[i], expected) << i;
    }

    // The input's record follows its songs: what it gave, and what was read.
    const json& input = run.records[4];
    EXPECT_EQ(input["type"], "input");
    EXPECT_EQ(input["input"], input_name);
    EXPECT_EQ(input["status"], "scanned");
    EXPECT_EQ(input["reason"], nullptr);
    // Here "songs" leaves out the skipped finds: 2 taken and 2 skipped. The summary's "songs"
    // counts all of them, 4.
    EXPECT_EQ(input["songs"], 2);
    EXPECT_EQ(input["skipped_signatures"], 2);
    EXPECT_EQ(input["bytes"], v.size() + zero.size() + plain.size() + signature.size());
    EXPECT_TRUE(input["seconds"].is_number());
    const json& summary = run.records[5];
    // The whole object is compared, so a key added to the summary fails this test until it is
    // listed here. Skipped songs are not errors: the exit status stays 0.
    EXPECT_EQ(summary, (json{{"type", "summary"},
                             {"inputs", 1},
                             {"songs", 4},
                             {"written", 2},
                             {"listed", 0},
                             {"kept", 0},
                             {"duplicates", 0},
                             {"skipped", 2},
                             {"errors", 0},
                             {"exit_status", 0}}));
}

// Four finds again, each with a different outcome: song(1) falls short of the 60 given as an
// argument, song(3) and the timed song are listed, and the last one announces more tracks than it
// has. Listing must describe them without writing a file.
TEST(Json, ListingTooShortAndCutSongsFromStandardInput) {
    scratch_dir scratch;
    const std::string a = song(1);
    const hmp_built_song timed = timed_song();
    const std::string v(timed.bytes.begin(), timed.bytes.end());
    // The header promises four tracks and only two follow, so the input ends inside the song. The
    // record keeps the 4 from the header but has no length, since the song's end was never
    // reached.
    const std::string cut = song_header(4) + track("ab") + track("cd");
    write_file("in", a + song(3) + v + cut);
    const tool_run run = run_tool("-l --json - 60 <in");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.records.size(), 6u);
    EXPECT_EQ(run.records[0]["input"], "-");
    EXPECT_EQ(run.records[0]["status"], "skipped");
    EXPECT_EQ(run.records[0]["reason"], "too_short");
    // A song passed over for its size was still read to its end, so its length is known, unlike
    // that of a song cut off.
    EXPECT_EQ(run.records[0]["length"], a.size());
    EXPECT_EQ(run.records[1]["status"], "listed");
    EXPECT_EQ(run.records[1]["offset"], a.size());
    EXPECT_EQ(run.records[1]["length"], song(3).size());
    EXPECT_EQ(run.records[1]["files"], json::array());
    // A listed song carries its digest, so that duplicates are found before anything is written.
    EXPECT_EQ(run.records[1]["sha256"], sha256_of(song(3)));
    EXPECT_EQ(run.records[1]["branch_data_bytes"], nullptr);  // its header does not agree
    // Without --whole the branch data is measured, not taken.
    const json& listed = run.records[2];
    EXPECT_EQ(listed["status"], "listed");
    EXPECT_EQ(listed["offset"], a.size() + song(3).size());
    EXPECT_EQ(listed["length"], timed.tracks_end);
    EXPECT_EQ(listed["branch_data_bytes"], v.size() - timed.tracks_end);
    EXPECT_EQ(listed["variant"], "old");
    EXPECT_EQ(listed["ticks_per_second"], 40);
    EXPECT_EQ(listed["duration_seconds"], 3.0);
    EXPECT_EQ(listed["notes"], json::array());
    EXPECT_EQ(run.records[3]["reason"], "input_ended");
    EXPECT_EQ(run.records[3]["tracks"], 4);
    EXPECT_EQ(run.records[3]["length"], nullptr);
    for (size_t i = 0; i < 4; ++i) expect_song_keys(run.records[i]);
    EXPECT_EQ(run.records[4]["type"], "input");
    EXPECT_EQ(run.records[4]["songs"], 2);
    EXPECT_EQ(run.records[4]["skipped_signatures"], 2);
    EXPECT_EQ(run.records[4]["bytes"], a.size() + song(3).size() + v.size() + cut.size());
    EXPECT_EQ(run.records[5]["listed"], 2);
    EXPECT_EQ(run.records[5]["skipped"], 2);
    // The directory holds nothing but the input: a listing leaves no output behind.
    EXPECT_EQ(files_here(), std::vector<std::string>{"in"});
}

// The same song twice, with the first output name already taken. The first is kept and the second
// written under its own number, which also shows that without --dedupe equal songs are not merged.
TEST(Json, ASongKeptUnderNoClobberIsKept) {
    scratch_dir scratch;
    const std::string one = song(1);
    write_file("in", one + one);
    write_file("in000.hmp", "mine");
    const tool_run run = run_tool("--json -n in");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.records.size(), 4u);
    EXPECT_EQ(run.records[0]["status"], "kept");
    EXPECT_EQ(run.records[0]["files"], json::array());
    EXPECT_EQ(run.records[0]["sha256"], sha256_of(one)) << "the song found, not the file kept";
    EXPECT_EQ(run.records[1]["status"], "written");
    // A song whose file was already there still counts as a song of the input, 1 kept and 1
    // written.
    EXPECT_EQ(run.records[2]["songs"], 2);
    EXPECT_EQ(run.records[3]["kept"], 1);
    EXPECT_EQ(run.records[3]["written"], 1);
    EXPECT_EQ(read_file("in000.hmp"), "mine");
}

TEST(Json, AnInputThatFailsGivesAnErrorRecordThenTheSummary) {
    scratch_dir scratch;
    const tool_run run = run_tool("--json missing.res");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.records.size(), 3u);
    // The message runs over two lines, but inside a JSON string the newline is escaped, so the
    // record still fills exactly one line and run_tool can split on newlines.
    EXPECT_EQ(run.records[0], (json{{"type", "error"},
                                    {"input", "missing.res"},
                                    {"subject", ""},
                                    {"message",
                                     "Couldn't open file missing.res !\n"
                                     "quorvel: missing.res: No such file or directory"}}));
    EXPECT_EQ(run.records[1]["type"], "input");
    EXPECT_EQ(run.records[1]["status"], "failed");
    // Null and not 0: nothing was opened, so there is no count of bytes read to give.
    EXPECT_EQ(run.records[1]["bytes"], nullptr);
    EXPECT_EQ(run.records[2]["type"], "summary");
    EXPECT_EQ(run.records[2]["errors"], 1);
    EXPECT_EQ(run.records[2]["exit_status"], 1);

    // A failure in the middle of a run: the records before it stay, then the error.
    write_file("in", song(1) + song(2));
    // A directory in the place of the second output makes opening it for writing fail, while the
    // first song is written normally before that.
    std::filesystem::create_directory("in001.hmp");
    const tool_run partway = run_tool("--json in");
    EXPECT_EQ(partway.status, 1);
    ASSERT_EQ(partway.records.size(), 4u);
    EXPECT_EQ(partway.records[0]["status"], "written");
    EXPECT_EQ(partway.records[1]["type"], "error");
    EXPECT_EQ(partway.records[1]["message"],
              "Error creating output file!\nquorvel: in001.hmp: Is a directory");
    EXPECT_EQ(partway.records[2]["type"], "input");
    EXPECT_EQ(partway.records[2]["status"], "failed");
    // Only the song written before the failure is counted. The second one has no song record, so
    // the error record stands directly after the first song's.
    EXPECT_EQ(partway.records[2]["songs"], 1);
    EXPECT_EQ(partway.records[3]["exit_status"], 1);
}

// In a run over several inputs every name has its account, in the order met: an "input" record
// after each input's songs, one for each name skipped in a walk, and an "error" then an
// "input" record for each that could not be read.
TEST(Json, EveryInputIsAccountedFor) {
    scratch_dir scratch;
    std::filesystem::create_directory("GAMES");
    write_file("GAMES/a.res", song(1) + song(2));
    write_file("GAMES/empty.res", "no song here");
    std::filesystem::create_symlink("nowhere", "GAMES/dangling");
    // Opening a FIFO for reading waits for a writer, and none comes here, so a tool that tried to
    // read it would hang the test.
    ASSERT_EQ(::mkfifo("GAMES/fifo", 0600), 0);
    const tool_run run = run_tool("-r -l --json GAMES missing.res");
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> kinds;
    for (const json& record : run.records) {
        // Boils each record down to "type:input", so that one comparison covers both the kinds and
        // their order. The summary has no input name and becomes "summary:".
        kinds.push_back(record["type"].get<std::string>() + ":" +
                        (record.contains("input") && record["input"].is_string()
                             ? record["input"].get<std::string>()
                             : ""));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{
                         "song:GAMES/a.res", "song:GAMES/a.res", "input:GAMES/a.res",
                         "input:GAMES/dangling", "input:GAMES/empty.res", "input:GAMES/fifo",
                         "error:missing.res", "input:missing.res", "summary:"}));
    // Stops the test if the count is wrong, since the checks below index records up to 8.
    ASSERT_EQ(run.records.size(), kinds.size());
    EXPECT_EQ(run.records[2]["status"], "scanned");
    EXPECT_EQ(run.records[2]["songs"], 2);
    EXPECT_EQ(run.records[3]["status"], "skipped");
    EXPECT_EQ(run.records[3]["reason"],
              "a symbolic link that leads nowhere (No such file or directory)");
    EXPECT_EQ(run.records[4]["songs"], 0) << "an input with no song has its record too";
    // The 12 characters of "no song here": the input was read to its end although nothing was
    // found in it.
    EXPECT_EQ(run.records[4]["bytes"], 12);
    EXPECT_EQ(run.records[5]["reason"], "a FIFO or socket is never read");
    EXPECT_EQ(run.records[6]["message"], "quorvel: missing.res: No such file or directory");
    EXPECT_EQ(run.records[7]["status"], "failed");
    EXPECT_EQ(run.records[8]["errors"], 1);
    // a.res, empty.res and missing.res. The dangling link and the FIFO have records of their own
    // but do not count as inputs.
    EXPECT_EQ(run.records[8]["inputs"], 3);
}

// --dedupe: a song whose bytes were written before in the run is not written again, nor its
// MIDI file; its record says which file it repeats, and the summary counts it apart. The first in
// input and offset order is kept, whatever the threads.
TEST(Json, DedupeWritesEachSongOnce) {
    scratch_dir scratch;
    std::filesystem::create_directories("G");
    const hmp_built_song timed = timed_song();
    const std::string v(timed.bytes.begin(), timed.bytes.end());
    write_file("G/a.res", v + song(2));
    write_file("G/b.res", song(3) + v);
    // One thread and four must give the same records and files. With several threads b.res may be
    // finished first, yet the copy in a.res still has to be the one kept.
    for (const char* jobs : {"-j1", "-j4"}) {
        // Clears the files of the pass before, so the checks that a file exists or not speak only
        // of this run.
        std::filesystem::remove_all("out");
        const tool_run run = run_tool(std::string("-r --dedupe --json -m -o out ") + jobs + " G");
        EXPECT_EQ(run.status, 0) << jobs;
        ASSERT_EQ(run.records.size(), 7u) << jobs;
        // Seven records: two songs and the input record of a.res, then the same for b.res, then
        // the summary. Index 4 is therefore the second song of b.res, the repeat of the first song
        // in a.res.
        const json& repeated = run.records[4];
        EXPECT_EQ(repeated["input"], "G/b.res") << jobs;
        EXPECT_EQ(repeated["status"], "duplicate") << jobs;
        EXPECT_EQ(repeated["same_as"], "out/G/a.res/a000.hmp") << jobs;
        EXPECT_EQ(repeated["files"], json::array()) << jobs;
        EXPECT_EQ(repeated["sha256"], run.records[0]["sha256"]) << jobs;
        EXPECT_EQ(run.records[6]["written"], 3) << jobs;
        EXPECT_EQ(run.records[6]["duplicates"], 1) << jobs;
        EXPECT_TRUE(std::filesystem::exists("out/G/a.res/a000.mid")) << jobs;
        EXPECT_FALSE(std::filesystem::exists("out/G/b.res/b001.hmp")) << jobs;
        EXPECT_FALSE(std::filesystem::exists("out/G/b.res/b001.mid")) << jobs;
        EXPECT_TRUE(std::filesystem::exists("out/G/b.res/b000.hmp")) << jobs;
    }
    // An input whose every song repeats one written before leaves no empty place.
    write_file("G/c.res", v);
    std::filesystem::remove_all("out");
    // There is no --json here, and run_tool parses whatever reaches standard output, so this run
    // must print nothing there. The song in c.res repeats the one at the start of a.res, which the
    // walk meets first.
    EXPECT_EQ(run_tool("-r -q --dedupe -o out G").status, 0);
    EXPECT_FALSE(std::filesystem::exists("out/G/c.res"));
    EXPECT_TRUE(std::filesystem::exists("out/G/b.res/b000.hmp"));
}

// Each track's devices by name (an id no game names in hex), and --device's MIDI file of the
// tracks one card plays.
TEST(Json, DevicesOfEachTrackAndTheMidiFileOfOneCard) {
    scratch_dir scratch;
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
    hmp_built_song built = build_hmp_song(recipe);
    // The device ids are patched into the finished bytes. They lie in a table of 4-byte values
    // from 0x80 with five for each track: track 1 starts at 0x80 + 20 = 0x94 and track 2 at 0x80 +
    // 40 = 0xA8. Track 0's are left as built, and its list comes out empty.
    put_u32(built.bytes, 0x80 + 5 * 4, 0xA002);   // track 1: FM
    put_u32(built.bytes, 0x80 + 10 * 4, 0xA00A);  // track 2: the GUS and a card unnamed
    put_u32(built.bytes, 0x80 + 11 * 4, 0xA00B);
    write_file("in", std::string(built.bytes.begin(), built.bytes.end()));
    const tool_run run = run_tool("--json -m --device fm -o out in");
    EXPECT_EQ(run.status, 0);
    ASSERT_GE(run.records.size(), 1u);
    expect_song_keys(run.records[0]);
    EXPECT_EQ(run.records[0]["devices"], json::parse(R"([[], ["fm"], ["gus", "0xa00b"]])"));
    const std::string midi = read_file("out/in.mid");
    // Guards the read of byte 11. A standard MIDI header puts its track count in bytes 10 and 11,
    // high byte first, so for a small count byte 11 is the whole number.
    ASSERT_GT(midi.size(), 12u);
    // Track 2 names only other cards and is left out; a track that names none is played by every
    // card and so stays in.
    EXPECT_EQ(midi[11], 3);  // the tempo track, track 0 (no card named) and the FM track
    // No --midi, no --render: --device has nothing to choose for.
    EXPECT_EQ(run_tool("--device fm in").status, 1);
    EXPECT_EQ(run_tool("-l --json in").records[0]["devices"],
              json::parse(R"([[], ["fm"], ["gus", "0xa00b"]])"));
}

}  // namespace

namespace {

// A good HMI song followed by one made from the same recipe but with an extra driver event in its
// third track, which the tool must refuse. The second song shows what a record still says when a
// song is recognised and then skipped.
TEST(Json, HmiSongsCarryTheirFormatLoopAndSourceName) {
    scratch_dir scratch;
    const hmi_built_song song = build_hmi_song(hmi_every_event_song());
    const std::string hmi(song.bytes.begin(), song.bytes.end());
    hmi_song_spec faulty = hmi_every_event_song();
    hmi_driver(faulty.tracks[2], 0, 0x20);
    const std::vector<uint8_t> bad = build_hmi_song(faulty).bytes;
    write_file("MUSIC.DAT", hmi + std::string(bad.begin(), bad.end()));
    const tool_run run = run_tool("--json -m -o out MUSIC.DAT");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.records.size(), 4u);
    const json& written = run.records[0];
    expect_song_keys(written);  // the keys of every song record
    EXPECT_EQ(written["status"], "written");
    EXPECT_EQ(written["variant"], "hmi");
    EXPECT_EQ(written["length"], hmi.size());
    EXPECT_EQ(written["tracks"], 3);
    // A braced list of plain strings becomes a JSON array, not an object, because its elements are
    // not pairs. The order is fixed: the song file first, then its MIDI file.
    EXPECT_EQ(written["files"], json({"out/MUSIC000.hmi", "out/MUSIC000.mid"}));
    EXPECT_EQ(written["ticks_per_second"], 120);
    EXPECT_EQ(written["loop_start_seconds"], 0.0);
    // At 120 ticks a second this is 480 ticks after a loop start at 0.
    EXPECT_EQ(written["loop_end_seconds"], 4.0);
    EXPECT_EQ(written["source_name"], "intro.mid");
    EXPECT_EQ(written["branch_data_bytes"], nullptr);
    EXPECT_EQ(written["sha256"], sha256_of(hmi));

    const json& skipped = run.records[1];
    EXPECT_EQ(skipped["status"], "skipped");
    EXPECT_EQ(skipped["reason"], "bad_track");
    // The format is known before the fault is met, so a skipped song keeps its variant, while the
    // source name is null.
    EXPECT_EQ(skipped["variant"], "hmi");
    EXPECT_EQ(skipped["offset"], hmi.size());
    EXPECT_EQ(skipped["source_name"], nullptr);
}

}  // namespace

#if QUORVEL_HAVE_RENDER
namespace {

// With --pack the record gives the loop the audio file's tags hold, in samples; a song without
// a loop, and any run without --pack, has null there.
TEST(Json, PackRecordsGiveTheLoopInSamples) {
    scratch_dir scratch;
    const std::vector<uint8_t> sf2 = build_sine_soundfont();
    write_file("sine.sf2", std::string(sf2.begin(), sf2.end()));
    // The loop runs from tick 50 to tick 178 in a song of 200 ticks. The second song is the same
    // but for the final false, which leaves the loop out.
    const std::vector<uint8_t> looped = build_hmp_song(pack_song(50, 178, 200)).bytes;
    const std::vector<uint8_t> plain = build_hmp_song(pack_song(50, 178, 200, false)).bytes;
    write_file("in",
               std::string(looped.begin(), looped.end()) + std::string(plain.begin(), plain.end()));
    for (const char* format : {"wav", "ogg"}) {
        const tool_run run = run_tool(std::string("--json --pack --soundfont sine.sf2 -o out "
                                                  "--render ") +
                                      format + " in");
        EXPECT_EQ(run.status, 0) << format;
        ASSERT_GE(run.records.size(), 2u) << format;
        const json& tagged = run.records[0];
        expect_song_keys(tagged);
        // At 44100 samples a second one tick is 441 samples, so the loop starts at 50 * 441 =
        // 22050, which is the 0.5 seconds checked below.
        EXPECT_EQ(tagged["loop_start_sample"], 50 * 441) << format;  // 100 ticks a second
        // 178 - 50 = 128 ticks, or 56448 samples. The field holds the length of the loop and not
        // the sample where it ends.
        EXPECT_EQ(tagged["loop_length_samples"], 128 * 441) << format;
        EXPECT_EQ(tagged["loop_start_seconds"], 0.5) << format;
        EXPECT_EQ(run.records[1]["loop_start_sample"], nullptr) << format;
        EXPECT_EQ(run.records[1]["loop_length_samples"], nullptr) << format;
    }
    // The same looped song without --pack: the loop in seconds comes from the song and is still
    // there, while the loop in samples is null. A separate output directory keeps this run apart
    // from the packed files.
    const tool_run played = run_tool("--json --soundfont sine.sf2 -o played --render wav in");
    ASSERT_GE(played.records.size(), 1u);
    EXPECT_EQ(played.records[0]["loop_start_seconds"], 0.5);
    EXPECT_EQ(played.records[0]["loop_start_sample"], nullptr);
}

}  // namespace
#endif
