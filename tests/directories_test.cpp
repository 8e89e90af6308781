/*
 * Builds small HOG, song bank and BSA archives in memory, damages some of them, and checks what
 * the directory readers and the entry namer make of them. The make_ helpers lay out archive bytes,
 * read_bytes hands them to read_directory through a callback, and the tests compare kinds,
 * offsets, sizes and refusal notes. The stream tests feed the same bytes to a HOG walk in chunks
 * and expect what the file reader gives. The naming tests take a directory, read from such bytes
 * or filled in by hand, through name_entries or a song_namer. No state passes from one test to
 * another, but a namer must be made before use_directory gives it its entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "directories/archive_directory.h"
#include "directories/bsa.h"
#include "directories/hog.h"
#include "directories/song_bank.h"
#include "naming/entry_names.h"
#include "naming/song_names.h"
#include "platform/platform.h"

namespace {

using bytes = std::string;

// Appends `v` low byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00.
void put_u32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
}

// Overwrites four bytes in place, low byte first, so the length and all other offsets stay as they
// were. The bytes at `at` to `at + 3` must already exist, since operator[] does not grow the
// string.
void put_u32_at(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

struct hog_entry {
    std::string name;  // 13 bytes at most; longer (D2X) is a long name
    bytes data;
};

// A HOG of `magic` ("DHF" or "D2X"); in a D2X archive a name longer than 13 bytes is stored
// as a long name after a negative size.
bytes make_hog(const std::vector<hog_entry>& entries, const char* magic = "DHF") {
    // The assignment stops at the NUL of `magic`, so three bytes go in and the first entry header
    // starts at offset 3.
    bytes b = magic;
    for (const hog_entry& e : entries) {
        // A name of exactly 13 bytes still fits the fixed field; it fills it and leaves no NUL.
        const bool long_name = e.name.size() > 13;
        bytes name(13, '\0');
        // A long name also leaves its first 13 bytes in the short field, so the header is 17 bytes
        // in either case.
        std::memcpy(&name[0], e.name.data(), long_name ? 13 : e.name.size());
        b += name;
        const uint32_t size = static_cast<uint32_t>(e.data.size());
        // Unsigned subtraction wraps to the two's complement negative: 60 is stored as 0xFFFFFFC4.
        // A long-named entry needs some data, because minus zero is zero and carries no sign.
        put_u32(b, long_name ? 0u - size : size);
        if (long_name) {
            bytes full(256, '\0');
            // The long name sits in a fixed 256-byte field between header and data, filled up with
            // zeros; a name over 256 bytes would be copied past the buffer.
            std::memcpy(&full[0], e.name.data(), e.name.size());
            b += full;
        }
        b += e.data;
    }
    return b;
}

// A song bank: each song at the next free block, then the table of {block, length, flag}
// triples at `indexes` (all-zero elsewhere).
bytes make_bank(const std::vector<std::pair<uint32_t, bytes>>& songs) {
    bytes b;
    bytes table(song_bank_block, '\0');
    // The table is one block of 12-byte triples, so with 4096-byte blocks an index may run from 0
    // to 340. Songs are laid down in the order given, whatever their indexes.
    for (const auto& [index, data] : songs) {
        // The division is exact, because the resize below leaves `b` at a whole number of blocks
        // after each song.
        const uint32_t block = static_cast<uint32_t>(b.size() / song_bank_block);
        b += data;
        // Rounds up to the next block boundary: 5000 bytes become (5000 + 4095) / 4096 * 4096 =
        // 8192, while 4096 bytes stay 4096.
        b.resize((b.size() + song_bank_block - 1) / song_bank_block * song_bank_block, '\0');
        const size_t at = size_t{12} * index;
        put_u32_at(table, at, block);
        put_u32_at(table, at + 4, static_cast<uint32_t>(data.size()));
        put_u32_at(table, at + 8, 1);
    }
    // The table is the last block of the bank, so its own block number equals the number of blocks
    // the songs take.
    return b + table;
}

// A song as far as its signature goes, followed by filler. `n` must be at least 8, or `n - 8`
// wraps to a huge length and the string constructor throws.
bytes song_bytes(size_t n, char fill = 's') {
    return "HMIMIDIP" + bytes(n - 8, fill);
}

// One record for make_bsa, which writes either `name` or `id` into the directory, by its `named`
// argument, and ignores the other.
struct bsa_record {
    std::string name;  // 14 bytes at most: of a named record
    uint32_t id;       // of a numbered record
    bytes data;
};

// A Daggerfall BSA of `records`, named (type 0x0100) or numbered (0x0200): the count and the
// type, the records back to back, then the directory.
bytes make_bsa(const std::vector<bsa_record>& records, bool named = true) {
    bytes b;
    // The count takes two bytes, low byte first, and the type the next two: 00 01 is 0x0100 and 00
    // 02 is 0x0200. The records therefore start at offset 4.
    b += static_cast<char>(records.size() & 0xFF);
    b += static_cast<char>(records.size() >> 8);
    b += '\0';
    b += static_cast<char>(named ? 0x01 : 0x02);
    for (const bsa_record& r : records) b += r.data;
    // The directory rows come in the order of the records and hold sizes but no offsets, so a
    // record's place follows from the sum of the sizes before it. A row is 18 bytes when named and
    // 8 when numbered.
    for (const bsa_record& r : records) {
        if (named) {
            bytes name(14, '\0');
            // A 14-byte name fills its field without a NUL; a longer one would be copied past the
            // buffer.
            std::memcpy(&name[0], r.name.data(), r.name.size());
            b += name;
        } else {
            put_u32(b, r.id);
        }
        put_u32(b, static_cast<uint32_t>(r.data.size()));
    }
    return b;
}

// The signature is 18 bytes long, so `n` must be at least 18, or the filler length wraps.
bytes hmi_bytes(size_t n) {
    return "HMI-MIDISONG061595" + bytes(n - 18, 'h');
}

// Gives the directory reader a string as if it were a file: a read at an offset copies what is
// there and returns the count, which may be less than asked for. The callback holds `input` by
// reference, so it must not outlive this call.
archive_directory read_bytes(const bytes& input) {
    return read_directory(
        [&input](uint8_t* destination, size_t n, uint64_t offset) -> int64_t {
            // A read at or past the end returns 0. Without this test the subtraction below would
            // wrap and the copy would leave the string.
            if (offset >= input.size()) return 0;
            const size_t got = std::min<uint64_t>(n, input.size() - offset);
            std::copy_n(reinterpret_cast<const uint8_t*>(input.data()) + offset, got, destination);
            return static_cast<int64_t>(got);
        },
        input.size());
}

TEST(Directories, WalksAHogAndReadsItsSongList) {
    const bytes input = make_hog({{"descent.sng", "game01.hmp rick.bnk rickd.bnk\r\nx\n"},
                                  {"GAME01.HMP", song_bytes(100)},
                                  {"empty.txt", ""},
                                  {"abcdefghijklm", song_bytes(50)}});
    const archive_directory d = read_bytes(input);
    ASSERT_EQ(d.kind, container_kind::hog) << d.refused;
    ASSERT_EQ(d.entries.size(), 4u);
    // Offsets point at the data, not the header: 3 bytes of magic, then 13 of name and 4 of size.
    EXPECT_EQ(d.entries[0].offset, 3u + 17);
    EXPECT_EQ(d.entries[1].name, "GAME01.HMP");
    EXPECT_EQ(d.entries[1].index, 1u);
    EXPECT_EQ(d.entries[1].offset, d.entries[0].offset + d.entries[0].size + 17);
    EXPECT_EQ(d.entries[1].size, 100u);
    // The list names its songs without regard to case.
    EXPECT_EQ(d.entries[1].melodic_bank, "rick.bnk");
    EXPECT_EQ(d.entries[1].drum_bank, "rickd.bnk");
    EXPECT_EQ(d.entries[2].size, 0u);
    EXPECT_EQ(d.entries[3].name, "abcdefghijklm");  // 13 bytes, no NUL
    // The last entry ends exactly where the input does, so the walk has accounted for each byte.
    EXPECT_EQ(d.entries[3].offset + d.entries[3].size, input.size());
}

TEST(Directories, ReadsTheLongNamesOfAD2xHog) {
    const std::string long_name = "a rather long name for a song file.hmp";
    const bytes input =
        make_hog({{"short.hmp", song_bytes(40)}, {long_name, song_bytes(60)}}, "D2X");
    const archive_directory d = read_bytes(input);
    ASSERT_EQ(d.kind, container_kind::hog) << d.refused;
    ASSERT_EQ(d.entries.size(), 2u);
    EXPECT_EQ(d.entries[1].name, long_name);
    EXPECT_EQ(d.entries[1].size, 60u);
    // Magic 3, short header 17, its data 40, second header 17 and the 256-byte long name: the data
    // starts at 333.
    EXPECT_EQ(d.entries[1].offset, 3u + 17 + 40 + 17 + 256);
    // A DHF archive knows no long names: the same bytes do not walk to its end.
    bytes dhf = input;
    // The replacement has the same length, so no offset moves and the magic is the sole
    // difference.
    dhf.replace(0, 3, "DHF");
    EXPECT_EQ(read_bytes(dhf).kind, container_kind::none);
}

TEST(Directories, ReadsASongBankByItsTableIndex) {
    const bytes input =
        make_bank({{0, song_bytes(5000)}, {1, song_bytes(100)}, {17, song_bytes(4096)}});
    const archive_directory d = read_bytes(input);
    ASSERT_EQ(d.kind, container_kind::bank) << d.refused;
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[0].offset, 0u);
    // The 5000-byte song takes blocks 0 and 1, so the next one starts at block 2 and, being 100
    // bytes, leaves block 3 to the third.
    EXPECT_EQ(d.entries[1].offset, 2 * song_bank_block);
    // The index is the slot in the bank's table, not the position among the entries found, so
    // empty slots leave gaps.
    EXPECT_EQ(d.entries[2].index, 17u);
    EXPECT_EQ(d.entries[2].offset, 3 * song_bank_block);
    EXPECT_EQ(d.entries[2].size, 4096u);
}

TEST(Directories, DamagedOrForeignDirectoriesAreNotUsed) {
    // The whole is 3 + 2 * (17 + 100) = 237 bytes, with the second header at 120. The case that
    // cuts off 105 bytes keeps 132, which is 12 of that header's 17.
    const bytes hog = make_hog({{"a.hmp", song_bytes(100)}, {"b.hmp", song_bytes(100)}});
    bytes past_end = hog;
    put_u32_at(past_end, 3 + 13, 101);  // the first entry's size runs into the second's header
    bytes bank = make_bank({{0, song_bytes(100)}, {1, song_bytes(100)}});
    bytes overlapping = bank;
    // Offset 4 in the table is the length in slot 0. A length of 5000 is more than one 4096-byte
    // block, while slot 1 still starts at block 1.
    put_u32_at(overlapping, bank.size() - song_bank_block + 4, 5000);  // into block 1
    bytes outside = bank;
    put_u32_at(outside, bank.size() - song_bank_block + 12, 2);  // block 2 is the table
    bytes no_song = bank;
    // Breaks the signature at the start of block 1, where the second song begins; the table itself
    // stays consistent.
    no_song[song_bank_block] = 'X';
    const struct {
        const char* what;
        bytes input;
        bool told;  // a -v note says why
    } cases[] = {
        {"a size past the end", past_end, true},
        {"a header cut off", hog.substr(0, hog.size() - 100 - 5), true},
        {"bytes after the last entry", hog + "x", true},
        {"a bank's entries overlap", overlapping, true},
        {"a bank entry holds no song", no_song, true},
        {"a bank's table points at the table", outside, false},
        {"a bank's size is no multiple of 4096", bank + "x", false},
        {"a bank's table is empty", bytes(2 * song_bank_block, '\0'), false},
        {"no magic", "DHX" + hog.substr(3), false},
        {"too short for a magic", "DH", false},
    };
    for (const auto& c : cases) {
        const archive_directory d = read_bytes(c.input);
        EXPECT_EQ(d.kind, container_kind::none) << c.what;
        EXPECT_TRUE(d.entries.empty()) << c.what;
        // A refusal has two forms: damage to something that looks like a known container leaves a
        // note, and input that does not look like one leaves `refused` empty.
        EXPECT_EQ(!d.refused.empty(), c.told) << c.what << ": " << d.refused;
    }
    // The size 101 puts the second header at 121 instead of 120. Its size field is then read one
    // byte late, as 00 00 00 'H', which is 0x48000000 and far past the end; hence entry 1 is
    // blamed, not entry 0.
    EXPECT_EQ(read_bytes(past_end).refused,
              "its HOG directory does not hold: entry 1 runs past the end of the input");
}

TEST(Directories, ReadsADaggerfallBsaOfNamedOrNumberedRecords) {
    const bytes named = make_bsa(
        {{"GDAY___D.HMI", 0, hmi_bytes(300)}, {"", 0, ""}, {"fourteenbytes!", 0, hmi_bytes(40)}});
    const archive_directory d = read_bytes(named);
    ASSERT_EQ(d.kind, container_kind::bsa) << d.refused;
    ASSERT_EQ(d.entries.size(), 3u);
    EXPECT_EQ(d.entries[0].name, "GDAY___D.HMI");
    EXPECT_EQ(d.entries[0].offset, 4u);
    EXPECT_EQ(d.entries[0].size, 300u);
    // An empty record takes no room, so it and the record after it share offset 304.
    EXPECT_EQ(d.entries[1].offset, 304u);
    EXPECT_EQ(d.entries[1].size, 0u);
    EXPECT_EQ(d.entries[2].name, "fourteenbytes!");  // 14 bytes, no NUL
    EXPECT_EQ(d.entries[2].index, 2u);
    EXPECT_EQ(d.entries[2].offset, 304u);
    EXPECT_EQ(std::string(container_name(d.kind)), "bsa");

    // Ids need be neither sorted nor unique: 42 appears twice and both records are kept, in file
    // order.
    const archive_directory n = read_bytes(
        make_bsa({{"", 42, hmi_bytes(100)}, {"", 7, hmi_bytes(20)}, {"", 42, "x"}}, false));
    ASSERT_EQ(n.kind, container_kind::numbered_bsa) << n.refused;
    ASSERT_EQ(n.entries.size(), 3u);
    EXPECT_EQ(n.entries[0].index, 42u);
    EXPECT_EQ(n.entries[1].index, 7u);
    EXPECT_EQ(n.entries[1].offset, 104u);
    EXPECT_EQ(n.entries[2].size, 1u);
    EXPECT_TRUE(n.entries[0].name.empty());
    EXPECT_EQ(std::string(container_name(n.kind)), "bsa");

    // A record that is not a song is still a record: the layout alone makes the archive.
    EXPECT_EQ(read_bytes(make_bsa({{"SKY.DAT", 0, "plain bytes"}})).kind, container_kind::bsa);
}

TEST(Directories, ADamagedBsaIsToldWhereItHoldsSongs) {
    // The header is 4 bytes and the records 100 and 50, so the directory begins at 154 and the
    // file ends at 190. The messages expected below rest on these numbers.
    const bytes good = make_bsa({{"A.HMI", 0, hmi_bytes(100)}, {"B.HMI", 0, hmi_bytes(50)}});
    const size_t sizes =
        good.size() - size_t{2} * 18 + 14;  // the first record's size in the directory
    bytes short_record = good;
    // The records now end at 4 + 99 + 50 = 153, one byte short of the directory at 154.
    put_u32_at(short_record, sizes, 99);
    bytes overlapping = good;
    // The records now end at 155. Record 0 still fits before the directory, so record 1 is the one
    // reported.
    put_u32_at(overlapping, sizes, 101);  // into the second record
    bytes negative = good;
    // As a signed 32-bit value this is -1, which is told as a negative size rather than a very
    // large one.
    put_u32_at(negative, sizes, 0xFFFFFFFFu);
    bytes more = good;
    // Three rows of 18 bytes put the directory at 190 - 54 = 136, inside the second record, so
    // filler bytes are read as the first size.
    more[0] = 3;  // one record more than the directory holds
    bytes too_many = good;
    too_many[0] = static_cast<char>(0xFF);
    // 32767 rows of 18 bytes need 589806 bytes, against 190 in the file.
    too_many[1] = 0x7F;  // 32767 records: a directory larger than the file
    bytes wrong_type = good;
    wrong_type[3] = 0x03;
    bytes numbered_as_named = make_bsa({{"", 1, hmi_bytes(100)}}, false);
    // The file is 4 + 100 + 8 = 112 bytes. Read as one 18-byte row, the directory begins at 94 and
    // its size field falls at 108, on the real size 100; the record would end at 104, past 94.
    numbered_as_named[3] = 0x01;
    bytes none = good;
    none[0] = 0;
    bytes negative_count = good;
    // The high byte 0x80 sets the sign bit of the 16-bit count. This is refused without a note,
    // unlike the largest positive count above.
    negative_count[1] = static_cast<char>(0x80);
    bytes foreign = good;
    foreign[4] = 'X';  // the same damage where no song follows the header is no BSA's
    put_u32_at(foreign, sizes, 99);
    const struct {
        const char* what;
        bytes input;
        const char* told;  // the -v note, or "" for none
    } cases[] = {
        {"sizes that do not sum", short_record,
         "its BSA directory does not hold: its records end at byte 153, its directory begins at "
         "byte 154"},
        {"records that overlap", overlapping,
         "its BSA directory does not hold: record 1 runs into the directory"},
        {"a negative size", negative,
         "its BSA directory does not hold: record 0 has a negative size"},
        {"bytes after the directory", good + "x",
         "its BSA directory does not hold: record 0 runs into the directory"},
        {"a count too large", more,
         "its BSA directory does not hold: record 0 runs into the directory"},
        {"a directory larger than the file", too_many,
         "its BSA directory does not hold: its 32767 records' directory is larger than the file"},
        {"the file cut off", good.substr(0, good.size() - 1),
         "its BSA directory does not hold: record 0 runs into the directory"},
        {"a type no BSA has", wrong_type, ""},
        {"numbered records read as named", numbered_as_named,
         "its BSA directory does not hold: record 0 runs into the directory"},
        {"zero records", none, ""},
        {"a negative count", negative_count, ""},
        {"damaged, and no song after the header", foreign, ""},
        {"the header alone", good.substr(0, 4), ""},
    };
    for (const auto& c : cases) {
        const archive_directory d = read_bytes(c.input);
        EXPECT_EQ(d.kind, container_kind::none) << c.what;
        EXPECT_TRUE(d.entries.empty()) << c.what;
        EXPECT_EQ(d.refused, c.told) << c.what;
    }
}

TEST(Directories, EachContainerIsOneRowOfTheTable) {
    for (const container_reader& reader : container_readers()) {
        // Compares addresses, so the lookup must return this very row of the table. The loop has
        // to take `reader` by reference, as a copy would have another address.
        EXPECT_EQ(container_of(reader.kind), &reader);
        EXPECT_EQ(container_names_entries(reader.kind), reader.named_entries) << reader.name;
        // Entries without names name their songs by their index.
        EXPECT_EQ(container_index_extension(reader.kind) == nullptr, reader.named_entries)
            << reader.name;
    }
    EXPECT_EQ(container_of(container_kind::none), nullptr);
    EXPECT_STREQ(container_name(container_kind::none), "");
    EXPECT_FALSE(container_names_entries(container_kind::none));
    // Only a HOG's headers pass before their data, so that a stream can follow it.
    for (const container_reader& reader : container_readers()) {
        EXPECT_EQ(reader.follows_stream, reader.kind == container_kind::hog) << reader.name;
    }
}

// The entries a stream's walk gives, with the bytes handed on `chunk` at a time, and why the
// walk does not hold at the end.
std::vector<archive_entry> follow_in_chunks(const bytes& input, size_t chunk, std::string& why) {
    hog_follower walk;
    std::vector<archive_entry> entries;
    // The start call gets a pointer without a length, so `input` must be long enough for the
    // magic. If it is not taken as a HOG, the result is empty and `why` is left as the caller set
    // it.
    if (!start_hog_follow(walk, reinterpret_cast<const uint8_t*>(input.data()))) return entries;
    // Set before the first bytes are handed on, so that the first entry is collected too.
    walk.on_entry = [&entries](const archive_entry& entry) { entries.push_back(entry); };
    for (size_t at = 0; at < input.size(); at += chunk) {
        const size_t n = std::min(chunk, input.size() - at);
        // Each call also passes the chunk's offset in the stream, and the last chunk may be
        // shorter than `chunk`.
        follow_hog(walk, reinterpret_cast<const uint8_t*>(input.data()) + at, n, at);
    }
    // The walk cannot know that an entry is cut off until the stream's length is known, so the
    // reason comes from this last call and is empty when the walk holds.
    why = end_hog_follow(walk, input.size());
    return entries;
}

TEST(Directories, AStreamFollowsAHogAsAFileReadsIt) {
    const bytes hog = make_hog({{"descent.sng", "x"},
                                {"a.hmp", song_bytes(100)},
                                {"empty", ""},
                                {"a name longer than thirteen.hmp", song_bytes(60)},
                                {"b.hmq", song_bytes(30)}},
                               "D2X");
    // The file reader's result is the reference for every chunk size. One byte at a time splits
    // each header, 16 and 17 lie at the header's length, 255 is just short of a long name, and the
    // last size hands on everything at once.
    const archive_directory file = read_bytes(hog);
    ASSERT_EQ(file.kind, container_kind::hog) << file.refused;
    for (const size_t chunk :
         {size_t{1}, size_t{2}, size_t{16}, size_t{17}, size_t{255}, hog.size()}) {
        std::string why;
        const std::vector<archive_entry> followed = follow_in_chunks(hog, chunk, why);
        EXPECT_EQ(why, "") << chunk;
        // Stops the test on a different count, since the loop below indexes both lists by the same
        // `i`.
        ASSERT_EQ(followed.size(), file.entries.size()) << chunk;
        for (size_t i = 0; i < followed.size(); ++i) {
            EXPECT_EQ(followed[i].name, file.entries[i].name) << chunk;
            EXPECT_EQ(followed[i].offset, file.entries[i].offset) << chunk;
            EXPECT_EQ(followed[i].size, file.entries[i].size) << chunk;
        }
    }
    // A walk that does not end at the end of the stream is told at the end, as the file's is.
    const struct {
        bytes input;
        const char* why;
    } damaged[] = {
        {hog.substr(0, hog.size() - 1), "entry 4 runs past the end of the input"},
        {hog + "x", "entry 5's header is cut off by the end of the input"},
        {hog.substr(0, 3 + 17 + 1 + 17 + 100 + 17 + 17 + 10),
         "entry 3's long name is cut off by the end of the input"},
    };
    for (const auto& c : damaged) {
        std::string why;
        // Chunks of 7 do not divide the 17-byte header, so headers arrive in pieces. The entries
        // found before the damage are ignored here.
        follow_in_chunks(c.input, 7, why);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(read_bytes(c.input).refused,
                  std::string("its HOG directory does not hold: ") + c.why);
    }
}

TEST(EntryNames, EveryNameBecomesASafeFileName) {
    const struct {
        const char* stored;
        const char* name;
        bool changed;
    } cases[] = {
        {"game01.hmp", "game01.hmp", false},
        {"../x.hmp", ".._x.hmp", true},
        {"a/b", "a_b", true},
        {"a\\b.hmp", "a_b.hmp", true},
        {"c:x.hmp", "c_x.hmp", true},
        {"x\x01", "x_", true},
        {"\x7f\xe9.hmp", "__.hmp", true},
        {"..", "", true},
        {".", "", true},
        {"", "", false},
        {"song. . ", "song", true},
        {"CON", "_CON", true},
        {"nul.hmp", "_nul.hmp", true},
        {"Com1.txt", "_Com1.txt", true},
        {"lpt9", "_lpt9", true},
        {"aux .hmp", "_aux .hmp", true},
        {"COM10.hmp", "COM10.hmp", false},
        {"console.hmp", "console.hmp", false},
        {"abcdefghijklm", "abcdefghijklm", false},
    };
    for (const auto& c : cases) {
        // Fresh for each case, because an empty string is the sign that the name was kept. An
        // empty stored name stays empty and counts as unchanged, while `..` is reduced to nothing
        // and counts as changed.
        std::string changes;
        EXPECT_EQ(safe_entry_name(c.stored, changes), c.name) << c.stored;
        EXPECT_EQ(!changes.empty(), c.changed) << c.stored << ": " << changes;
    }
    std::string changes;
    const std::string long_name = safe_entry_name(std::string(200, 'a') + ".hmp", changes);
    // The stem is cut and the extension kept: 96 + 4 = 100 bytes, the limit checked on the next
    // line.
    EXPECT_EQ(long_name, std::string(96, 'a') + ".hmp");
    EXPECT_EQ(long_name.size(), most_entry_name_bytes);
    // The extension `.x` starts at the last dot and takes 2 bytes, which leaves 98 for the stem;
    // the cut drops the inner dot and space with the rest.
    EXPECT_EQ(safe_entry_name(std::string(150, 'b') + ". .x", changes),
              std::string(98, 'b') + ".x");
}

// A directory made by hand, with no archive bytes behind it. The data of entry i starts at 20 + 27
// * i: magic and first header make 20, and each step is 10 bytes of data plus the next 17-byte
// header.
archive_directory hog_of(const std::vector<std::string>& names) {
    archive_directory d;
    d.kind = container_kind::hog;
    uint64_t at = 20;
    for (const std::string& name : names) {
        archive_entry e;
        e.name = name;
        // Taken before the push_back, so the first entry gets index 0.
        e.index = static_cast<uint32_t>(d.entries.size());
        e.offset = at;
        e.size = 10;
        at += 27;
        d.entries.push_back(e);
    }
    return d;
}

TEST(EntryNames, NamesThatMeetGetTheSameSuffixInEveryRun) {
    const archive_directory d =
        hog_of({"game01.hmp", "game01.hmq", "GAME01.HMP", "game01.hmp", "x.hmq.mid", "x.hmq",
                "d2dem005.hmp", "", "con", "game01~2.hmp"});
    const entry_names names = name_entries(d, "D2DEM", entry_naming::entries);
    // Names are given in directory order, and each entry claims its song and MIDI name without
    // regard to case. A `.hmp` swaps its extension for `.mid`; other names append it. So
    // `x.hmq.mid` keeps its name, and `x.hmq`, whose MIDI file would be that very name, becomes
    // `x~2.hmq`. `d2dem005.hmp` steps aside for the numbered names of the prefix D2DEM.
    const char* const expected[][2] = {
        {"game01.hmp", "game01.mid"},
        {"game01.hmq", "game01.hmq.mid"},
        {"GAME01~2.HMP", "GAME01~2.mid"},
        {"game01~3.hmp", "game01~3.mid"},
        {"x.hmq.mid", "x.hmq.mid.mid"},
        {"x~2.hmq", "x~2.hmq.mid"},
        {"d2dem005~2.hmp", "d2dem005~2.mid"},
        {"", ""},
        {"_con", "_con.mid"},
        {"game01~2~2.hmp", "game01~2~2.mid"},
    };
    ASSERT_EQ(names.names.size(), std::size(expected));
    for (size_t i = 0; i < names.names.size(); ++i) {
        EXPECT_EQ(names.names[i].song_file, expected[i][0]) << i;
        EXPECT_EQ(names.names[i].midi_file, expected[i][1]) << i;
    }
    EXPECT_TRUE(names.names[0].changes.empty());
    EXPECT_FALSE(names.names[2].changes.empty());
    // The same directory gives the same names.
    const entry_names again = name_entries(d, "D2DEM", entry_naming::entries);
    for (size_t i = 0; i < names.names.size(); ++i) {
        EXPECT_EQ(again.names[i].song_file, names.names[i].song_file);
    }
    // Entry 5 starts at 155. The lookup still gives the stored name `x.hmq`, although its file is
    // called `x~2.hmq`.
    ASSERT_NE(entry_at(names, 20 + 27 * 5), nullptr);
    EXPECT_EQ(entry_at(names, 20 + 27 * 5)->entry.name, "x.hmq");
    // Byte 21 lies inside the first entry's data; the lookup matches the start of an entry, not
    // its range.
    EXPECT_EQ(entry_at(names, 21), nullptr);
}

TEST(EntryNames, TheFilesBesideEverySongAreKeptFree) {
    // Rendering to WAV: each song takes its .mid and .wav names too, an entry's and a numbered
    // one's alike.
    const archive_directory d =
        hog_of({"a.wav", "A.HMP", "d2dem005.WAV", "x.hmq", "x.hmq.wav", "a.wav.mid"});
    const entry_names names = name_entries(d, "D2DEM", entry_naming::entries, {".mid", ".wav"});
    // `a.wav` comes first and keeps its name, so `A.HMP`, whose WAV would be `A.wav`, gets the
    // suffix. `x.hmq` claims `x.hmq.wav` and `a.wav` claims `a.wav.mid`, so the last two entries
    // give way. The suffix goes before the last extension.
    const char* const expected[] = {"a.wav", "A~2.HMP",     "d2dem005~2.WAV",
                                    "x.hmq", "x.hmq~2.wav", "a.wav~2.mid"};
    ASSERT_EQ(names.names.size(), std::size(expected));
    for (size_t i = 0; i < names.names.size(); ++i) {
        EXPECT_EQ(names.names[i].song_file, expected[i]) << i;
    }
    EXPECT_EQ(entry_output_name("A~2.HMP", ".wav"), "A~2.wav");
    EXPECT_EQ(entry_output_name("x.hmq", ".wav"), "x.hmq.wav");

    scan_settings rendering;
    rendering.output_dir = "music";
    rendering.render.format = audio_format::wav;
    // Runs the same directory twice, without and with rendering. Without it no WAV names are
    // claimed, so `A.HMP` keeps its name beside `a.wav`.
    for (const scan_settings& settings : {scan_settings{}, rendering}) {
        const bool renders = settings.render.format != audio_format::none;
        song_namer namer = make_song_namer(settings, "D2DEMO.HOG");
        use_directory(namer, settings, "D2DEMO.HOG", d);
        const uint64_t second = d.entries[1].offset;
        EXPECT_EQ(song_name(namer, 1, second),
                  join_path(namer.folder, renders ? "A~2.HMP" : "A.HMP"));
        EXPECT_EQ(output_name(namer, 1, second, song_format::hmp, ".wav"),
                  join_path(namer.folder, renders ? "A~2.wav" : "A.wav"));
        // No entry starts at offset 5, so the song number 9 gives the name, padded to three
        // digits.
        EXPECT_EQ(output_name(namer, 9, 5, song_format::hmi, ".wav"),
                  join_path(namer.folder, "D2DEM009.wav"));
        // The names of the files beside the songs, letter case aside, when the run writes them.
        EXPECT_TRUE(names_a_song(namer, "a.WAV.mid"));
        EXPECT_TRUE(names_a_song(namer, "d2dem003.MID"));
        EXPECT_EQ(names_a_song(namer, "A~2.WAV"), renders);
        EXPECT_EQ(names_a_song(namer, "D2DEM003.WAV"), renders);
        EXPECT_FALSE(names_a_song(namer, "D2DEM003.flac"));
    }
    // Three digits are the least, more are allowed, and case does not count. `.wav` counts as
    // numbered when the caller lists it among the extensions.
    EXPECT_TRUE(is_numbered_name("D2DEM", "d2dem0123.HMI"));
    EXPECT_FALSE(is_numbered_name("D2DEM", "d2dem12.hmp"));
    EXPECT_FALSE(is_numbered_name("D2DEM", "d2dem012.wav"));
    EXPECT_TRUE(is_numbered_name("D2DEM", "d2dem012.WAV", {".mid", ".wav"}));
}

TEST(EntryNames, TheNamerPutsAnArchivesSongsIntoAFolderOfItsOwn) {
    archive_directory d = hog_of({"descent.hmp", "..", "game01.hmq"});
    const uint64_t first = d.entries[0].offset;
    const uint64_t nameless = d.entries[1].offset;
    const uint64_t twin = d.entries[2].offset;
    // Paths as the system joins them.
    const auto in = [](std::initializer_list<const char*> parts) {
        std::string path;
        // The first part is taken as it is, so the path does not begin with a separator.
        for (const char* part : parts) path = path.empty() ? part : join_path(path, part);
        return path;
    };
    scan_settings settings;
    settings.output_dir = "music";
    song_namer namer = make_song_namer(settings, in({"GAMES", "D2DEMO.HOG"}));
    // Must follow make_song_namer: it adds the archive's own folder and the entry names to a namer
    // that would otherwise number its songs.
    use_directory(namer, settings, in({"GAMES", "D2DEMO.HOG"}), d);
    EXPECT_EQ(song_name(namer, 0, first), in({"music", "D2DEMO.HOG", "descent.hmp"}));
    EXPECT_EQ(midi_name(namer, 0, first), in({"music", "D2DEMO.HOG", "descent.mid"}));
    EXPECT_EQ(midi_name(namer, 2, twin), in({"music", "D2DEMO.HOG", "game01.hmq.mid"}));
    // A song at no entry, or at one with no name left, is numbered beside them.
    EXPECT_EQ(song_name(namer, 1, nameless), in({"music", "D2DEMO.HOG", "D2DEM001.hmp"}));
    // Offset 5 belongs to no entry, so the song's number, 7, is used. Entry `..` above also falls
    // back to its number, because nothing of its name is left.
    EXPECT_EQ(song_name(namer, 7, 5), in({"music", "D2DEMO.HOG", "D2DEM007.hmp"}));
    EXPECT_TRUE(names_a_song(namer, "DESCENT.MID"));
    EXPECT_TRUE(names_a_song(namer, "D2DEM003.hmp"));
    // The entry's stem is not enough: `descent.hmp` and `descent.mid` are taken, but no song
    // writes `descent.hmq`.
    EXPECT_FALSE(names_a_song(namer, "descent.hmq"));

    // Without -o, beside the input.
    song_namer beside = make_song_namer(scan_settings{}, in({"GAMES", "D2DEMO.HOG"}));
    use_directory(beside, scan_settings{}, in({"GAMES", "D2DEMO.HOG"}), d);
    EXPECT_EQ(song_name(beside, 0, first), in({"GAMES", "D2DEMO.HOG.songs", "descent.hmp"}));
    EXPECT_EQ(beside.root + beside.below, in({"GAMES", "D2DEMO.HOG.songs"}));

    // In a run over several files, the input's place is the archive's folder already.
    song_namer many =
        make_song_namer(settings, in({"GAMES", "D2DEMO.HOG"}), "out", in({"GAMES", "D2DEMO.HOG"}));
    use_directory(many, settings, in({"GAMES", "D2DEMO.HOG"}), d);
    EXPECT_EQ(song_name(many, 0, first), in({"out", "GAMES", "D2DEMO.HOG", "descent.hmp"}));

    // --numbered and --name keep every name numbered; the entries stay facts.
    scan_settings numbered = settings;
    numbered.naming = song_naming::numbered;
    scan_settings prefixed = settings;
    prefixed.name_prefix = "tune";
    for (const scan_settings& s : {numbered, prefixed}) {
        song_namer kept = make_song_namer(s, "D2DEMO.HOG");
        use_directory(kept, s, "D2DEMO.HOG", d);
        // The expected name comes from a namer that was never given the directory, so reading one
        // must not change numbered names.
        EXPECT_EQ(song_name(kept, 0, first), song_name(make_song_namer(s, "D2DEMO.HOG"), 0));
        // The entry can still be looked up by its offset, though it does not name the file.
        ASSERT_NE(song_entry(kept, first), nullptr);
        EXPECT_EQ(song_entry(kept, first)->entry.name, "descent.hmp");
    }
}

TEST(EntryNames, BankSongsAreNamedByTheirIndex) {
    archive_directory d;
    d.kind = container_kind::bank;
    // The numbers are index, offset and size, after an empty name. Slots 0, 17 and 340 show
    // padding and gaps; 340 is the last slot a 4096-byte table of 12-byte triples can hold.
    d.entries = {{"", 0, 0, 100, "", ""}, {"", 17, 4096, 100, "", ""}, {"", 340, 8192, 1, "", ""}};
    const entry_names names = name_entries(d, "SONGS", entry_naming::entries);
    EXPECT_EQ(names.names[0].song_file, "000.hmp");
    EXPECT_EQ(names.names[1].song_file, "017.hmp");
    EXPECT_EQ(names.names[1].midi_file, "017.mid");
    EXPECT_EQ(names.names[2].song_file, "340.hmp");
    // An archive named `.x` numbers its other songs `000.hmp`, ...: the index names step aside.
    EXPECT_EQ(name_entries(d, "", entry_naming::entries).names[1].song_file, "017~2.hmp");
}

TEST(EntryNames, BsaRecordsAreNamedByTheirNameOrTheirId) {
    const archive_directory named = read_bytes(make_bsa({{"GDAY___D.HMI", 0, hmi_bytes(30)},
                                                         {"../x.hmi", 0, hmi_bytes(30)},
                                                         {"x\x01\x7f.hmi", 0, hmi_bytes(30)},
                                                         {"CON.HMI", 0, hmi_bytes(30)},
                                                         {"gday___d.hmi", 0, hmi_bytes(30)},
                                                         {"..", 0, hmi_bytes(30)}}));
    ASSERT_EQ(named.kind, container_kind::bsa) << named.refused;
    const entry_names names = name_entries(named, "MIDI", entry_naming::entries);
    // Characters not fit for a file name become `_`, a device name gets `_` in front, and the
    // second `gday___d.hmi` meets the first in all but letter case. The last record, `..`, has no
    // name left and keeps an empty string.
    const char* const expected[] = {"GDAY___D.HMI", ".._x.hmi",       "x__.hmi",
                                    "_CON.HMI",     "gday___d~2.hmi", ""};
    ASSERT_EQ(names.names.size(), std::size(expected));
    for (size_t i = 0; i < names.names.size(); ++i) {
        EXPECT_EQ(names.names[i].song_file, expected[i]) << i;
    }

    const archive_directory numbered = read_bytes(make_bsa({{"", 42, hmi_bytes(30)},
                                                            {"", 7, hmi_bytes(30)},
                                                            {"", 42, hmi_bytes(30)},
                                                            {"", 4294967295u, hmi_bytes(30)}},
                                                           false));
    ASSERT_EQ(numbered.kind, container_kind::numbered_bsa) << numbered.refused;
    const entry_names ids = name_entries(numbered, "MIDI", entry_naming::entries);
    // Ids are padded to three digits but not cut, so the largest 32-bit id keeps its ten. The
    // second 42 gets a suffix, and the extension is `.hmi` where a bank's songs get `.hmp`.
    const char* const by_id[] = {"042.hmi", "007.hmi", "042~2.hmi", "4294967295.hmi"};
    ASSERT_EQ(ids.names.size(), std::size(by_id));
    for (size_t i = 0; i < ids.names.size(); ++i) EXPECT_EQ(ids.names[i].song_file, by_id[i]) << i;
}

}  // namespace
