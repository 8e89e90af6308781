// HMI songs: the end rule (the last track walked to its end-of-track event, then the 16-byte
// trailer), every check of the header, table and tracks, and the decision both scans take.

#include "formats/hmi/hmi_song.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/hmi/hmi_convert.h"
#include "formats/hmi/hmi_decision.h"
#include "formats/hmi/hmi_facts.h"
#include "hmi_song_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Measures `data` as the scans do, reading at most `most` bytes.
hmi_fault measure(const bytes& data, std::string& why, hmi_song& song,
                  uint64_t most = max_hmi_song) {
    // The limit is passed on its own, apart from the data's size, so a test can tell a song
    // stopped by the limit from one stopped by the end of its input.
    return measure_hmi_song(memory_bytes_reader(data.data(), data.size()), most, song, why);
}

// For tests that look at the fault and the reason alone: the song is measured under the default
// limit and then dropped.
hmi_fault measure(const bytes& data, std::string& why) {
    hmi_song song;
    return measure(data, why, song);
}

// The length is checked two ways, against the builder's byte count and against the end of the last
// track plus the trailer, so a walk that stopped at the end-of-track event, or ran on into the
// bytes added behind the song, would fail.
TEST(HmiSong, ABuiltSongEndsAfterItsLastTrackAndTrailer) {
    const hmi_built_song built = build_hmi_song(hmi_every_event_song());
    // A copy is lengthened, because built.bytes must stay the bare song that the measured one is
    // compared with.
    bytes data = built.bytes;
    // Bytes after the song, signatures among them, are not the song's.
    const std::string after = "HMIMIDIP HMI-MIDITRACK \xFF\x2F";
    data.insert(data.end(), after.begin(), after.end());
    hmi_song song;
    std::string why;
    ASSERT_EQ(measure(data, why, song), hmi_fault::none) << why;
    EXPECT_EQ(song.length, built.bytes.size());
    EXPECT_EQ(song.length, built.tracks_end + hmi_trailer_size);
    EXPECT_EQ(song.bytes, built.bytes);
    EXPECT_EQ(song.track_count, 3u);
    EXPECT_EQ(song.tick_rate, 120u);
    EXPECT_EQ(song.source_name, "intro.mid");
    // The builder's offsets are copied into 64-bit values so that both sides have one vector type
    // and compare entry by entry.
    EXPECT_EQ(song.chunks,
              std::vector<uint64_t>(built.chunk_offsets.begin(), built.chunk_offsets.end()));
}

TEST(HmiSong, ASongLongerThanTheFirstReadIsWalkedToItsEnd) {
    // Track 0 stays empty and the 40,000 notes go into track 1, the last one: no table entry
    // follows it to bound it, so its end is found only by walking its events.
    hmi_song_spec recipe;
    recipe.tracks.resize(2);
    for (int i = 0; i < 40000; ++i) hmi_note(recipe.tracks[1], 1, 0, 60, 100, 1, i > 0);
    const hmi_built_song built = build_hmi_song(recipe);
    // Without this check the test could pass on a song of 64 KiB or less and prove nothing about
    // longer ones.
    ASSERT_GT(built.bytes.size(), size_t{64} << 10);
    hmi_song song;
    std::string why;
    ASSERT_EQ(measure(built.bytes, why, song), hmi_fault::none) << why;
    EXPECT_EQ(song.length, built.bytes.size());
    // The same song past the limit is refused as too long, not as cut off.
    EXPECT_EQ(measure(built.bytes, why, song, 100000), hmi_fault::too_long) << why;
}

