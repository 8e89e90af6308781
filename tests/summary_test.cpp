// The summary's counts: each song counted by what became of its own file, and the line that
// says so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report_text.h"

namespace {

// With both lists and `duplicate_of` empty, the event is a song of which nothing was written,
// expected to count as kept; naming an earlier file in `duplicate_of` makes it a duplicate
// instead.
scan_event written(std::vector<std::string> files, std::vector<std::string> kept = {},
                   std::string duplicate_of = "") {
    scan_event event;
    event.kind = scan_event_kind::song_written;
    // The name stays the .hmp path whatever the lists hold, so a case can put the song's own file
    // in either list or in neither.
    event.name = "out/S.hmp";
    event.files = std::move(files);
    event.files_kept = std::move(kept);
    event.duplicate_of = std::move(duplicate_of);
    return event;
}

TEST(Summary, CountsWhatWasWritten) {
    const std::string hmp = "out/S.hmp";
    const std::string mid = "out/S.mid";
    const struct {
        const char* what;
        std::vector<scan_event> events;
        // Only the part that varies; the prefix and the input and signature counts are joined on
        // at the comparison.
        const char* line;
    } cases[] = {
        {"songs written", {written({hmp}), written({hmp})}, "2 songs written to out"},
        {"with their .mid", {written({hmp, mid})}, "1 song written to out (2 files)"},
        {"-n kept the song, its .mid written",
         {written({mid}, {hmp})},
         "0 songs written to out (1 file), 1 kept"},
        {"-n kept the .mid alone", {written({hmp}, {mid})}, "1 song written to out"},
        // A song whose name is another input of the run: nothing of it is written.
        {"not written over an input",
         {written({hmp}), written({}), written({hmp})},
         "2 songs written to out, 1 kept"},
        {"a duplicate",
         {written({hmp}), written({}, {}, hmp)},
         "1 song written to out, 1 duplicate not written again"},
    };
    for (const auto& c : cases) {
        // A fresh summary for each case, or the counts would add up from one to the next. No scan
        // runs here, so the one input is set by hand.
        run_summary summary;
        summary.inputs_scanned = 1;
        for (const scan_event& event : c.events) summary_observe(summary, event);
        testing::internal::CaptureStderr();
        print_summary(summary, false, "out");
        const std::string said = testing::internal::GetCapturedStderr();
        // The whole output must match, so a stray count fails too: a .hmp and its .mid give 1 song
        // and "(2 files)", while two lone .hmp files give 2 songs and no file count.
        EXPECT_EQ(said,
                  "quorvel: " + std::string(c.line) + " from 1 input; 0 signatures gave no song\n")
            << c.what;
    }
}

}  // namespace
