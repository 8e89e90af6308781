// The table of formats: one entry per format, reached by its format, whose signature, decision,
// facts and conversion are the format's own.

#include "formats/format_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/hmi/hmi_convert.h"
#include "formats/hmi/hmi_facts.h"
#include "formats/hmi/hmi_song.h"
#include "formats/hmp/hmp_facts.h"
#include "formats/hmp/hmp_header.h"
#include "formats/hmp/midi_convert.h"
#include "hmi_song_builder.h"
#include "hmp_song_builder.h"

namespace {

// The table of formats is held against what each format's own code gives. One test compares the
// entries' fixed fields with a row per format, the next runs each entry's describe and convert
// beside the format's own functions on the same built song, and the last calls the walked decision
// directly on bytes in memory.
TEST(FormatTable, EachEntryIsItsFormatsOwn) {
    const struct {
        song_format format;
        const char* name;
        const char* extension;
        std::string signature;
        song_end end;
    } cases[] = {
        {song_format::hmp, "hmp", ".hmp", std::string(song_signature, song_signature_size),
         song_end::end_of_track_markers},
        {song_format::hmi, "hmi", ".hmi", std::string(hmi_signature, hmi_signature_size),
         song_end::walked},
    };
    for (const auto& c : cases) {
        const song_format_entry& entry = format_entry(c.format);
        EXPECT_EQ(entry.signature.format, c.format);
        EXPECT_STREQ(entry.signature.name, c.name);
        EXPECT_STREQ(format_name(c.format), c.name);
        EXPECT_STREQ(format_extension(c.format), c.extension);
        // Built from pointer and size on both sides, so the comparison covers the length as well
        // and does not rely on a terminating zero.
        EXPECT_EQ(std::string(entry.signature.bytes, entry.signature.size), c.signature);
        EXPECT_EQ(entry.end, c.end);
        // The decision its end needs, and no other.
        EXPECT_EQ(entry.decide_walked != nullptr, c.end == song_end::walked);
        // Together with the check before it, this leaves exactly one decision set per entry: for
        // hmi decide_walked is set and this one is null, for hmp the reverse.
        EXPECT_EQ(entry.decide_after_markers != nullptr, c.end == song_end::end_of_track_markers);
        EXPECT_TRUE(entry.describe != nullptr && entry.convert != nullptr);
    }
}

TEST(FormatTable, FactsAndConversionAreTheFormatsOwn) {
    const std::vector<uint8_t> hmp =
        build_hmp_song(simple_hmp_song(hmp_layout::old_layout, 3)).bytes;
    hmi_song_spec recipe;
    recipe.tracks.resize(2);
    hmi_note(recipe.tracks[1], 10, 0, 60, 100, 30);
    const std::vector<uint8_t> hmi = build_hmi_song(recipe).bytes;

    const song_facts hmp_facts = format_entry(song_format::hmp).describe(hmp.data(), hmp.size());
    EXPECT_EQ(hmp_facts.variant, describe_song(hmp.data(), hmp.size()).variant);
    // The 3 is the track count given to simple_hmp_song above.
    EXPECT_EQ(hmp_facts.track_devices.tracks, 3u);  // one list per track the scan counts
    EXPECT_EQ(format_entry(song_format::hmp).convert(hmp.data(), hmp.size(), {}).smf,
              convert_hmp_to_midi(hmp.data(), hmp.size()).smf);

    const song_facts hmi_facts = format_entry(song_format::hmi).describe(hmi.data(), hmi.size());
    EXPECT_EQ(hmi_facts.variant, "hmi");
    // Both sides may be without a value, and two absent durations compare equal.
    EXPECT_EQ(hmi_facts.duration_seconds,
              describe_hmi_song(hmi.data(), hmi.size()).duration_seconds);
    // An HMI song names no sound devices: a device keeps every track.
    EXPECT_EQ(format_entry(song_format::hmi).convert(hmi.data(), hmi.size(), {0xA002}).smf,
              convert_hmi_to_midi(hmi.data(), hmi.size()).smf);
}

TEST(FormatTable, AWalkedFormatDecidesFromItsBytesAlone) {
    hmi_song_spec recipe;
    recipe.tracks.resize(2);
    const std::vector<uint8_t> song = build_hmi_song(recipe).bytes;
    std::vector<uint8_t> input = song;
    // Four bytes that are no part of the song, so the length must come from the walk and not from
    // where the input ends.
    input.insert(input.end(), {'t', 'a', 'i', 'l'});
    const song_format_entry& entry = format_entry(song_format::hmi);
    scan_settings settings;
    scan_event event;
    // The reader starts at the song's first byte while the event places the song at 100, so
    // offsets in the event are the input's: a song of n bytes must resume at 100 + n, not at n.
    event.offset = 100;
    std::vector<uint8_t> bytes;
    walk_memo memo;
    // Fatal on failure, since the checks below read the event and bytes that this call fills in.
    ASSERT_TRUE(entry.decide_walked(memory_bytes_reader(input.data(), input.size()),
                                    entry.most_walked, settings, memo, event, bytes));
    EXPECT_EQ(event.kind, scan_event_kind::song_accepted);
    EXPECT_EQ(event.format, song_format::hmi);
    EXPECT_EQ(event.length, song.size());
    EXPECT_EQ(event.resume_offset, 100 + song.size());
    EXPECT_EQ(bytes, song);
}

}  // namespace