TEST(HmiSong, ASongCutAtAnyByteOfItsLastTrackOrTrailerEndedWithTheInput) {
    const hmi_built_song built = build_hmi_song(hmi_every_event_song());
    // Runs from the last chunk's first byte to one byte short of the whole song, so the cuts fall
    // in the chunk header, the events and the 16 trailer bytes in turn. A cut at the full size
    // would be a whole song and is left out.
    for (size_t cut = built.chunk_offsets.back(); cut < built.bytes.size(); ++cut) {
        const bytes data(built.bytes.begin(), built.bytes.begin() + static_cast<long>(cut));
        std::string why;
        EXPECT_EQ(measure(data, why), hmi_fault::input_ended) << "cut at " << cut << ": " << why;
    }
    std::string why;
    // Kept to 0xEB bytes, which is 235, the song stops inside its header, and that has a fault of
    // its own.
    const bytes header(built.bytes.begin(), built.bytes.begin() + 0xEB);
    EXPECT_EQ(measure(header, why), hmi_fault::header_cut_off) << why;
}

// One expected refusal. The label is only printed when a check fails; the fault and the text are
// both compared.
struct faulty_song {
    const char* what;
    hmi_fault fault;
    std::string why;  // the reason's text, in full
};

// Songs whose header, table or tracks are not a song's, each with its fault and its reason.
std::vector<std::pair<bytes, faulty_song>> faulty_songs() {
    std::vector<std::pair<bytes, faulty_song>> cases;
    // Each case is built afresh from its recipe, and only the bytes are kept: the measuring code
    // gets nothing of the builder's own offsets.
    const auto add = [&cases](const hmi_song_spec& recipe, faulty_song expected) {
        cases.emplace_back(build_hmi_song(recipe).bytes, std::move(expected));
    };
    // The unharmed recipe. Each case below starts from a copy of it, so damage does not add up
    // from one case to the next and the reason can be foretold.
    const hmi_song_spec good = hmi_every_event_song();
    const hmi_built_song built = build_hmi_song(good);
    // These offsets belong to the unharmed song, so they fit a case only while its damage leaves
    // that chunk in place. Changing table entries or adding to the last track does; making an
    // earlier track longer or shorter moves the chunks behind it.
    const auto chunk = [&built](size_t i) { return static_cast<uint32_t>(built.chunk_offsets[i]); };

    hmi_song_spec r = good;
    // Changes the announced count alone; the tracks themselves stay in the song.
    r.track_count = 0;
    add(r,
        {"no tracks", hmi_fault::no_tracks, "its header announces 0 tracks (at least 1 needed)"});
    r = good;
    // Entry 0 becomes 65,536 and the entries not given keep the builder's offsets. The reason
    // therefore names track 1, the first entry that does not lie beyond the one before it.
    r.table = {0x10000};
    add(r, {"a table pointing outside", hmi_fault::bad_table,
            "its track table points track 1 at byte " + std::to_string(chunk(1)) +
                ", not after track 0"});
    r = good;
    // An empty entry keeps the builder's offset. Tracks 1 and 2 are swapped, so the step from
    // track 0 to track 1 is still in order and the step back to track 2 is the one refused.
    r.table = {std::nullopt, chunk(2), chunk(1)};
    add(r, {"a table going backwards", hmi_fault::bad_table,
            "its track table points track 2 at byte " + std::to_string(chunk(1)) +
                ", not after track 1"});
    r = good;
    // The entry lies after track 0, so the order check passes, but the builder's events begin 0x5B
    // into a chunk and 0x20 falls short of that.
    r.table = {std::nullopt, chunk(0) + 0x20};
    add(r, {"a track pointing into another's chunk header", hmi_fault::bad_table,
            "its track table points track 1 at byte " + std::to_string(chunk(0) + 0x20) +
                ", inside the chunk header of track 0"});
    r = good;
    // 0x60 is past the 0x5B at which the events begin, so the entry clears track 1's chunk header
    // and is refused only because no chunk is found there.
    r.table = {std::nullopt, std::nullopt, chunk(1) + 0x60};
    add(r, {"a track pointing into another's events", hmi_fault::bad_table,
            "its track table points track 2 at byte " + std::to_string(chunk(1) + 0x60) +
                ", where no track chunk begins"});
    r = good;
    // Three entries of 4 bytes end at 382, so the table starts at 370, and 0x100, or 256, lies
    // before both.
    r.table = {0x100};
    add(r, {"a first track before the end of the table", hmi_fault::bad_table,
            "its first track at byte 256 lies before the end of its track table (382)"});
    r = good;
    r.table_offset = 0x80;
    add(r, {"a table inside the header", hmi_fault::bad_table,
            "its track table at byte 128 lies inside the header"});
    r = good;
    // The chunk's pointer to its events counts from the start of the chunk, so 0x20 is reported as
    // chunk(1) + 0x20 in the song.
    r.tracks[1].events_at = 0x20;
    add(r, {"events beginning inside the chunk header", hmi_fault::bad_track,
            "track 1's events would begin at byte " + std::to_string(chunk(1) + 0x20) +
                " of the song, outside its chunk"});
    r = good;
    // With a delta of 0 the builder's own end takes 4 bytes, the delta and FF 2F 00. The raw bytes
    // before it make another 4, so the walk ends at 0x5B + 4 while track 1 begins at 0x5B + 8. A
    // track that has another behind it must end exactly where that one begins.
    r.tracks[0].end_delta = 0;
    hmi_raw(r.tracks[0], {0x00, 0xFF, 0x2F, 0x00});  // ends early, three bytes before track 1
    add(r, {"a track ending before the next begins", hmi_fault::bad_track,
            "track 0 ends at byte " + std::to_string(chunk(0) + 0x5B + 4) +
                " of the song, not where the next track begins (" +
                std::to_string(chunk(0) + 0x5B + 8) + ")"});
    r = good;
    // Leaves out the end-of-track event, so the walk comes to track 2's first byte with no end
    // seen.
    r.tracks[1].ended = false;
    // Track 1 is shorter without its end, which moves track 2, so the expected offset is taken
    // from this recipe's own build and not from chunk(2).
    add(r,
        {"a track running into the next", hmi_fault::bad_track,
         "track 1 runs into the next track at byte " +
             std::to_string(build_hmi_song(r).chunk_offsets[2]) + " of the song without its end"});
    // Without a known size the walk cannot tell where the next event begins, so each of these
    // types must end it with a fault.
    for (const uint8_t type : {0x0F, 0x17, 0x20}) {
        r = good;
        hmi_track_spec& t = r.tracks.back();
        // Taken before the event is appended: the size is then where the new event starts, and the
        // 1 steps over its one-byte delta to the FE.
        const size_t at = chunk(2) + 0x5B + t.events.size() + 1;
        hmi_driver(t, 0, type, {0, 0});
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", type);
        add(r, {"an FE event of unknown size", hmi_fault::bad_track,
                "track 2 has an FE " + std::string(hex) + " event, of unknown size, at byte " +
                    std::to_string(at) + " of the song"});
    }
    r = good;
    // Read as delta 0, F0 with length 0, delta 0, then 45. The byte reported is the 45, four past
    // the start of the raw bytes.
    hmi_raw(r.tracks.back(), {0x00, 0xF0, 0x00, 0x00, 0x45});  // a sysex ends running status
    add(r, {"a data byte without a status", hmi_fault::bad_track,
            "track 2 has a data byte without a status at byte " +
                std::to_string(chunk(2) + 0x5B + good.tracks.back().events.size() + 4) +
                " of the song"});
    r = good;
    // Each byte has its top bit set, so the delta goes on. At seven bits a byte, the 0x10 of the
    // first has moved up 28 places once the fifth is read, which makes 2 to the power of 32, one
    // more than 32 bits can hold. The offset reported is that of the delta's first byte.
    hmi_raw(r.tracks.back(), {0x90, 0x90, 0x80, 0x80, 0x80, 0x80});  // delta past 32 bits
    add(r,
        {"a delta past 32 bits", hmi_fault::bad_track,
         "track 2 has a delta time past 32 bits at byte " +
             std::to_string(chunk(2) + 0x5B + good.tracks.back().events.size()) + " of the song"});
    return cases;
}

