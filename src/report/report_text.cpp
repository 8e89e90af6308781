/*
 * Turns the events of a scan into lines for people to read, and the run's counts into one closing
 * sentence. An event goes to one of two reporters: a plain one that tells accepted songs and
 * notes, or one steered by quiet, verbose and a prefix, which adds details, output files and
 * skipped signatures. Separately, an observer adds the same events to a run_summary, which is
 * printed once the counts are complete. Song lines go to standard output and are flushed as they
 * are told, while the closing sentence goes to standard error.
 */
#include "report/report_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "console/messages.h"
#include "console/progress.h"
#include "naming/entry_names.h"
#include "report/song_outcome.h"

namespace {

void print_report_line(const scan_event& event, const char* prefix) {
    std::printf("%sFound %s-song at position: %" PRIu64 " length: %" PRIu64 " Bytes", prefix,
                format_name(event.format), event.offset, event.length);
    // The remark is added before the newline is printed, so a duplicate still takes a single line.
    if (!event.duplicate_of.empty()) {
        std::printf(" (the same as %s, not written again)",
                    shown_on_stdout(event.duplicate_of).c_str());
    }
    std::printf("\n");
    // Flushed per song, so that the lines of written songs survive an interrupt.
    flush_stdout_or_fail();
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Writes 1 as "1 song" and 0 or 2 as "0 songs" or "2 songs". Only an "s" is added, so the noun
// passed must form its plural that way.
std::string count_of(uint64_t n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// What -v tells of a song beyond its report line: the same facts as the JSON records.
void print_song_facts(const scan_event& event) {
    // Read without a check: the caller must have seen that event.facts is set.
    const song_facts& facts = *event.facts;
    std::printf("  %d track%s", static_cast<int>(event.tracks), event.tracks == 1 ? "" : "s");
    // An HMI song has one layout; its report line names its format.
    if (event.format == song_format::hmp) std::printf(", %s header", facts.variant.c_str());
    if (facts.ticks_per_second)
        std::printf(", %" PRIu32 " ticks per second", *facts.ticks_per_second);
    if (facts.duration_seconds) std::printf(", plays %.1f s", *facts.duration_seconds);
    // Either end may be known alone. With only a start of 12.5 the text is ", loops from 12.5 s",
    // and with only an end it is ", loops to" and that time.
    if (facts.loop_start_seconds || facts.loop_end_seconds) {
        std::printf(", loops");
        if (facts.loop_start_seconds) std::printf(" from %.1f s", *facts.loop_start_seconds);
        if (facts.loop_end_seconds) std::printf(" to %.1f s", *facts.loop_end_seconds);
    }
    // The name can be present yet empty, and then nothing is said of it.
    if (facts.source_name && !facts.source_name->empty()) {
        std::printf(", made from %s", shown_on_stdout(*facts.source_name).c_str());
    }
    std::printf("\n");
    // An HMI song that its sound driver plays otherwise than its bytes read as MIDI.
    if (!facts.driver_rules.empty()) {
        std::printf("  as its driver plays it: %s\n", facts.driver_rules.c_str());
    }
    flush_stdout_or_fail();
}

// What -v tells of the archive's entry a song lies at.
void print_song_entry(const entry_facts& entry) {
    std::printf("  %s entry %" PRIu32, entry.container, entry.index);
    if (entry.has_name) std::printf(" \"%s\"", escaped_bytes(entry.name).c_str());
    std::printf(", %" PRIu64 " bytes", entry.size);
    // The melodic bank decides for the pair: when it is set, the drum bank is printed without a
    // test of its own.
    if (!entry.melodic_bank.empty()) {
        std::printf(", instrument banks %s and %s", escaped_bytes(entry.melodic_bank).c_str(),
                    escaped_bytes(entry.drum_bank).c_str());
    }
    std::printf("\n");
    flush_stdout_or_fail();
}

// What -v tells of a song's audio (--render): its length and the loop it played.
void print_rendering(const scan_event& event) {
    // The caller checks that rendered_seconds is set before calling, and flushes afterwards, so
    // neither is done here.
    std::printf("  rendered %.1f s", *event.rendered_seconds);
    // These are the event's own loop fields, not those in its facts, and a loop is told only when
    // both ends are set.
    if (event.loop_start_seconds && event.loop_end_seconds) {
        std::printf(", its loop from %.1f s to %.1f s", *event.loop_start_seconds,
                    *event.loop_end_seconds);
    } else {
        std::printf(", no loop");
    }
    std::printf("\n");
}

}  // namespace

void report_text(const scan_event& event) {
    switch (event.kind) {
        case scan_event_kind::song_accepted:
            print_report_line(event, "");
            break;
        case scan_event_kind::song_note:
            warn_about(event.name, "%s", event.note.c_str());
            break;
        case scan_event_kind::song_written:
        case scan_event_kind::song_skipped:
            break;
    }
}

// Quiet and verbose are tested separately: with both set, the report line is left out but the
// details beneath it are still printed. Notes are passed on whatever the settings.
void report_text_with(const scan_event& event, const text_report& how) {
    switch (event.kind) {
        case scan_event_kind::song_accepted:
            if (!how.quiet) print_report_line(event, how.prefix.c_str());
            if (how.verbose && event.facts) print_song_facts(event);
            if (how.verbose && event.entry) print_song_entry(*event.entry);
            break;
        case scan_event_kind::song_note:
            warn_about(event.name, "%s", event.note.c_str());
            break;
        case scan_event_kind::song_written:
            if (how.verbose) {
                progress_clear();  // the copy may have drawn it again since the report line
                for (const std::string& file : event.files) {
                    std::printf("  %s %s\n",
                                contains(event.files_replaced, file) ? "replaced" : "written",
                                shown_on_stdout(file).c_str());
                }
                if (event.rendered_seconds) print_rendering(event);
                flush_stdout_or_fail();
            }
            // Kept files are told without verbose too, since otherwise the user would not learn
            // that an existing file stayed as it was.
            if (!how.quiet) {
                for (const std::string& file : event.files_kept) {
                    warn_about(file, "exists; kept (--no-clobber)");
                }
            }
            break;
        case scan_event_kind::song_skipped:
            // A lost song is said aloud: a script told nothing would take it for success. A song
            // below the minimum size was left by the user's own choice, and one too long for a
            // stream has its note already: those are told with -v.
            if (how.verbose || (!how.quiet && event.reason != skip_reason::too_short &&
                                event.reason != skip_reason::too_long_for_stream)) {
                warn_about(how.input, "no song at position %" PRIu64 ": %s", event.offset,
                           describe_skip(event).c_str());
            }
            break;
    }
}

// A song is counted as found when accepted, and as written, kept or duplicate only at its later
// song_written event. A run that only lists songs therefore has to be summed up from songs_found.
void summary_observe(run_summary& summary, const scan_event& event) {
    switch (event.kind) {
        case scan_event_kind::song_accepted:
            ++summary.songs_found;
            break;
        case scan_event_kind::song_written:
            switch (outcome_of(event)) {
                case song_outcome::written:
                    ++summary.songs_written;
                    break;
                case song_outcome::kept:
                    ++summary.songs_kept;
                    break;
                case song_outcome::duplicate:
                    ++summary.songs_duplicate;
                    break;
            }
            // Added whatever the outcome, and by the number of files, so this total can differ
            // from the number of songs written.
            summary.files_written += event.files.size();
            // Only the first file written in the run sets the folder. "out/songs/a.hmp" has its
            // last slash at 9, so the first 10 characters, "out/songs/", are kept; a bare "a.hmp"
            // gives ".". Keeping the slash lets "/a.hmp" give "/" rather than an empty text, which
            // would read as not yet set.
            if (summary.first_folder.empty() && !event.files.empty()) {
                const std::string::size_type slash = event.files.front().rfind('/');
                summary.first_folder =
                    slash == std::string::npos ? "." : event.files.front().substr(0, slash + 1);
            }
            break;
        case scan_event_kind::song_skipped:
            ++summary.signatures_skipped;
            break;
        case scan_event_kind::song_note:
            break;
    }
}

void print_summary(const run_summary& summary, bool list_only, const std::string& where) {
    std::string line;
    if (list_only) {
        line = count_of(summary.songs_found, "song") + " found (listed, nothing written)";
    } else {
        line = count_of(summary.songs_written, "song") + " written";
        // A folder given by the caller wins over the one taken from the first file written.
        const std::string folder = where.empty() ? summary.first_folder : where;
        if (summary.files_written > 0 && !folder.empty()) {
            line += " to " + (folder == "." ? std::string("the current folder") : folder);
        }
        // The file count is told only when it says something new: 3 songs in 6 files give "3 songs
        // written to out/ (6 files)", while 3 songs in 3 files leave the brackets out.
        if (summary.files_written != summary.songs_written) {
            line += " (" + count_of(summary.files_written, "file") + ")";
        }
        if (summary.songs_kept > 0) line += ", " + std::to_string(summary.songs_kept) + " kept";
        if (summary.songs_duplicate > 0) {
            line += ", " + count_of(summary.songs_duplicate, "duplicate") + " not written again";
        }
    }
    line += " from " + count_of(summary.inputs_scanned, "input");
    line += "; " + count_of(summary.signatures_skipped, "signature") + " gave no song";
    if (summary.inputs_failed > 0) {
        line += "; " + count_of(summary.inputs_failed, "input") + " could not be read";
    }
    // The progress display is cleared and standard output flushed first, so that on a terminal
    // showing both streams the summary comes after the song lines and not in the middle of them.
    progress_clear();
    std::fflush(stdout);
    std::fprintf(stderr, "quorvel: %s\n", shown_on_stderr(line).c_str());
}
