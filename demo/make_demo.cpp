// quorvel_make_demo OUT: writes a small game resource archive to OUT, for trying the tool out.
// quorvel_make_demo --hog OUT: writes a small Descent HOG archive to OUT instead, whose
// directory names its songs.
// quorvel_make_demo --hmi OUT: writes a loose HMI song to OUT instead, as games kept them.
//
// The archive has a directory of named entries followed by their data: a palette, text, sprite
// and map data, a sound effect, and four playable HMP songs of both header variants, each
// followed by its branch data as games store them (one with a branch point record). The output
// is the same on every run and every machine. Prints nothing on success; on failure one line on
// standard error and exit status 1.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hmi_song_builder.h"
#include "hmp_song_builder.h"
#include "sf2_builder.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint64_t hmp_chunk_header_bytes = 12;

// --- music ------------------------------------------------------------------------------------

struct timed_note {
    uint32_t start;   // ticks from the start of the song
    uint32_t length;  // ticks
    uint8_t key;
    uint8_t velocity;
};

// Appends the notes to `track` as note-on and note-off events in time order, a note-off before
// a note-on at the same tick, with the deltas measured from the track's current end.
void add_notes(hmp_track_spec& track, uint8_t channel, const std::vector<timed_note>& notes) {
    struct edge {
        uint64_t at;
        bool on;
        uint8_t key, velocity;
    };
    std::vector<edge> edges;
    for (const timed_note& n : notes) {
        edges.push_back({n.start, true, n.key, n.velocity});
        edges.push_back({uint64_t(n.start) + n.length, false, n.key, 0x40});
    }
    std::stable_sort(edges.begin(), edges.end(), [](const edge& a, const edge& b) {
        return a.at != b.at ? a.at < b.at : (!a.on && b.on);
    });
    for (const edge& e : edges) {
        uint64_t delta = e.at > track.ticks ? e.at - track.ticks : 0;
        if (e.on) {
            note_on(track, delta, channel, e.key, e.velocity);
        } else {
            note_off(track, delta, channel, e.key, e.velocity);
        }
    }
}

// A line of (key, length in steps) pairs, one after the other from `start`; key 0 is a rest.
std::vector<timed_note> phrase(uint32_t start, uint32_t step,
                               std::initializer_list<std::pair<uint8_t, uint8_t>> line,
                               uint8_t velocity, int transpose = 0) {
    std::vector<timed_note> notes;
    uint32_t at = start;
    for (const auto& [key, steps] : line) {
        uint32_t length = steps * step;
        if (key != 0) {
            notes.push_back(
                {at, length - step / 4, static_cast<uint8_t>(key + transpose), velocity});
        }
        at += length;
    }
    return notes;
}

// Chords of three notes, one every `bar` ticks, held for the whole bar.
std::vector<timed_note> chords(uint32_t start, uint32_t bar,
                               std::initializer_list<std::array<uint8_t, 3>> list,
                               uint8_t velocity) {
    std::vector<timed_note> notes;
    uint32_t at = start;
    for (const auto& chord : list) {
        for (uint8_t key : chord) notes.push_back({at, bar - 2, key, velocity});
        at += bar;
    }
    return notes;
}

// A bar of drums on the General MIDI percussion channel: kick on 1 and 3, snare on 2 and 4,
// closed hi-hat on every eighth.
std::vector<timed_note> drum_bars(uint32_t start, uint32_t beat, int bars) {
    std::vector<timed_note> notes;
    for (int bar = 0; bar < bars; ++bar) {
        uint32_t at = start + uint32_t(bar) * 4 * beat;
        for (uint32_t b = 0; b < 4; ++b) {
            notes.push_back({at + b * beat, beat / 4, static_cast<uint8_t>(b % 2 ? 38 : 36), 100});
            notes.push_back({at + b * beat, beat / 4, 42, 70});
            notes.push_back({at + b * beat + beat / 2, beat / 4, 42, 55});
        }
    }
    return notes;
}