TEST(HmiSong, SongsThatAreNotSongsAreRefusedWithTheirReason) {
    // The text is compared whole, so a wrong track number or offset fails even when the fault is
    // right. A failed check does not stop the loop, and the label tells which case it was.
    for (const auto& [data, expected] : faulty_songs()) {
        std::string why;
        EXPECT_EQ(measure(data, why), expected.fault) << expected.what << ": " << why;
        EXPECT_EQ(why, expected.why) << expected.what;
    }
}

TEST(HmiSong, AHostileTrackCountCostsNoMemory) {
    hmi_song_spec recipe = hmi_every_event_song();
    recipe.track_count = 0xFFFFFFFF;
    std::string why;
    EXPECT_EQ(measure(build_hmi_song(recipe).bytes, why), hmi_fault::input_ended) << why;
}

TEST(HmiDecision, AcceptsWithTheLengthOrSkipsWithTheReasonAndWhereToGoOn) {
    const hmi_built_song built = build_hmi_song(hmi_every_event_song());
    const bytes& data = built.bytes;
    scan_settings settings;
    scan_event event;
    // A start other than 0 shows that resume_offset counts from the start of the input while
    // length counts from the start of the song. The same event serves all three decisions below.
    event.offset = 1000;
    hmi_song song;
    ASSERT_TRUE(decide_hmi_song(memory_bytes_reader(data.data(), data.size()), max_hmi_song,
                                settings, event, song));
    EXPECT_EQ(event.kind, scan_event_kind::song_accepted);
    EXPECT_EQ(event.format, song_format::hmi);
    EXPECT_EQ(event.length, data.size());
    EXPECT_EQ(event.tracks, 3);
    EXPECT_EQ(event.resume_offset, 1000 + data.size());  // signatures inside are passed over

    // One byte more than the song has is the smallest minimum that refuses it. The song itself
    // measures well, so the event still carries its true length.
    settings.min_size = static_cast<uint32_t>(data.size() + 1);
    EXPECT_FALSE(decide_hmi_song(memory_bytes_reader(data.data(), data.size()), max_hmi_song,
                                 settings, event, song));
    EXPECT_EQ(event.reason, skip_reason::too_short);
    EXPECT_EQ(event.length, data.size());
    EXPECT_EQ(describe_skip(event), "the song is " + std::to_string(data.size()) +
                                        " bytes, shorter than the minimum size");

    // Drops the last trailer byte. The tracks are all complete, so the reason names the trailer
    // and not a track.
    const bytes cut(data.begin(), data.end() - 1);
    // Cleared so that the size rule of the step before cannot be what refuses the cut song.
    settings.min_size = 0;
    EXPECT_FALSE(decide_hmi_song(memory_bytes_reader(cut.data(), cut.size()), max_hmi_song,
                                 settings, event, song));
    EXPECT_EQ(event.reason, skip_reason::input_ended);
    EXPECT_EQ(event.resume_offset, 1000 + hmi_signature_size);  // a song may begin inside it
    EXPECT_EQ(describe_skip(event), "the input ends inside the 16 bytes after its last track");
}

