/*
 * Checks the three steps by which an HMP song is measured: reading its header, walking its track
 * chunks from the first chunk's offset, and sizing the branch data that follows the last chunk.
 * The walk needs the header filled in first, so its tests assert that the header was read; the
 * branch data is measured from a plain offset and track count. A builder makes the songs and tells
 * where their chunks and tracks end, which gives the expected offsets. Damaged and cut copies must
 * be refused with an exact reason, and a watching reader shows how far and in what sizes the code
 * reads.
 */
#include "formats/hmp/hmp_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "hmp_song_builder.h"

namespace {

// The reader is made from the vector's pointer and size as they are now, so a vector that is
// changed afterwards needs a new one.
byte_reader reader_of(const std::vector<uint8_t>& bytes) {
    return memory_reader(bytes.data(), bytes.size());
}

// --- header -------------------------------------------------------------------------------------

TEST(HmpHeader, ReadsTheFieldsOfBothVariants) {
    // The two variants differ in where the first chunk lies: 0x388 is 0x80 bytes further on than
    // 0x308.
    struct {
        hmp_layout layout;
        hmp_variant variant;
        uint64_t first_chunk;
    } cases[] = {{hmp_layout::old_layout, hmp_variant::old_layout, 0x308},
                 {hmp_layout::new_layout, hmp_variant::new_layout, 0x388}};
    for (const auto& c : cases) {
        hmp_song_spec recipe = simple_hmp_song(c.layout, 9);
        // The values differ from one another and from the track count, so a field read from
        // another's place would show.
        recipe.ticks_per_quarter = 192;
        recipe.tick_rate = 70;
        recipe.song_seconds = 1234;
        hmp_built_song song = build_hmp_song(recipe);
        hmp_header header;
        std::string why;
        ASSERT_TRUE(read_hmp_header(reader_of(song.bytes), header, why)) << why;
        EXPECT_EQ(header.variant, c.variant);
        EXPECT_EQ(header.first_chunk_offset, c.first_chunk);
        EXPECT_EQ(header.branch_offset, song.tracks_end);
        EXPECT_EQ(header.track_count, 9u);
        EXPECT_EQ(header.ticks_per_quarter, 192u);
        EXPECT_EQ(header.tick_rate, 70u);
        EXPECT_EQ(header.song_seconds, 1234u);
    }
}

TEST(HmpHeader, TrackCountLimitsAreInclusive) {
    // The smallest and the largest count accepted; the refusals of 0 and 40 are among the damaged
    // headers below.
    for (uint32_t count : {1u, 32u}) {
        hmp_built_song song = build_hmp_song(simple_hmp_song(hmp_layout::old_layout, count));
        hmp_header header;
        std::string why;
        EXPECT_TRUE(read_hmp_header(reader_of(song.bytes), header, why)) << count << ": " << why;
        EXPECT_EQ(header.track_count, count);
    }
}

TEST(HmpHeader, OneReadingOfTheTrackCountForTheScanAndTheConverter) {
    // The same four little-endian bytes are read as a signed 16-bit count and as an unsigned
    // 32-bit field. 03 00 01 00 gives 3 and 0x10003, which disagree; 00 80 00 00 gives -32768 and
    // 32768, which disagree by sign alone. Agreement says nothing of the range: 0 and 32767 agree,
    // though the header reader takes only 1 to 32.
    const struct {
        uint8_t bytes[4];
        int16_t count;  // what the scan finds songs by
        uint32_t field;
        bool agrees;  // what the converter and --whole take
    } cases[] = {
        {{3, 0, 0, 0}, 3, 3, true},
        {{32, 0, 0, 0}, 32, 32, true},
        {{0, 0, 0, 0}, 0, 0, true},
        {{3, 0, 1, 0}, 3, 0x10003, false},
        {{0x05, 0x00, 0xB7, 0xCE}, 5, 3468099589u, false},
        {{0xFF, 0x7F, 0, 0}, 32767, 32767, true},
        {{0x00, 0x80, 0, 0}, -32768, 0x8000, false},
        {{0xFB, 0xFF, 0xFF, 0xFF}, -5, 0xFFFFFFFB, false},
    };
    for (const auto& c : cases) {
        const hmp_track_count tracks = read_track_count(c.bytes);
        EXPECT_EQ(tracks.count, c.count) << c.field;
        // The scan's own function must give the same 16-bit count, or the scan and the converter
        // would differ on which songs have how many tracks.
        EXPECT_EQ(hmp_scan_track_count(c.bytes), c.count) << c.field;
        EXPECT_EQ(tracks.field, c.field);
        EXPECT_EQ(track_count_agrees(tracks), c.agrees) << c.field;
    }
    // Case 4 holds 05 00 B7 CE: 0xCEB70005 is 3468099589, and its low half is 5.
    EXPECT_EQ(track_count_disagreement(read_track_count(cases[4].bytes)),
              "the header's track count reads 3468099589 as 32 bits but 5 as 16 bits");
}

TEST(HmpHeader, RejectsWhatNoPlayerAccepts) {
    // An old-layout song of 3 tracks. Cases that expect the new variant's version text have to
    // write it over this header themselves.
    const std::vector<uint8_t> good =
        build_hmp_song(simple_hmp_song(hmp_layout::old_layout, 3)).bytes;
    // The damage functions capture nothing, which lets them be held as plain function pointers in
    // the table.
    struct {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        const char* why;
    } cases[] = {
        {"signature changed", [](std::vector<uint8_t>& b) { b[7] = 'Q'; }, "no HMP signature"},
        {"only the signature", [](std::vector<uint8_t>& b) { b.resize(8); },
         "header runs past the end of the song"},
        {"cut before the song length field ends", [](std::vector<uint8_t>& b) { b.resize(0x3F); },
         "header runs past the end of the song"},
        {"shorter than a signature", [](std::vector<uint8_t>& b) { b.resize(5); },
         "no HMP signature"},
        {"a stray byte in the old variant's zeros", [](std::vector<uint8_t>& b) { b[0x1F] = 1; },
         "unknown header variant"},
        {"another version string", [](std::vector<uint8_t>& b) { std::memcpy(&b[8], "013196", 6); },
         "unknown header variant"},
        {"the new variant with a stray byte after its version",
         [](std::vector<uint8_t>& b) {
             // The version text alone would name the new variant; the space written behind it at
             // 0x1F shows that the bytes after the text are checked as well.
             std::memcpy(&b[8], "013195", 6);
             b[0x1F] = ' ';
         },
         "unknown header variant"},
        {"no tracks", [](std::vector<uint8_t>& b) { put_u32(b, 0x30, 0); },
         "track count 0 outside 1 to 32"},
        {"40 tracks", [](std::vector<uint8_t>& b) { put_u32(b, 0x30, 40); },
         "track count 40 outside 1 to 32"},
        // The scan reads 3 here: the reason names both readings, as --whole's note does.
        {"a count with its high half set",
         [](std::vector<uint8_t>& b) { put_u32(b, 0x30, 0x10003); },
         "the header's track count reads 65539 as 32 bits but 3 as 16 bits"},
        {"a count the scan reads as negative",
         [](std::vector<uint8_t>& b) { put_u32(b, 0x30, 0xFFFFFFFB); },
         "the header's track count reads 4294967291 as 32 bits but -5 as 16 bits"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so damage does not carry over to the next.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        hmp_header header;
        std::string why;
        EXPECT_FALSE(read_hmp_header(reader_of(bytes), header, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// --- chunk walk ---------------------------------------------------------------------------------

TEST(HmpChunks, WalksEveryChunkOfBothVariants) {
    for (hmp_layout layout : {hmp_layout::old_layout, hmp_layout::new_layout}) {
        hmp_song_spec recipe = simple_hmp_song(layout, 5);
        // Gives one track an id unlike the rest, to show that the id is read from that chunk.
        recipe.tracks[3].track_id = 0x1234;
        add_note(recipe.tracks[4], 300, 3, 70, 90, 20000);  // long deltas make a longer chunk
        hmp_built_song song = build_hmp_song(recipe);
        hmp_header header;
        std::vector<hmp_chunk> chunks;
        std::string why;
        ASSERT_TRUE(read_hmp_header(reader_of(song.bytes), header, why)) << why;
        ASSERT_TRUE(walk_hmp_chunks(reader_of(song.bytes), header, chunks, why)) << why;
        ASSERT_EQ(chunks.size(), 5u);
        EXPECT_EQ(chunks[0].offset, header.first_chunk_offset);
        // The length counts the 12-byte chunk header too: 12 bytes, a delta of one byte and the 3
        // bytes of FF 2F 00 make 16.
        EXPECT_EQ(chunks[0].length, 16u);  // a delta and FF 2F 00
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(chunks[i].number, i);
            EXPECT_EQ(chunks[i].offset, song.chunk_offsets[i]);
            // Each chunk must end where the next begins, and the last one where the tracks end, so
            // the walk leaves no bytes between chunks.
            uint64_t next = i + 1 < 5 ? song.chunk_offsets[i + 1] : song.tracks_end;
            EXPECT_EQ(chunks[i].offset + chunks[i].length, next);
        }
        EXPECT_EQ(chunks[3].track_id, 0x1234u);
    }
}

TEST(HmpChunks, LastChunkEndingExactlyAtTheEndOfTheInput) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::new_layout, 4);
    // With no branch data the last chunk's end is the input's end. Such a chunk fits; a check that
    // asked for one more byte would refuse it.
    recipe.branch_data = false;
    hmp_built_song song = build_hmp_song(recipe);
    ASSERT_EQ(song.bytes.size(), song.tracks_end);
    hmp_header header;
    std::vector<hmp_chunk> chunks;
    std::string why;
    ASSERT_TRUE(read_hmp_header(reader_of(song.bytes), header, why)) << why;
    EXPECT_TRUE(walk_hmp_chunks(reader_of(song.bytes), header, chunks, why)) << why;
    EXPECT_EQ(chunks.size(), 4u);
}

TEST(HmpChunks, KeepsChunkNumbersAsStored) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
    hmp_built_song song = build_hmp_song(recipe);
    // The number is the first field of a chunk. The stored 1, 2 and 7 neither start at 0 nor run
    // on evenly, yet the walk must still find three chunks, since it steps by their lengths and
    // not by their numbers.
    put_u32(song.bytes, song.chunk_offsets[0], 1);
    put_u32(song.bytes, song.chunk_offsets[1], 2);
    put_u32(song.bytes, song.chunk_offsets[2], 7);
    hmp_header header;
    std::vector<hmp_chunk> chunks;
    std::string why;
    ASSERT_TRUE(read_hmp_header(reader_of(song.bytes), header, why)) << why;
    ASSERT_TRUE(walk_hmp_chunks(reader_of(song.bytes), header, chunks, why)) << why;
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].number, 7u);
    EXPECT_EQ(chunks[2].offset, song.chunk_offsets[2]);
}