// Volume, pan and instrument at the start of a track, as converted songs begin.
hmp_track_spec instrument_track(uint8_t channel, uint8_t program, uint8_t volume, uint8_t pan) {
    hmp_track_spec t;
    t.track_id = channel;
    control_change(t, 0, channel, 7, volume);
    control_change(t, 0, channel, 10, pan);
    if (channel != 9) program_change(t, 0, channel, program);
    return t;
}

void finish_at(hmp_track_spec& t, uint64_t end) {
    t.end_delta = end > t.ticks ? end - t.ticks : 0;
}

// The title theme: old layout, 8 tracks, 120 beats a minute (a beat is 60 ticks at 120 ticks
// a second), flute over strings, bass and drums.
hmp_song_spec title_song() {
    const uint32_t beat = 60, bar = 4 * beat, end = 8 * bar;
    hmp_song_spec s;
    s.layout = hmp_layout::old_layout;
    s.ticks_per_quarter = 120;
    s.tracks.resize(1);
    hmp_track_spec flute = instrument_track(0, 73, 100, 64);
    add_notes(
        flute, 0,
        phrase(0, beat / 2, {{64, 2}, {67, 2}, {69, 4}, {72, 2}, {71, 2}, {67, 4}, {69, 2}, {72, 2},
                             {74, 2}, {76, 2}, {74, 4}, {72, 4}, {71, 2}, {69, 2}, {67, 2}, {64, 2},
                             {65, 4}, {67, 4}, {69, 8}, {0, 4},  {64, 2}, {62, 2}, {60, 8}},
               96));
    hmp_track_spec strings = instrument_track(1, 48, 80, 40);
    add_notes(strings, 1,
              chords(0, bar,
                     {{57, 60, 64},
                      {53, 57, 60},
                      {48, 52, 55},
                      {55, 59, 62},
                      {57, 60, 64},
                      {53, 57, 60},
                      {55, 59, 62},
                      {48, 52, 55}},
                     70));
    hmp_track_spec bass = instrument_track(2, 33, 110, 64);
    std::vector<timed_note> line;
    const uint8_t roots[] = {45, 41, 36, 43, 45, 41, 43, 36};
    for (uint32_t b = 0; b < 8; ++b) {
        for (uint32_t q = 0; q < 4; ++q) {
            line.push_back({b * bar + q * beat, beat - 10,
                            static_cast<uint8_t>(roots[b] + (q == 2 ? 7 : 0)), 100});
        }
    }
    add_notes(bass, 2, line);
    hmp_track_spec drums = instrument_track(9, 0, 90, 64);
    add_notes(drums, 9, drum_bars(bar * 4, beat, 4));
    for (hmp_track_spec* t : {&flute, &strings, &bass, &drums}) {
        finish_at(*t, end);
        s.tracks.push_back(*t);
    }
    s.tracks.resize(8);  // empty tracks, as most real songs have
    return s;
}