TEST(HmiFacts, TickRateDurationLoopAndSourceName) {
    const hmi_built_song built = build_hmi_song(hmi_every_event_song());
    const song_facts facts = describe_hmi_song(built.bytes.data(), built.bytes.size());
    EXPECT_EQ(facts.variant, "hmi");
    EXPECT_EQ(facts.ticks_per_second, 120u);
    // Track 2 plays longest, to its end at 20010 ticks, where its last notes end too.
    ASSERT_TRUE(facts.duration_seconds);
    // 20010 ticks at 120 a second are 166.75 seconds.
    EXPECT_DOUBLE_EQ(*facts.duration_seconds, 20010.0 / 120);
    // FE 14 at tick 0, FE 15 at 60 + 60 + 30 + 30 + 60 + 240 ticks.
    ASSERT_TRUE(facts.loop_start_seconds && facts.loop_end_seconds);
    EXPECT_DOUBLE_EQ(*facts.loop_start_seconds, 0);
    // 480 ticks at 120 a second are 4 seconds.
    EXPECT_DOUBLE_EQ(*facts.loop_end_seconds, 480.0 / 120);
    EXPECT_EQ(facts.source_name, "intro.mid");

    // A song without loop events must leave both loop times unset. A time of 0 would not do for
    // that, since it is a real loop start in the song above.
    hmi_song_spec plain;
    plain.tracks.resize(1);
    plain.source_name = "";
    const hmi_built_song empty = build_hmi_song(plain);
    const song_facts none = describe_hmi_song(empty.bytes.data(), empty.bytes.size());
    EXPECT_FALSE(none.loop_start_seconds);
    EXPECT_FALSE(none.loop_end_seconds);
    EXPECT_EQ(none.source_name, "");
}

}  // namespace