TEST(HmpChunks, RejectsChunksThatDoNotFit) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 4);
    // The song now ends with its last chunk, so a chunk that runs too far meets the end of the
    // input and not the branch data.
    recipe.branch_data = false;
    const hmp_built_song good = build_hmp_song(recipe);
    // The third chunk, which the reasons call chunk 2. Its length field lies 4 bytes in, and its
    // header is 12 bytes long, so a cut at c2 + 11 leaves the header one byte short.
    const size_t c2 = good.chunk_offsets[2];
    // The damage is a size to cut the song to, then an offset and a 32-bit value to write there. A
    // size of 0 means no cut, as in the cases that change a length or the track count.
    struct {
        const char* name;
        song_damage damage;
        const char* why;
    } cases[] = {
        {"no chunk at all", {0x308, 0, 0}, "chunk 0 header runs past the end of the song"},
        {"cut inside the third chunk's header",
         {c2 + 11, 0, 0},
         "chunk 2 header runs past the end of the song"},
        {"the last chunk one byte short",
         {good.tracks_end - 1, 0, 0},
         "chunk 3 runs past the end of the song"},
        {"a length that runs far past the end",
         {0, c2 + 4, 0xFFFFFFFF},
         "chunk 2 runs past the end of the song"},
        {"a length shorter than the chunk header",
         {0, c2 + 4, 11},
         "chunk 2 length 11 is shorter than its header"},
        {"a length of 0", {0, c2 + 4, 0}, "chunk 2 length 0 is shorter than its header"},
        // A song announcing more tracks than it holds walks into what follows it.
        {"one more track announced than held",
         {0, 0x30, 5},
         "chunk 4 header runs past the end of the song"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = damaged(good.bytes, c.damage);
        hmp_header header;
        std::vector<hmp_chunk> chunks;
        std::string why;
        // The damage must leave the header readable, five announced tracks among it, so that the
        // refusal comes from the walk.
        ASSERT_TRUE(read_hmp_header(reader_of(bytes), header, why)) << c.name << ": " << why;
        EXPECT_FALSE(walk_hmp_chunks(reader_of(bytes), header, chunks, why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// --- branch data --------------------------------------------------------------------------------

// A reader that remembers the furthest byte asked for and the largest single read.
struct watched_reader {
    std::vector<uint8_t> bytes;
    uint64_t furthest = 0;
    size_t largest = 0;
    // The function returned keeps a pointer to this object, so the object must outlive it and stay
    // in place. It looks up the bytes at each read and so sees later changes to them.
    byte_reader reader() {
        return [this](uint64_t off, uint8_t* dst, size_t n) {
            // Noted before the read is tried, so reads that fail count as well.
            if (off + n > furthest) furthest = off + n;
            if (n > largest) largest = n;
            return memory_reader(bytes.data(), bytes.size())(off, dst, n);
        };
    }
};

TEST(HmpBranchData, AllCountsZeroIsOneZeroBytePerTrack) {
    for (uint32_t tracks : {1u, 8u, 32u}) {
        hmp_built_song song = build_hmp_song(simple_hmp_song(hmp_layout::old_layout, tracks));
        // With no branch points the builder writes one count byte of 0 for each track and nothing
        // more.
        ASSERT_EQ(song.bytes.size() - song.tracks_end, tracks);
        song.bytes.insert(song.bytes.end(), {'H', 'M', 'I', 'M'});  // the next entry's bytes
        watched_reader watched{song.bytes};
        // Starts at a value that is not the answer for 1, 8 or 32 tracks, so a length left unset
        // would show.
        uint64_t length = 99;
        std::string why;
        ASSERT_TRUE(measure_branch_data(watched.reader(), song.tracks_end, tracks, length, why))
            << why;
        EXPECT_EQ(length, tracks);
        // The reads stop exactly behind the last count and do not touch the next entry's bytes.
        EXPECT_EQ(watched.furthest, song.tracks_end + tracks);
    }
}

TEST(HmpBranchData, NoTracksMeansNoBranchData) {
    std::vector<uint8_t> nothing;
    uint64_t length = 99;
    std::string why;
    // Nothing is there to be read, so the empty input is no fault, and the 99 must be replaced by
    // 0.
    EXPECT_TRUE(measure_branch_data(reader_of(nothing), 0, 0, length, why)) << why;
    EXPECT_EQ(length, 0u);
}

// Tracks 1 and 3 hold branch points, one of them without extra bytes.
hmp_song_spec song_with_branch_points() {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::new_layout, 5);
    recipe.tracks[1].branch_points.push_back(hmp_branch_point(0x20, 1, {1, 2, 3, 4, 5}));
    recipe.tracks[1].branch_points.push_back(hmp_branch_point(0x40, 2, {}));
    recipe.tracks[3].branch_points.push_back(
        hmp_branch_point(0x10, 7, std::vector<uint8_t>(255, 0xB0)));
    return recipe;
}

TEST(HmpBranchData, CountsRecordsAndExtraBytesOfSeveralTracks) {
    hmp_built_song song = build_hmp_song(song_with_branch_points());
    // One count byte for each of 5 tracks, three records of 24 bytes, then the extra bytes of each
    // point: 5 + 72 + 260 = 337.
    const uint64_t expected = 5 + 3 * 24 + 5 + 0 + 255;
    ASSERT_EQ(song.bytes.size() - song.tracks_end, expected);
    // The answer must be the same whether the input ends with the branch data or goes on with
    // bytes that would read as high counts.
    for (bool followed : {false, true}) {
        watched_reader watched{song.bytes};
        if (followed) watched.bytes.insert(watched.bytes.end(), 1000, 0xFF);  // more data after
        uint64_t length = 0;
        std::string why;
        ASSERT_TRUE(measure_branch_data(watched.reader(), song.tracks_end, 5, length, why)) << why;
        EXPECT_EQ(length, expected);
        EXPECT_LE(watched.furthest, song.tracks_end + expected) << "read past the branch data";
    }
}

TEST(HmpBranchData, CutAnywhereNamesThePartThatRunsPastTheEnd) {
    const hmp_built_song song = build_hmp_song(song_with_branch_points());
    // The parts lie one behind another: the counts of all tracks, the records of all points, then
    // all the extra bytes.
    const size_t counts_end = song.tracks_end + 5;
    const size_t records_end = counts_end + size_t{3} * 24;
    for (size_t cut = song.tracks_end; cut < song.bytes.size(); ++cut) {
        std::vector<uint8_t> bytes(song.bytes.begin(), song.bytes.begin() + cut);
        uint64_t length = 0;
        std::string why;
        EXPECT_FALSE(measure_branch_data(reader_of(bytes), song.tracks_end, 5, length, why))
            << "cut at " << cut;
        // A cut exactly at the end of a part leaves that part whole, so the next one is named. Cut
        // at counts_end, all five counts are there and the first record is missing.
        const char* part = cut < counts_end    ? "(track counts)"
                           : cut < records_end ? "(branch point records)"
                                               : "(extra bytes of the branch points)";
        EXPECT_EQ(why, std::string("branch data runs past the end of the input ") + part)
            << "cut at " << cut;
    }
}

TEST(HmpBranchData, HostileCountsCostNoMemory) {
    // 32767 tracks of 255 branch points each would be 200 MB of records; the input ends after
    // the counts, and the reads stay small.
    watched_reader watched;
    watched.bytes.assign(32767, 0xFF);
    uint64_t length = 0;
    std::string why;
    EXPECT_FALSE(measure_branch_data(watched.reader(), 0, 32767, length, why));
    EXPECT_EQ(why, "branch data runs past the end of the input (branch point records)");
    // The limit is on a single read: the size of the records claimed must not become the size of a
    // buffer.
    EXPECT_LE(watched.largest, 4096u);

    // The same counts near the top of the 64-bit offsets must not wrap around.
    EXPECT_FALSE(measure_branch_data(watched.reader(), std::numeric_limits<uint64_t>::max() - 10,
                                     32767, length, why));
    // Added in 64 bits, the offset and the 32767 counts would wrap round to 32756, which lies
    // inside the 32767 bytes of input and would look like a good end.
    EXPECT_EQ(why, "branch data runs past the end of the input (track counts)");
}

TEST(HmpBranchData, MoreBranchPointsThanTheSongHasBytesAreRefusedUnread) {
    // 200 bytes of song, then 3 counts of 255: 765 branch points, whose records (and more) the
    // input holds, but no 200-byte song has that many.
    watched_reader watched;
    // These zeros only stand for the song's length; the measuring starts behind them, at offset
    // 200.
    watched.bytes.assign(200, 0);
    watched.bytes.insert(watched.bytes.end(), 3, 0xFF);
    // Room for 765 records of 24 bytes and 255 extra bytes for each point, so the end of the input
    // cannot be what refuses the counts.
    watched.bytes.insert(watched.bytes.end(), 765 * 24 + 255 * 765, 0xFF);
    uint64_t length = 0;
    std::string why;
    EXPECT_FALSE(measure_branch_data(watched.reader(), 200, 3, length, why));
    EXPECT_EQ(why,
              "the branch counts claim 765 branch points, more than the 200 bytes before "
              "them can hold");
    EXPECT_LE(watched.largest, 4096u);

    // As many as it has bytes are measured as ever.
    watched.bytes.assign(765, 0);
    // The same three counts of 255 now follow 765 bytes, one for each branch point, and the bound
    // itself is still allowed.
    watched.bytes.insert(watched.bytes.end(), 3, 0xFF);
    // Records of zeros claim no extra bytes, so the length is the 3 counts and 18360 bytes of
    // records, 18363 in all.
    watched.bytes.insert(watched.bytes.end(), size_t{765} * 24, 0);
    EXPECT_TRUE(measure_branch_data(watched.reader(), 765, 3, length, why)) << why;
    EXPECT_EQ(length, 3u + 765 * 24);
}

TEST(HmpBranchData, MemoryReaderRejectsEveryReadPastTheEnd) {
    const std::vector<uint8_t> bytes{1, 2, 3};
    byte_reader read = reader_of(bytes);
    // Only 4 bytes long, so the refused reads of huge sizes must fail before a byte is copied.
    uint8_t out[4] = {};
    EXPECT_TRUE(read(0, out, 3));
    // Reading nothing at the very end is allowed; reading nothing one byte further on, at 4, is
    // not.
    EXPECT_TRUE(read(3, out, 0));
    EXPECT_FALSE(read(1, out, 3));
    EXPECT_FALSE(read(4, out, 0));
    // The offset plus 2 wraps round to 1, so a check that simply adds the two would let this read
    // through.
    EXPECT_FALSE(read(std::numeric_limits<uint64_t>::max(), out, 2));
    // Here the size is the huge part: where size_t has 64 bits, 1 plus the largest value wraps
    // round to 0.
    EXPECT_FALSE(read(1, out, std::numeric_limits<size_t>::max()));
}

}  // namespace