// The first level: new layout, 10 tracks, a global loop around the whole song (controllers 110
// and 111 on track 1), a pitch-bent lead, and a local branch point (controller 108) on track 2
// with its record in the branch data.
hmp_song_spec level_song() {
    const uint32_t beat = 54, bar = 4 * beat, end = 8 * bar;
    hmp_song_spec s;
    s.layout = hmp_layout::new_layout;
    s.ticks_per_quarter = 192;
    s.tracks.resize(1);
    hmp_track_spec lead = instrument_track(0, 81, 90, 80);
    control_change(lead, 0, 0, 110, 0);  // loop start; 0 loops for ever
    add_notes(lead, 0,
              phrase(0, beat / 2,
                     {{69, 3},
                      {72, 1},
                      {76, 4},
                      {74, 2},
                      {72, 2},
                      {71, 4},
                      {0, 4},
                      {69, 3},
                      {72, 1},
                      {77, 4},
                      {76, 2},
                      {74, 2}},
                     100));
    // A long note bent up a whole tone and back.
    note_on(lead, 0, 0, 76, 100);
    for (uint16_t step = 1; step <= 8; ++step) {
        pitch_bend(lead, step == 1 ? beat : 8, 0,
                   static_cast<uint16_t>(0x2000 + (step <= 4 ? step : 8 - step) * 0x400));
    }
    note_off(lead, 4 * beat - beat - 7 * 8, 0, 76);
    add_notes(lead, 0,
              phrase(bar * 4, beat / 2,
                     {{81, 2},
                      {79, 2},
                      {77, 2},
                      {76, 2},
                      {74, 4},
                      {72, 4},
                      {71, 2},
                      {72, 2},
                      {74, 2},
                      {76, 2},
                      {69, 8}},
                     100));
    finish_at(lead, end);
    control_change(lead, lead.end_delta, 0, 111, 0);  // loop end, at the end of the song
    lead.end_delta = 0;

    hmp_track_spec organ = instrument_track(1, 16, 70, 30);
    add_notes(organ, 1,
              chords(0, bar,
                     {{57, 60, 64},
                      {55, 59, 62},
                      {53, 57, 60},
                      {52, 56, 59},
                      {57, 60, 64},
                      {55, 59, 62},
                      {53, 57, 60},
                      {52, 56, 59}},
                     64));
    // The branch point sits after the organ part; its record gives its offset in the chunk.
    const uint64_t branch_at = hmp_chunk_header_bytes + organ.events.size();
    control_change(organ, 0, 1, 108, 1);
    organ.branch_points.push_back(
        hmp_branch_point(static_cast<uint32_t>(branch_at), 1, {0xB1, 7, 70, 0xB1, 10, 30}));
    finish_at(organ, end);

    hmp_track_spec bass = instrument_track(2, 38, 110, 64);
    std::vector<timed_note> line;
    const uint8_t roots[] = {33, 31, 29, 28, 33, 31, 29, 28};
    for (uint32_t b = 0; b < 8; ++b) {
        for (uint32_t e = 0; e < 8; ++e) {
            line.push_back({b * bar + e * beat / 2, beat / 2 - 6,
                            static_cast<uint8_t>(roots[b] + (e % 2 ? 12 : 0)), 96});
        }
    }
    add_notes(bass, 2, line);
    finish_at(bass, end);

    hmp_track_spec drums = instrument_track(9, 0, 100, 64);
    add_notes(drums, 9, drum_bars(0, beat, 8));
    finish_at(drums, end);

    for (hmp_track_spec* t : {&lead, &organ, &bass, &drums}) s.tracks.push_back(*t);
    s.tracks.resize(10);
    return s;
}

// The battle theme: new layout, 8 tracks, fast, brass stabs over a driving bass.
hmp_song_spec battle_song() {
    const uint32_t beat = 40, bar = 4 * beat, end = 8 * bar;
    hmp_song_spec s;
    s.layout = hmp_layout::new_layout;
    s.ticks_per_quarter = 480;
    s.tracks.resize(1);
    hmp_track_spec brass = instrument_track(3, 61, 105, 70);
    for (int half = 0; half < 2; ++half) {
        add_notes(brass, 3,
                  phrase(uint32_t(half) * 4 * bar, beat / 2,
                         {{62, 1},
                          {0, 1},
                          {62, 1},
                          {0, 1},
                          {65, 2},
                          {67, 2},
                          {0, 8},
                          {69, 1},
                          {0, 1},
                          {69, 1},
                          {0, 1},
                          {72, 2},
                          {70, 2},
                          {69, 4},
                          {67, 4}},
                         110, half * 2));
    }
    finish_at(brass, end);
    hmp_track_spec bass = instrument_track(4, 34, 115, 64);
    std::vector<timed_note> line;
    for (uint32_t e = 0; e < 64; ++e) {
        uint8_t key = static_cast<uint8_t>((e / 16) % 2 ? 41 : 38);
        line.push_back({e * beat / 2, beat / 2 - 4,
                        static_cast<uint8_t>(key + (e % 4 == 3 ? 12 : 0)),
                        static_cast<uint8_t>(e % 2 ? 90 : 115)});
    }
    add_notes(bass, 4, line);
    finish_at(bass, end);
    hmp_track_spec drums = instrument_track(9, 0, 110, 64);
    add_notes(drums, 9, drum_bars(0, beat, 8));
    add_notes(drums, 9, {{end - bar, beat, 49, 120}});  // crash before the end
    finish_at(drums, end);
    for (hmp_track_spec* t : {&brass, &bass, &drums}) s.tracks.push_back(*t);
    s.tracks.resize(8);
    return s;
}

