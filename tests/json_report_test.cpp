// The JSON writer in-process: a writer onto a string, fed the run's events, and its records
// held against what the events said.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/report_json.h"
#include "report/run_report.h"

using nlohmann::json;

namespace {

// Splits the text at its newlines and parses each line as one JSON value. A last line without a
// newline fails the expectation but is still parsed: substr clips the oversized count to the rest,
// and start moves to the end so that the loop stops.
std::vector<json> records_of(const std::string& text) {
    std::vector<json> records;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every record ends its line";
        records.push_back(json::parse(text.substr(start, end - start)));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return records;
}

// A song_written event whose offset and name follow from the number: 4 gives offset 400 and
// "out/S004.hmp". The name is set even when both file lists are empty, as for a duplicate. Numbers
// must stay below 10, since the two zeros before them are fixed.
scan_event written_event(int64_t number, std::vector<std::string> files,
                         std::vector<std::string> kept = {}) {
    scan_event event;
    event.kind = scan_event_kind::song_written;
    event.song_number = number;
    event.offset = 100 * static_cast<uint64_t>(number);
    event.length = 40;
    event.name = "out/S00" + std::to_string(number) + ".hmp";
    event.files = std::move(files);
    event.files_kept = std::move(kept);
    return event;
}

TEST(JsonReport, EachSongIsToldWithWhatBecameOfItsFiles) {
    const std::string hmp = "out/S000.hmp";
    const std::string mid = "out/S000.mid";
    const struct {
        const char* what;
        scan_event event;
        const char* status;
        json files;
        json files_kept;
    } cases[] = {
        {"written", written_event(0, {hmp, mid}), "written", {hmp, mid}, json::array()},
        {"-n kept the song, its .mid written",
         written_event(0, {mid}, {hmp}),
         "kept",
         {mid},
         {hmp}},
        {"-n kept the .mid alone", written_event(0, {hmp}, {mid}), "written", {hmp}, {mid}},
        {"-n kept both", written_event(0, {}, {hmp, mid}), "kept", json::array(), {hmp, mid}},
        // Its name is held by an input of the run, which is left as it is.
        {"not written over an input", written_event(0, {}), "kept", json::array(), json::array()},
    };
    for (const auto& c : cases) {
        std::string text;
        json_report report;
        report.into = &text;
        // The input is named before any event, since the event itself carries no input name and
        // the record must still tell one.
        json_input(report, "GAME.RES");
        json_observe(report, c.event);
        const std::vector<json> records = records_of(text);
        ASSERT_EQ(records.size(), 1u) << c.what;
        EXPECT_EQ(records[0]["status"], c.status) << c.what;
        EXPECT_EQ(records[0]["files"], c.files) << c.what;
        EXPECT_EQ(records[0]["files_kept"], c.files_kept) << c.what;
        EXPECT_EQ(records[0]["input"], "GAME.RES") << c.what;
    }
}

// Nine records are expected in the order told: four songs, the scanned input, the input passed
// over, the error and the failed input of "gone", and the summary.
TEST(JsonReport, AnInputsRecordsAndTheSummaryCountWhatItsEventsSaid) {
    std::string text;
    json_report report;
    report.into = &text;
    json_input(report, "GAME.RES");
    // A note makes no record of its own. It waits for the next song told, here song 0, and the
    // duplicate after it must show an empty list.
    scan_event note;
    note.kind = scan_event_kind::song_note;
    note.note = "not converted to MIDI: no layout";
    json_observe(report, note);
    json_observe(report, written_event(0, {"out/S000.hmp"}));
    scan_event accepted = written_event(1, {});
    accepted.kind = scan_event_kind::song_accepted;  // told only once written
    json_observe(report, accepted);
    // Its file lists are empty, as for a song left unwritten over an input, so duplicate_of alone
    // makes the status "duplicate" instead of "kept".
    scan_event duplicate = written_event(1, {});
    duplicate.duplicate_of = "out/S000.hmp";
    json_observe(report, duplicate);
    json_observe(report, written_event(2, {}, {"out/S002.hmp"}));
    scan_event skipped;
    skipped.kind = scan_event_kind::song_skipped;
    skipped.reason = skip_reason::no_tracks;
    skipped.song_number = 3;
    json_observe(report, skipped);
    json_input_scanned(report, 4096, 0.5);
    // This call must add neither a record nor an error: the summary's single error comes from
    // "gone".
    json_input_failed(report, "too late");  // the input's record is told once
    json_passed_over(report, "pipe", false, "a FIFO or socket is never read");
    // The true flag makes this a failure, told as an error record followed by the input's own
    // record; with false, as for "pipe", one "skipped" record is enough.
    json_passed_over(report, "gone", true, "No such file or directory");
    json_summary(report, 1);

    const std::vector<json> records = records_of(text);
    ASSERT_EQ(records.size(), 9u) << text;
    EXPECT_EQ(records[0]["notes"], json({"not converted to MIDI: no layout"}));
    EXPECT_EQ(records[1]["status"], "duplicate");
    EXPECT_EQ(records[1]["same_as"], "out/S000.hmp");
    EXPECT_EQ(records[1]["notes"], json::array());  // a song's notes are its own
    EXPECT_EQ(records[2]["status"], "kept");
    EXPECT_EQ(records[3]["status"], "skipped");
    EXPECT_EQ(records[3]["reason"], "no_tracks");
    EXPECT_EQ(records[3]["length"], nullptr);
    // Whole objects are compared, so a missing or extra key fails, while key order does not
    // matter. The 3 songs are the written one, the duplicate and the kept one; the skipped
    // signature is counted apart.
    EXPECT_EQ(records[4], (json{{"type", "input"},
                                {"input", "GAME.RES"},
                                {"status", "scanned"},
                                {"reason", nullptr},
                                {"songs", 3},
                                {"skipped_signatures", 1},
                                {"bytes", 4096},
                                {"seconds", 0.5}}));
    EXPECT_EQ(records[5]["input"], "pipe");
    EXPECT_EQ(records[5]["status"], "skipped");
    EXPECT_EQ(records[6]["type"], "error");
    EXPECT_EQ(records[6]["message"], "quorvel: gone: No such file or directory");
    EXPECT_EQ(records[7]["status"], "failed");
    // Here songs includes the skipped one: 1 written, 1 kept, 1 duplicate and 1 skipped make 4,
    // against 3 in the input's record.
    EXPECT_EQ(records[8], (json{{"type", "summary"},
                                {"inputs", 2},
                                {"songs", 4},
                                {"written", 1},
                                {"listed", 0},
                                {"kept", 1},
                                {"duplicates", 1},
                                {"skipped", 1},
                                {"errors", 1},
                                {"exit_status", 1}}));
}

// The same kind of event that gives no record in a writing run is the one told here, as "listed".
// No end of the input is reported, so only the song and the summary appear.
TEST(JsonReport, ListingTellsAcceptedSongsAndNoWrittenOnes) {
    std::string text;
    json_report report;
    report.into = &text;
    report.list_only = true;
    json_input(report, "-");
    scan_event accepted = written_event(0, {});
    accepted.kind = scan_event_kind::song_accepted;
    json_observe(report, accepted);
    json_summary(report, 0);
    const std::vector<json> records = records_of(text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["status"], "listed");
    EXPECT_EQ(records[0]["input"], "-");
    EXPECT_EQ(records[1]["listed"], 1);
    EXPECT_EQ(records[1]["written"], 0);
}

// A song's record is the same whether its keys were built ahead, where the song was prepared,
// or when it is told, whatever its turn then decides: the duplicate and its files, the notes
// told before it, and the loop and length rendering adds.
TEST(JsonReport, KeysBuiltAheadGiveTheSameRecord) {
    scan_event full = written_event(4, {"out/S004.hmp", "out/S004.mid"}, {"out/S004.wav"});
    full.facts = song_facts{};
    full.facts->variant = "new";
    full.facts->ticks_per_second = 120;
    full.facts->duration_seconds = 61.25;
    full.facts->loop_start_seconds = 1.5;
    // The quotes must be escaped in the record, which makes this name a test of the string writing
    // too.
    full.facts->source_name = "intro \"a\".mid";
    device_lists& devices = full.facts->track_devices;  // {}, {FM, 0xA00B}, {OPL3}
    // The ids of all tracks lie in one flat array, and end[k] is one past the last id of track k.
    // Track 0 ends at 0 and has none, track 1 takes ids 0 and 1, and track 2 takes id 2.
    devices.tracks = 3;
    devices.ids[0] = 0xA002;
    devices.ids[1] = 0xA00B;
    devices.ids[2] = 0xA009;
    devices.end[0] = 0;
    devices.end[1] = 2;
    devices.end[2] = 3;
    full.branch_data_bytes = 3;
    full.sha256 = std::string(64, 'a');
    // The byte E9 followed by a dot is not valid UTF-8, so the entry's name cannot be copied into
    // JSON as it stands.
    full.entry = entry_facts{"hog", true, "gam\xE9.hmp", 7, 900, "melodic.bnk", "drum.bnk", 2};
    scan_event rendered = full;
    rendered.loop_end_seconds = 9.75;
    rendered.rendered_seconds = 12.0;
    rendered.rendered_melodic_bank = "melodic.bnk";
    rendered.rendered_drum_bank = "drum.bnk";
    rendered.loop_start_sample = 66150;
    rendered.loop_length_samples = 0;
    scan_event bare = written_event(5, {});
    bare.format = song_format::hmi;
    const struct {
        const char* what;
        scan_event event;
        bool list_only;
    } cases[] = {
        {"listed, with every fact", full, true}, {"written, with every fact", full, false},
        {"rendered", rendered, false},           {"an HMI song with no facts", bare, false},
        {"listed with no facts", bare, true},
    };
    for (const auto& c : cases) {
        for (const bool duplicate : {false, true}) {
            // Indexed by ahead: told[0] is the record built when the song is told, told[1] the one
            // with its keys built beforehand.
            std::string told[2];
            for (const bool ahead : {false, true}) {
                json_report report;
                report.into = &told[ahead];
                report.list_only = c.list_only;
                json_input(report, "GAME.HOG");
                scan_event event = c.event;
                event.kind =
                    c.list_only ? scan_event_kind::song_accepted : scan_event_kind::song_written;
                // The keys must be built before the changes below; otherwise the test would not
                // show that a later decision still reaches the record.
                if (ahead) json_song_keys(event);
                // What the turn decides, after the keys were built.
                if (duplicate && !c.list_only) {
                    // Only the written files are cleared; files_kept stays as the case set it.
                    // Listing cases skip this step, so their two passes are alike.
                    event.files.clear();
                    event.duplicate_of = "out/S000.hmp";
                }
                scan_event note;
                note.kind = scan_event_kind::song_note;
                note.note = "named from the archive's entry \"gam\xE9.hmp\"";
                json_observe(report, note);
                json_observe(report, event);
            }
            // The raw text is compared, so key order and spacing must match as well, which
            // comparing parsed values would not show.
            EXPECT_EQ(told[1], told[0]) << c.what << (duplicate ? ", a duplicate" : "");
            // Two empty texts would also be equal; this makes sure that exactly one record was
            // told and that it parses.
            ASSERT_EQ(records_of(told[0]).size(), 1u) << c.what;
        }
    }
    // The keys hold what the song's bytes say, in the order the record gives them.
    scan_event event = full;
    json_song_keys(event);
    const std::string& keys = event.record_keys.text;
    // The text is a fragment of an object, not a whole one: it opens with a comma so that it can
    // follow keys already written.
    EXPECT_EQ(keys.substr(0, 11), ",\"variant\":");
    // entry_at and devices_at are offsets into the text. The devices run to its end, so the last
    // check compares everything from there on.
    EXPECT_EQ(keys.substr(event.record_keys.entry_at, 9), ",\"entry\":");
    // Ids with a known name are told by it, others in lower-case hex: 0xA002 gives "fm", 0xA00B
    // gives "0xa00b". A track without ids keeps an empty list, so positions still match track
    // numbers.
    EXPECT_EQ(keys.substr(event.record_keys.devices_at),
              ",\"devices\":[[],[\"fm\",\"0xa00b\"],[\"opl3\"]]");
}

// A failure that ends the run completes the account: its error, the input's record, then the
// summary with status 1; a path that is not UTF-8 stays told apart.
TEST(JsonReport, AFailureThatEndsTheRunEndsTheAccount) {
    run_plan plan;
    plan.form = command_form::options;
    plan.json = true;
    run_report report = make_run_report(plan, "out");
    std::string text;
    report.records.into = &text;
    report_input_begins(report, "caf\xE9.res");
    // This one call must produce all three records; the test itself neither ends the input nor
    // asks for a summary.
    report_run_failed(report, "out/S000.hmp", "quorvel: out/S000.hmp: write error: No space");
    const std::vector<json> records = records_of(text);
    ASSERT_EQ(records.size(), 3u) << text;
    EXPECT_EQ(records[0]["type"], "error");
    // A path that is not UTF-8 is told as an object holding its bytes in base64: "Y2Fm" is "caf",
    // "6S5y" is E9 and ".r", "ZXM=" is "es".
    EXPECT_EQ(records[0]["input"], json({{"bytes", "Y2Fm6S5yZXM="}}));
    EXPECT_EQ(records[0]["subject"], "out/S000.hmp");
    EXPECT_EQ(records[1]["status"], "failed");
    // The input's reason is the message without its leading "quorvel: ".
    EXPECT_EQ(records[1]["reason"], "out/S000.hmp: write error: No space");
    EXPECT_EQ(records[2]["exit_status"], 1);
}

}  // namespace