namespace {

// A song of `count` tracks, each no more than its end.
bytes song_of_tracks(uint32_t count) {
    hmi_song_spec recipe;
    // The tracks keep their default recipe, and the count in the header follows from how many
    // there are.
    recipe.tracks.resize(count);
    return build_hmi_song(recipe).bytes;
}

}  // namespace

// A MIDI file holds a tempo track and one per HMI track, at most 65,535: a song of more tracks
// is refused from its header, before its table is read.
TEST(HmiSong, ATrackCountNoMidiFileHoldsIsRefusedBeforeItsTable) {
    // 65,534 tracks and the tempo track make 65,535, the most that the 16-bit count of a MIDI
    // header can hold, so the largest song allowed is converted as well as measured.
    const bytes most = song_of_tracks(max_hmi_tracks);
    std::string why;
    ASSERT_EQ(measure(most, why), hmi_fault::none) << why;
    const midi_conversion converted = convert_hmi_to_midi(most.data(), most.size());
    ASSERT_FALSE(converted.smf.empty()) << converted.why;
    // The count is stored high byte first at offset 10, behind the 4-byte MThd, the 4-byte length
    // and the 2-byte format.
    EXPECT_EQ(converted.smf[10] << 8 | converted.smf[11], 0xFFFF);  // the header's track count

    const bytes over = song_of_tracks(max_hmi_tracks + 1);
    uint64_t farthest = 0;
    // Notes the end of the farthest read asked for before the read is tried, so a read that failed
    // would count too.
    const song_bytes_reader read = [&](uint64_t off, uint8_t* dst, size_t n) {
        farthest = std::max<uint64_t>(farthest, off + n);
        return memory_bytes_reader(over.data(), over.size())(off, dst, n);
    };
    hmi_song song;
    EXPECT_EQ(measure_hmi_song(read, max_hmi_song, song, why), hmi_fault::too_many_tracks);
    EXPECT_EQ(why,
              "its header announces 65535 tracks, more than a MIDI file holds (65534 at most)");
    EXPECT_EQ(farthest, hmi_header_size);
    // The lists kept per track must still be empty: a refused count must not have sized them.
    EXPECT_TRUE(song.chunks.empty() && song.events_start.empty());

    // The scan reports this fault as a bad track table. The event starts at offset 0, so going on
    // behind the signature means the signature's size itself.
    scan_event event;
    EXPECT_FALSE(decide_hmi_song(memory_bytes_reader(over.data(), over.size()), max_hmi_song,
                                 scan_settings{}, event, song));
    EXPECT_EQ(event.reason, skip_reason::bad_track_table);
    EXPECT_EQ(event.resume_offset, hmi_signature_size);
}