// The ending: old layout, 9 tracks, slow piano and strings.
hmp_song_spec ending_song() {
    const uint32_t beat = 80, bar = 3 * beat, end = 8 * bar;
    hmp_song_spec s;
    s.layout = hmp_layout::old_layout;
    s.ticks_per_quarter = 384;
    s.tracks.resize(1);
    hmp_track_spec piano = instrument_track(5, 0, 100, 60);
    add_notes(piano, 5,
              phrase(0, beat,
                     {{72, 2},
                      {71, 1},
                      {69, 3},
                      {67, 2},
                      {65, 1},
                      {64, 3},
                      {65, 2},
                      {67, 1},
                      {69, 2},
                      {72, 1},
                      {71, 3},
                      {72, 6}},
                     85));
    control_change(piano, 0, 5, 64, 127);  // sustain over the last chord
    const uint32_t now = static_cast<uint32_t>(piano.ticks);
    add_notes(piano, 5, {{now, 2 * bar, 48, 70}, {now, 2 * bar, 55, 70}});
    control_change(piano, 0, 5, 64, 0);
    finish_at(piano, end);
    hmp_track_spec strings = instrument_track(6, 49, 75, 90);
    add_notes(strings, 6,
              chords(0, bar,
                     {{53, 57, 60},
                      {48, 52, 55},
                      {50, 53, 57},
                      {55, 59, 62},
                      {53, 57, 60},
                      {52, 55, 59},
                      {48, 52, 55},
                      {48, 52, 55}},
                     60));
    finish_at(strings, end);
    for (hmp_track_spec* t : {&piano, &strings}) s.tracks.push_back(*t);
    s.tracks.resize(9);
    return s;
}

// --- other resources --------------------------------------------------------------------------

// A fixed xorshift sequence: the same "random" data on every run.
struct noise {
    uint32_t state;
    uint8_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<uint8_t>(state >> 24);
    }
};

bytes palette() {
    bytes p;
    for (int i = 0; i < 256; ++i) {
        p.push_back(static_cast<uint8_t>((i * 63) / 255));
        p.push_back(static_cast<uint8_t>(((255 - i) * 40) / 255));
        p.push_back(static_cast<uint8_t>((i % 64)));
    }
    return p;
}

bytes text(const char* s) {
    return bytes(s, s + std::strlen(s));
}

bytes random_bytes(uint32_t seed, size_t n) {
    noise rng{seed};
    bytes b(n);
    for (uint8_t& x : b) x = rng.next();
    return b;
}

// Unsigned 8-bit samples of a falling triangle wave that fades out.
bytes sound_effect() {
    bytes b;
    uint32_t period = 20;
    for (int i = 0; i < 3000; ++i) {
        if (i % 300 == 299) ++period;
        int phase = static_cast<int>(i % period) * 2 * 100 / static_cast<int>(period);
        int wave = phase < 100 ? phase - 50 : 150 - phase;
        int amplitude = 3000 - i;
        b.push_back(static_cast<uint8_t>(128 + wave * amplitude / 3000));
    }
    return b;
}

// The tool finds a song's end by counting FF 2F from offset 50: a song whose header or events
// held FF 2F elsewhere would not be found whole.
bool ends_where_its_tracks_end(const hmp_built_song& song, size_t tracks) {
    size_t found = 0, end = 0;
    for (size_t i = 50; i + 1 < song.tracks_end && found < tracks; ++i) {
        if (song.bytes[i] == 0xFF && song.bytes[i + 1] == 0x2F) {
            ++found;
            end = i + 3;
            ++i;
        }
    }
    return found == tracks && end == song.tracks_end;
}

struct entry {
    const char* name;
    bytes data;
};

void put_u32_at(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A HOG: "DHF", then per entry its 13-byte name (zero-padded), its u32 size and its data. The
// songs are the demo's, one of them twice, as the General MIDI and the FM arrangement of a
// tune, and the song list names each song's instrument banks.
bytes demo_hog() {
    const hmp_song_spec recipes[] = {title_song(), level_song(), battle_song(), ending_song()};
    std::vector<bytes> songs;
    for (const hmp_song_spec& recipe : recipes) songs.push_back(build_hmp_song(recipe).bytes);
    const std::vector<entry> entries = {
        {"descent.sng", text("descent.hmp melodic.bnk drum.bnk\n"
                             "game01.hmp melodic.bnk drum.bnk\n"
                             "game01.hmq melodic.bnk drum.bnk\n"
                             "endlevel.hmp melodic.bnk drum.bnk\n")},
        {"descent.hmp", songs[0]},
        {"game01.hmp", songs[1]},
        {"game01.hmq", songs[2]},
        {"sprites.bbm", random_bytes(0x5EED0003, 1024)},
        {"endlevel.hmp", songs[3]},
        {"melodic.bnk", random_bytes(0x5EED0004, 512)},
        {"drum.bnk", random_bytes(0x5EED0005, 512)},
    };
    bytes archive = text("DHF");
    for (const entry& e : entries) {
        const size_t at = archive.size();
        archive.resize(at + 17);
        std::memcpy(&archive[at], e.name, std::strlen(e.name));
        put_u32_at(archive, at + 13, static_cast<uint32_t>(e.data.size()));
        archive.insert(archive.end(), e.data.begin(), e.data.end());
    }
    return archive;
}

// Writes `data` to `out_path`; on failure one line on standard error, nothing left, and false.
bool write_out(const char* out_path, const bytes& data) {
    std::FILE* out = std::fopen(out_path, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "quorvel_make_demo: %s: %s\n", out_path, std::strerror(errno));
        return false;
    }
    bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    int saved = errno;
    if (std::fclose(out) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written) {
        std::fprintf(stderr, "quorvel_make_demo: %s: %s\n", out_path, std::strerror(saved));
        std::remove(out_path);
    }
    return written;
}