namespace {

// The song with `gap` bytes put between its track table and its first track, its table moved
// on with them.
bytes with_gap(const hmi_built_song& built, uint32_t table_offset, size_t gap) {
    // The header and the table lie before the first chunk and stay where they are; the tracks and
    // the trailer move on by the gap.
    const size_t first = built.chunk_offsets.front();
    bytes out(built.bytes.begin(), built.bytes.begin() + static_cast<std::ptrdiff_t>(first));
    out.insert(out.end(), gap, 0x7F);
    out.insert(out.end(), built.bytes.begin() + static_cast<std::ptrdiff_t>(first),
               built.bytes.end());
    // Entries count from the start of the song and the chunks all lie behind the inserted bytes,
    // so each entry grows by the gap. A gap of 0 writes the same offsets back.
    for (size_t i = 0; i < built.chunk_offsets.size(); ++i) {
        hmi_put_u32(out, table_offset + 4 * i, static_cast<uint32_t>(built.chunk_offsets[i] + gap));
    }
    return out;
}

}  // namespace

// A table pointing far past itself is measured as one pointing at the bytes after it: the same
// song, the same faults where the input or the limit ends, the same reasons.
TEST(HmiSong, AFirstTrackFarPastTheTableIsMeasuredAsANearOne) {
    const hmi_song_spec recipe = hmi_every_event_song();
    const hmi_built_song built = build_hmi_song(recipe);
    const size_t last_chunk = built.chunk_offsets.back();
    // Both numbers are those of the song without a gap. The gap is added to them when the far song
    // is measured, so both runs stop at the same byte of the same track.
    struct cut {
        const char* name;
        size_t keep;  // bytes of the song without the gap kept, after the gap
        size_t most;  // the read limit, past the gap
    };
    // At most one of the two ends a song early: where keep is short the limit is the default one,
    // and where most is short the input is whole.
    const cut cuts[] = {
        {"whole", built.bytes.size(), max_hmi_song},
        {"cut in the last chunk header", last_chunk + 10, max_hmi_song},
        {"cut in the last track", built.tracks_end - 2, max_hmi_song},
        {"cut in the trailer", built.bytes.size() - 3, max_hmi_song},
        {"limit in the last chunk header", built.bytes.size(), last_chunk + 10},
        {"limit in the last track", built.bytes.size(), built.tracks_end - 2},
        {"limit in the trailer", built.bytes.size(), built.bytes.size() - 1},
    };
    for (const cut& c : cuts) {
        SCOPED_TRACE(c.name);
        std::string near_why;
        hmi_song near_song;
        // The song with no gap sets the standard: the far songs are held to its fault and reason,
        // not to fixed ones.
        const bytes near = with_gap(built, recipe.table_offset, 0);
        const hmi_fault near_fault =
            measure(bytes(near.begin(), near.begin() + c.keep), near_why, near_song, c.most);
        // 128 KiB and 3 MiB, both well past the 64 KiB that the test of a long song has to exceed.
        for (size_t gap : {size_t{1} << 17, size_t{3} << 20}) {
            const bytes far = with_gap(built, recipe.table_offset, gap);
            std::string why;
            hmi_song song;
            const hmi_fault fault =
                measure(bytes(far.begin(), far.begin() + c.keep + gap), why, song, c.most + gap);
            EXPECT_EQ(fault, near_fault) << why;
            // In an accepted far song the gap belongs to the song: it counts in the length and its
            // bytes are returned with the rest.
            if (fault == hmi_fault::none) {
                EXPECT_EQ(song.length, near_song.length + gap);
                EXPECT_TRUE(song.bytes == far);
            } else if (why.find("the most read") == std::string::npos) {
                // Reasons that speak of the most read are not compared, since the limit differs by
                // the gap between the two runs. The others must come out the same in spite of it.
                EXPECT_EQ(why, near_why);
            }
        }
    }
}