// A short looping intro in the HMI format: a flute over held chords, 8 s at 120 ticks a
// second, its loop marked from the first note to the last bar's end, made from "intro.mid".
bytes intro_song() {
    hmi_song_spec recipe;
    recipe.tracks.resize(3);  // track 0 holds nothing, as in real songs
    hmi_track_spec& flute = recipe.tracks[1];
    hmi_program(flute, 0, 0, 73);
    hmi_control(flute, 0, 0, 7, 100);
    hmi_driver(flute, 0, 0x14);
    const std::pair<uint8_t, uint8_t> line[] = {{72, 2}, {74, 2}, {76, 4}, {79, 2}, {76, 2},
                                                {74, 4}, {72, 2}, {71, 2}, {72, 8}};
    uint64_t gap = 0;
    for (const auto& [key, steps] : line) {
        hmi_note(flute, gap, 0, key, 96, uint64_t{steps} * 30 - 6,
                 gap != 0);  // running status after one
        gap = uint64_t{steps} * 30;
    }
    hmi_driver(flute, gap, 0x15);
    hmi_track_spec& chords = recipe.tracks[2];
    hmi_program(chords, 0, 1, 0);
    const uint8_t bars[][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    for (size_t bar = 0; bar < 4; ++bar) {
        for (size_t i = 0; i < 3; ++i) {
            hmi_note(chords, i == 0 && bar > 0 ? 240 : 0, 1, bars[bar][i], 70, 234, i > 0);
        }
    }
    chords.end_delta = 240;
    return build_hmi_song(recipe).bytes;
}

// With --soundfont OUT: the tests' tiny sine SoundFont instead of an archive.
int make_demo(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--hmi") == 0) {
        return write_out(argv[2], intro_song()) ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--soundfont") == 0) {
        return write_out(argv[2], build_sine_soundfont()) ? 0 : 1;
    }
    const bool hog = argc == 3 && std::strcmp(argv[1], "--hog") == 0;
    if (argc != 2 && !hog) {
        std::fprintf(stderr,
                     "usage: quorvel_make_demo OUT | quorvel_make_demo --hog OUT |"
                     " quorvel_make_demo --hmi OUT | quorvel_make_demo --soundfont OUT\n");
        return 1;
    }
    const char* out_path = argv[argc - 1];
    if (hog) return write_out(out_path, demo_hog()) ? 0 : 1;

    std::vector<entry> entries;
    entries.push_back({"TITLE.PAL", palette()});
    entries.push_back({"STRINGS.TXT", text("NEW GAME\nLOAD GAME\nOPTIONS\nQUIT\n"
                                           "Press any key to continue.\n")});
    const hmp_song_spec songs[] = {title_song(), level_song(), battle_song(), ending_song()};
    const char* song_names[] = {"TITLE.HMP", "LEVEL1.HMP", "BATTLE.HMP", "ENDING.HMP"};
    const char* between[][2] = {{"SPRITES.BIN", nullptr},
                                {"JUMP.SFX", nullptr},
                                {"LEVEL1.MAP", nullptr},
                                {"CREDITS.TXT", nullptr}};
    for (size_t i = 0; i < 4; ++i) {
        hmp_built_song song = build_hmp_song(songs[i]);
        if (!ends_where_its_tracks_end(song, songs[i].tracks.size())) {
            std::fprintf(stderr, "quorvel_make_demo: %s holds FF 2F inside its tracks\n",
                         song_names[i]);
            return 1;
        }
        entries.push_back({song_names[i], song.bytes});
        const char* other = between[i][0];
        if (i == 0) entries.push_back({other, random_bytes(0x5EED0001, 2048)});
        if (i == 1) entries.push_back({other, sound_effect()});
        if (i == 2) entries.push_back({other, random_bytes(0x5EED0002, 1536)});
        if (i == 3) {
            entries.push_back({other, text("Music and sound: the demo band\n"
                                           "Thanks for trying Quorvel.\n")});
        }
    }

    // Directory: "RSRC", u32 entry count, then per entry a 12-byte name (zero-padded), u32
    // offset and u32 size; the data follows in directory order.
    bytes archive = text("RSRC");
    archive.resize(8 + entries.size() * 20);
    put_u32_at(archive, 4, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t at = 8 + i * 20;
        std::memcpy(&archive[at], entries[i].name, std::strlen(entries[i].name));
        put_u32_at(archive, at + 12, static_cast<uint32_t>(archive.size()));
        put_u32_at(archive, at + 16, static_cast<uint32_t>(entries[i].data.size()));
        archive.insert(archive.end(), entries[i].data.begin(), entries[i].data.end());
    }

    return write_out(out_path, archive) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The song builder throws on a recipe it cannot build.
    try {
        return make_demo(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvel_make_demo: %s\n", error.what());
        return 1;
    }
}
