// The converted Standard MIDI File must sound exactly like the HMP song it came from. WildMIDI
// plays both formats, so it is the oracle: each song is rendered from its .hmp and from the .mid
// that the converter made of it, and the two WAV files must be the same, sample for sample.
//
// What WildMIDI 0.4.3 does with an HMP, found by rendering small songs both ways:
// - it times an HMP as division 60 with the integer tempo 60,000,000 / R (truncated), and takes
//   no timing from tempo metas inside it; for tick rates that divide 60,000,000 (60, 100, 120,
//   240, 1000, ...) this is exactly 1/R s a tick, for others (70, 140) it is not: see
//   TickRatesRenderAsTheHmpDoes below;
// - controllers 110 and 111 and the other HMI controllers change nothing it renders, whatever
//   their value, and it renders Marker metas "loopStart" / "loopEnd" in a Standard MIDI File
//   without looping;
// - it refuses running status and FE driver events in an HMP (it skips the whole song:
// "unrecognized
//   meta type event", whatever the FE's length or first byte: FE 00, FE 03, FE 10, FE 15 alike),
//   so those are checked against a twin song written without them;
// - it reads meta and sysex lengths in an HMP as variable-length quantities, ends a track at
//   its first FF 2F, and ignores chunk numbers;
// - it reads deltas and meta and sysex lengths of any number of bytes, a delta's value in 32 bits
//   (0A 00 00 00 10 80, 2^32 + 10, renders as 10), refuses a status of F1 to FD as it does FE,
//   and refuses a tick rate of 0 ("bad bpm");
// - it ignores, with no change to what it renders, tempo metas, metas of any type of 0x80 or more
//   (FF 85, FF FF, of any length), and sysex and escape events holding bytes of 0x80 or more.
//
// Data bytes of 0x80 or more inside a channel event: WildMIDI neither takes them as the start of
// a new event nor masks them all. It always reads the data bytes by count from the status, and
// then, byte by byte:
// - a key number (8x, 9x, Ax) and a bend's low byte: masked to 7 bits (90 BC 64 renders as
//   90 3C 64), so the conversion masks them and the renderings are the same;
// - a controller number of 0x80 or more: the event changes nothing (B0 87 20 renders as no
//   event), so the conversion drops it;
// - a bend's high byte: taken unmasked, (high << 7) | low, a bend beyond the bend range (E0 00 A1
//   renders exactly as a bend of 6208 above the centre with a 4-semitone range): no file can say
//   that event for event, so the conversion writes the highest bend, and is compared with a twin
//   HMP holding E0 7F 7F;
// - a velocity, controller value or pressure: taken unmasked, a level above any a file can hold
//   (velocity 0x90 renders as neither 0x7F nor 0x10; 0x80 happens to render as 0x7F), so the
//   conversion writes the highest, 0x7F, and is compared with a twin holding 0x7F;
// - a program number: no such instrument, the channel is silent: the conversion drops the
//   program change, and is compared with a twin without it.
// A note-off's velocity changes nothing it renders, so 0x7F there renders as the song does.
//
// What WildMIDI 0.4.3 does with an HMI, found the same way (HmiSongsSoundAsTheirMidiFiles):
// - it takes an HMI only with its track table at 0x172 ("Not an hmi file" elsewhere), follows
//   each chunk's events offset at +0x57, and reads FE 10 (9 bytes plus its byte 4), FE 12,
//   FE 13, FE 14 (4 bytes) and FE 15 (8 bytes), rendering none of them, and keeps running
//   status across them (not across a meta: "File corrupt"); the sound driver reads FE 13 as 12
//   bytes, so the songs compared hold FE 13 only where both readings agree (none);
// - a note ends after its duration, where the driver ends it a tick later: WildMIDI plays each
//   song here with every note a tick longer than the song converted, which it then sounds as;
// - a key struck again on its channel while it sounds ends where the new strike's duration
//   says (the first strike's end is dropped), where the driver keeps both ends: such songs are
//   held against the model of the driver in hmi_driver_test.cpp instead;
// - a note lasting past its track's end-of-track event ends there, as the converter ends it;
// - it reads only the low byte of the tick rate at 0xD4 (1200 plays as 176 ticks a second), so
//   the songs compared have rates below 256, as real songs (120) do;
// - a note of duration 0 it ends on key 0, so the note hangs: played a tick longer, it ends as
//   the driver ends it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "formats/hmi/hmi_convert.h"
#include "formats/hmp/midi_convert.h"
#include "hmi_song_builder.h"
#include "hmp_song_builder.h"
#include "strict_smf.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const char* const wildmidi_config = "/etc/wildmidi/wildmidi.cfg";

#ifdef _WIN32
#define SKIP_WITHOUT_WILDMIDI() \
    GTEST_SKIP() << "the oracle runs on POSIX only: it drives WildMIDI through the shell"
#else
bool wildmidi_installed() {
    return std::system("command -v wildmidi >/dev/null 2>&1") == 0 && fs::exists(wildmidi_config);
}

#define SKIP_WITHOUT_WILDMIDI()                                                           \
    if (!wildmidi_installed())                                                            \
    GTEST_SKIP() << "wildmidi is not installed (apt-get install wildmidi freepats); the " \
                    "converted files were not played"
#endif

// A scratch folder for one test, removed afterwards; the working directory is left alone.
struct oracle_dir {
    fs::path path;
    oracle_dir() {
#ifdef _WIN32
        // No mkdtemp: a random name, until one is free.
        std::mt19937_64 random{std::random_device{}()};
        do {
            path = fs::temp_directory_path() /
                   ("quorvel-oracle-" + std::to_string(random() % 1000000000));
        } while (!fs::create_directory(path));
#else
        char name[] = "/tmp/quorvel-oracle-XXXXXX";
        path = ::mkdtemp(name);
#endif
    }
    ~oracle_dir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

void write_bytes(const fs::path& file, const bytes& data) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

bytes read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct rendering {
    bool ok = false;
    std::string log;
    bytes wav;
};

// Renders `file` to a WAV beside it. The configuration, the sample rate and the volume are
// given so that nothing on the machine changes the result; reverb stays off.
rendering render(const fs::path& file) {
    const fs::path wav = file.string() + ".wav", log = file.string() + ".log";
    const std::string command = std::string("wildmidi -c ") + wildmidi_config +
                                " -r 44100 -m 100 -o '" + wav.string() + "' '" + file.string() +
                                "' </dev/null >'" + log.string() + "' 2>&1";
    rendering r;
    const int status = std::system(command.c_str());
    const bytes text = read_bytes(log);
    r.log.assign(text.begin(), text.end());
    r.wav = read_bytes(wav);
    // WildMIDI exits 0 even when it skips a file it cannot read; its log says so.
    r.ok = status == 0 && r.log.find("Error") == std::string::npos && r.wav.size() > 44;
    return r;
}

bytes convert(const bytes& song) {
    const midi_conversion c = convert_hmp_to_midi(song.data(), song.size());
    EXPECT_FALSE(c.smf.empty()) << c.why;
    return c.smf;
}

// Renders `played` (an HMP) and `midi`, and expects the same WAV file. The whole files are
// compared: the 44-byte header holds only the format, which the options fix, and the sizes.
void expect_same_sound(const fs::path& dir, const std::string& name, const bytes& played,
                       const bytes& midi, const char* extension = ".hmp") {
    const fs::path hmp_file = dir / (name + extension), mid_file = dir / (name + ".mid");
    write_bytes(hmp_file, played);
    write_bytes(mid_file, midi);
    const rendering a = render(hmp_file), b = render(mid_file);
    ASSERT_TRUE(a.ok) << name << ".hmp was not rendered: " << a.log;
    ASSERT_TRUE(b.ok) << name << ".mid was not rendered: " << b.log;
    ASSERT_GT(a.wav.size(), 44u + 44100u) << name << ": less than a quarter second of sound";
    EXPECT_EQ(a.wav.size(), b.wav.size()) << name << ": the renderings differ in length";
    if (a.wav != b.wav) {
        size_t i = 44;
        while (i < a.wav.size() && i < b.wav.size() && a.wav[i] == b.wav[i]) ++i;
        ADD_FAILURE() << name << ": the renderings differ from sample frame " << (i - 44) / 4;
    }
}

// --- seeded songs -------------------------------------------------------------------------------

struct timed_event {
    uint64_t at;
    bytes data;  // status and data, or a whole meta/sysex event
};

struct seeded {
    uint32_t state;
    uint32_t next(uint32_t below) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

struct song_plan {
    hmp_layout layout = hmp_layout::old_layout;
    uint32_t tick_rate = 120;
    std::vector<std::vector<timed_event>> tracks;  // track 0 included
};

// A multi-track song of notes, program changes, pitch bends, controllers, HMI controllers with
// values of every range, the loop controllers, text metas and tempo metas, with short gaps,
// two-byte gaps and, if `long_gap`, one gap of a three-byte delta.
song_plan plan_song(uint32_t seed, hmp_layout layout, uint32_t tick_rate, size_t tracks,
                    uint64_t span, bool long_gap) {
    static const uint8_t hmi_controllers[] = {103, 104, 106, 107, 108, 109,
                                              113, 114, 116, 117, 119};
    seeded rng{seed};
    song_plan plan;
    plan.layout = layout;
    plan.tick_rate = tick_rate;
    plan.tracks.resize(tracks);
    for (size_t t = 1; t < tracks; ++t) {
        std::vector<timed_event>& out = plan.tracks[t];
        const uint8_t channel = t == 3 ? 9 : static_cast<uint8_t>((t - 1) % 9);
        const uint8_t b0 = static_cast<uint8_t>(0xB0 | channel);
        out.push_back({0, {static_cast<uint8_t>(0xC0 | channel), uint8_t(rng.next(100))}});
        out.push_back({0, {b0, 7, uint8_t(70 + rng.next(50))}});
        out.push_back({0, {b0, 10, uint8_t(rng.next(128))}});
        if (t == 1) {
            out.push_back({0, {b0, 110, 0xFF}});  // loop start, for ever
            out.push_back({0, {0xFF, 0x01, 5, 't', 'h', 'e', 'm', 'e'}});
        }
        uint64_t at = 0;
        bool long_gap_done = !long_gap || t != 2;
        while (at < span) {
            uint32_t kind = rng.next(100);
            if (!long_gap_done && at > span / 3) {
                at += 16384 + rng.next(4000);
                long_gap_done = true;
            } else if (kind < 6) {
                at += 130 + rng.next(300);  // two-byte delta
            } else {
                at += rng.next(4) == 0 ? 0 : rng.next(40);
            }
            const uint8_t key =
                static_cast<uint8_t>(channel == 9 ? 35 + rng.next(20) : 36 + rng.next(48));
            if (kind < 60) {
                const uint64_t length = 5 + rng.next(80);
                out.push_back(
                    {at, {static_cast<uint8_t>(0x90 | channel), key, uint8_t(1 + rng.next(127))}});
                // A note-off as note-on with velocity 0 half the time.
                if (rng.next(2)) {
                    out.push_back({at + length, {static_cast<uint8_t>(0x90 | channel), key, 0}});
                } else {
                    out.push_back(
                        {at + length,
                         {static_cast<uint8_t>(0x80 | channel), key, uint8_t(rng.next(128))}});
                }
            } else if (kind < 66 && channel != 9) {
                out.push_back({at, {static_cast<uint8_t>(0xC0 | channel), uint8_t(rng.next(128))}});
            } else if (kind < 76) {
                for (int step = 0; step < 4; ++step) {
                    out.push_back({at + uint64_t(step) * 3,
                                   {static_cast<uint8_t>(0xE0 | channel), uint8_t(rng.next(128)),
                                    uint8_t(rng.next(128))}});
                }
                out.push_back({at + 12, {static_cast<uint8_t>(0xE0 | channel), 0x00, 0x40}});
            } else if (kind < 84) {
                static const uint8_t controls[] = {1, 7, 11, 64, 10};
                out.push_back({at, {b0, controls[rng.next(5)], uint8_t(rng.next(128))}});
            } else if (kind < 94) {
                out.push_back({at, {b0, hmi_controllers[rng.next(11)], uint8_t(rng.next(256))}});
            } else if (kind < 97) {
                out.push_back({at, {b0, uint8_t(rng.next(2) ? 110 : 111), uint8_t(rng.next(256))}});
            } else {
                // A tempo of 0.3 s a quarter: WildMIDI must not take it, nor the converter copy it.
                out.push_back({at, {0xFF, 0x51, 3, 0x04, 0x93, 0xE0}});
            }
        }
        out.push_back({at, {b0, 123, 0}});                 // all notes off, as songs end
        if (t == 1) out.push_back({at, {b0, 111, 0x80}});  // loop end
        std::stable_sort(out.begin(), out.end(),
                         [](const timed_event& a, const timed_event& b) { return a.at < b.at; });
    }
    return plan;
}

struct encoding {
    bool running_status = false;  // leave out a status equal to the previous one
    bool driver_events = false;   // put an FE event in the gap before every fifth event
};

// The plan as an HMP song, with its branch data.
bytes encode(const song_plan& plan, encoding how) {
    hmp_song_spec recipe;
    recipe.layout = plan.layout;
    recipe.tick_rate = plan.tick_rate;
    recipe.tracks.resize(plan.tracks.size());
    for (size_t t = 0; t < plan.tracks.size(); ++t) {
        hmp_track_spec& track = recipe.tracks[t];
        uint8_t previous = 0;
        size_t count = 0;
        for (const timed_event& e : plan.tracks[t]) {
            uint64_t delta = e.at - track.ticks;
            if (how.driver_events && ++count % 5 == 0) {
                const uint64_t first = delta / 2;
                std::vector<uint8_t> d = hmp_delta(first);
                track.events.insert(track.events.end(), d.begin(), d.end());
                track.events.insert(track.events.end(), {0xFE, 0x03, 0x10, 0xFF, 0x2E});
                track.ticks += first;
                delta -= first;
                previous = 0;  // a system event ends running status
            }
            std::vector<uint8_t> d = hmp_delta(delta);
            track.events.insert(track.events.end(), d.begin(), d.end());
            track.ticks += delta;
            auto from = e.data.begin();
            if (how.running_status && e.data[0] < 0xF0 && e.data[0] == previous) ++from;
            track.events.insert(track.events.end(), from, e.data.end());
            previous = e.data[0] < 0xF0 ? e.data[0] : 0;
        }
        track.end_delta = 30;
    }
    return build_hmp_song(recipe).bytes;
}

TEST(WildmidiOracle, SeededSongsSoundTheSame) {
    SKIP_WITHOUT_WILDMIDI();
    oracle_dir dir;
    struct {
        const char* name;
        uint32_t seed;
        hmp_layout layout;
        uint32_t tick_rate;
        size_t tracks;
        uint64_t span;
        bool long_gap;
    } cases[] = {
        {"old-120", 1, hmp_layout::old_layout, 120, 8, 1200, false},
        {"new-120", 2, hmp_layout::new_layout, 120, 12, 1000, false},
        {"old-60", 3, hmp_layout::old_layout, 60, 9, 500, false},
        // 1000 ticks a second: a three-byte delta of over 16384 ticks lasts some 17 s.
        {"new-1000-long-delta", 4, hmp_layout::new_layout, 1000, 6, 8000, true},
        {"old-32-tracks", 5, hmp_layout::old_layout, 120, 32, 400, false},
    };
    for (const auto& c : cases) {
        const bytes song =
            encode(plan_song(c.seed, c.layout, c.tick_rate, c.tracks, c.span, c.long_gap), {});
        expect_same_sound(dir.path, c.name, song, convert(song));
    }
}

TEST(WildmidiOracle, RunningStatusAndDriverEventsLoseNoTime) {
    SKIP_WITHOUT_WILDMIDI();
    oracle_dir dir;
    const song_plan plan = plan_song(6, hmp_layout::new_layout, 120, 8, 1000, false);
    const bytes plain = encode(plan, {});
    for (encoding how : {encoding{true, false}, encoding{false, true}, encoding{true, true}}) {
        const bytes song = encode(plan, how);
        ASSERT_NE(song, plain);
        const std::string name = std::string("twin") + (how.running_status ? "-running" : "") +
                                 (how.driver_events ? "-driver" : "");
        // WildMIDI plays only the plain form; the converted forms must sound like it.
        expect_same_sound(dir.path, name, plain, convert(song));
    }
}

// WildMIDI times an HMP at division 60 and the integer tempo 60,000,000 / R, truncated, while
// the converted file keeps exactly 1/R s a tick. Where R divides 60,000,000 (60, 100, 120, 240)
// the two are the same and the renderings must be the same sample for sample. Where it does not
// (70, 140) WildMIDI's HMP runs short: at 70, 857142 us a quarter of 60 ticks is 14285.70 us a
// tick for 14285.71, one part in 1.2 million, about 2 samples a minute; at 140, 428571 us gives
// one part in 2.3 million. No file with exact timing can match that, so two checks hold it
// instead: the converted events and deltas, given WildMIDI's own timing (the division and tempo
// patched in), render exactly as the HMP does; and with the exact timing the rendering's length
// differs from the HMP's by no more than that drift and 2 frames.
TEST(WildmidiOracle, TickRatesRenderAsTheHmpDoes) {
    SKIP_WITHOUT_WILDMIDI();
    oracle_dir dir;
    for (uint32_t rate : {60u, 70u, 100u, 120u, 140u, 240u}) {
        const std::string name = "rate-" + std::to_string(rate);
        const bytes song = encode(
            plan_song(7 + rate, hmp_layout::old_layout, rate, 8, uint64_t{12} * rate, false), {});
        const bytes midi = convert(song);
        ASSERT_GE(midi.size(), 30u);
        ASSERT_EQ(midi[12] << 8 | midi[13], int(rate));  // division
        ASSERT_EQ(bytes(midi.begin() + 23, midi.begin() + 29),
                  (bytes{0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}));
        const uint32_t tempo = 60000000 / rate;
        if (tempo * rate == 60000000) {
            expect_same_sound(dir.path, name, song, midi);
            continue;
        }
        bytes wildmidi_timing = midi;
        wildmidi_timing[12] = 0;
        wildmidi_timing[13] = 60;
        wildmidi_timing[26] = static_cast<uint8_t>(tempo >> 16);
        wildmidi_timing[27] = static_cast<uint8_t>(tempo >> 8);
        wildmidi_timing[28] = static_cast<uint8_t>(tempo);
        expect_same_sound(dir.path, name, song, wildmidi_timing);

        write_bytes(dir.path / (name + "-exact.mid"), midi);
        const rendering exact = render(dir.path / (name + "-exact.mid"));
        const rendering played = render(dir.path / (name + ".hmp"));
        ASSERT_TRUE(exact.ok && played.ok) << exact.log << played.log;
        const double frames = double(played.wav.size() - 44) / 4;
        const double drift = frames * (1.0 - tempo / 60.0 * rate / 1e6);
        EXPECT_LE(std::abs(double(exact.wav.size()) - double(played.wav.size())) / 4, drift + 2)
            << name << ": exact " << exact.wav.size() << " bytes, played " << played.wav.size();
    }
}

// A tick rate whose exact timing no division can hold (32771 reduces to itself, above 32767)
// is converted with WildMIDI's own timing of the HMP, so the renderings are the same.
TEST(WildmidiOracle, ATickRateWithNoExactTimingRendersAsWildmidiTimesIt) {
    SKIP_WITHOUT_WILDMIDI();
    oracle_dir dir;
    const bytes song = encode(plan_song(9, hmp_layout::new_layout, 32771, 4, 40000, false), {});
    const midi_conversion c = convert_hmp_to_midi(song.data(), song.size());
    ASSERT_FALSE(c.smf.empty()) << c.why;
    EXPECT_NE(c.note.find("division 60 and 1830 us"), std::string::npos) << c.note;
    expect_same_sound(dir.path, "rate-32771", song, c.smf);
}

// --- songs holding bytes no MIDI file may hold ------------------------------------------------

// A second of music on channel 0 with `unusual` (its delta included) between its notes, while
// both notes sound.
bytes phrase(std::initializer_list<uint8_t> unusual) {
    hmp_song_spec recipe;
    recipe.tracks.resize(2);
    hmp_track_spec& t = recipe.tracks[1];
    program_change(t, 0, 0, 0);
    note_on(t, 0, 0, 60, 100);
    add_raw(t, unusual);
    note_on(t, 30, 0, 64, 100);
    note_off(t, 60, 0, 60);
    note_off(t, 0, 0, 64);
    t.end_delta = 60;
    return build_hmp_song(recipe).bytes;
}

struct unusual_song {
    const char* name;
    bytes song;
    bytes twin;  // empty: the song itself renders as its .mid must; else the twin WildMIDI plays
    bool noted = true;  // the conversion says what it changed
};

// What WildMIDI 0.4.3 does with each, rendered against its twin, is in this file's header.
std::vector<unusual_song> unusual_songs() {
    return {
        {"bend-high-byte", phrase({0x80, 0xE0, 0x00, 0xA1}), phrase({0x80, 0xE0, 0x7F, 0x7F})},
        {"bend-low-byte", phrase({0x80, 0xE0, 0xA1, 0x30}), {}},
        {"note-key-high", phrase({0x80, 0x90, 0xBE, 0x50}), {}},
        {"note-velocity-high", phrase({0x80, 0x90, 0x3E, 0x90}), phrase({0x80, 0x90, 0x3E, 0x7F})},
        {"note-off-velocity-high", phrase({0x80, 0x80, 0x3C, 0xC0}), {}},
        {"controller-value-high", phrase({0x80, 0xB0, 0x07, 0xA0}),
         phrase({0x80, 0xB0, 0x07, 0x7F})},
        {"controller-number-high", phrase({0x80, 0xB0, 0x87, 0x20}), {}},
        {"program-high", phrase({0x80, 0xC0, 0x93}), phrase({})},
        {"driver-event", phrase({0x80, 0xFE, 0x03, 0x10, 0xFF, 0x2E}), phrase({})},
        {"tempo-meta", phrase({0x80, 0xFF, 0x51, 0x03, 0x04, 0x93, 0xE0}), {}},
        {"meta-type-0x85", phrase({0x80, 0xFF, 0x85, 0x02, 0x41, 0x42}), {}},
        {"meta-type-0xff", phrase({0x80, 0xFF, 0xFF, 0x00}), {}},
        {"sysex-high-bytes", phrase({0x80, 0xF0, 0x04, 0x7E, 0x90, 0xA0, 0xF7}), {}},
        {"escape-high-bytes", phrase({0x80, 0xF7, 0x02, 0x90, 0x01}), {}},
        {"delta-of-7-bytes",
         phrase({0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xB0, 0x07, 0x50}),
         {},
         false},
        {"delta-past-32-bits", phrase({0x0A, 0x00, 0x00, 0x00, 0x10, 0x80, 0xB0, 0x07, 0x50}), {}},
        {"meta-length-of-5-bytes",
         phrase({0x80, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x02, 'h', 'i'}),
         {},
         false},
    };
}

TEST(WildmidiOracle, UnusualBytesConvertAndRenderAsWildmidiPlaysThem) {
    SKIP_WITHOUT_WILDMIDI();
    oracle_dir dir;
    for (const unusual_song& u : unusual_songs()) {
        const midi_conversion c = convert_hmp_to_midi(u.song.data(), u.song.size());
        ASSERT_FALSE(c.smf.empty()) << u.name << ": " << c.why;
        EXPECT_EQ(c.note.empty(), !u.noted) << u.name << ": " << c.note;
        smf_file f;
        std::string why;
        EXPECT_TRUE(parse_smf(c.smf, f, why)) << u.name << ": " << why;
        if (u.twin.empty()) {
            expect_same_sound(dir.path, u.name, u.song, c.smf);
            continue;
        }
        // A twin only where WildMIDI refuses the song or plays what no file can hold.
        const fs::path original = dir.path / (std::string(u.name) + "-original.hmp");
        write_bytes(original, u.song);
        write_bytes(dir.path / "twin.hmp", u.twin);
        const rendering played = render(original), twin = render(dir.path / "twin.hmp");
        EXPECT_TRUE(!played.ok || played.wav != twin.wav) << u.name << ": no twin needed";
        expect_same_sound(dir.path, u.name, u.twin, c.smf);
    }
}

// WildMIDI takes a bend's high byte unmasked, (high << 7) | low: E0 00 A1 is 0x5080, 12416 above
// the centre, half as far again as the highest bend. It plays exactly as a bend of 6208 above the
// centre with the bend range doubled to 4 semitones by RPN 0, which no file converted event for
// event can say.
TEST(WildmidiOracle, WildmidiPlaysABendHighByteBeyondTheRange) {
    SKIP_WITHOUT_WILDMIDI();
    oracle_dir dir;
    bytes wide = phrase({0x80, 0xB0, 0x65, 0x00, 0x80, 0xB0, 0x64, 0x00, 0x80, 0xB0,
                         0x06, 0x04, 0x80, 0xB0, 0x26, 0x00, 0x80, 0xE0, 0x40, 0x70});
    write_bytes(dir.path / "high.hmp", phrase({0x80, 0xE0, 0x00, 0xA1}));
    write_bytes(dir.path / "wide.hmp", wide);
    const rendering high = render(dir.path / "high.hmp"),
                    wide_range = render(dir.path / "wide.hmp");
    ASSERT_TRUE(high.ok && wide_range.ok) << high.log << wide_range.log;
    EXPECT_TRUE(high.wav == wide_range.wav);
}

// mido reads every converted file with clip off, so that a data byte of 0x80 or more in a
// channel or sysex event makes it fail (it takes meta types of 0x80 or more; the strict reader
// does not).
TEST(WildmidiOracle, MidoReadsEveryConvertedFile) {
    std::string python;
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        if (std::system((std::string(candidate) + " -c 'import mido' >/dev/null 2>&1").c_str()) ==
            0) {
            python = candidate;
            break;
        }
    }
    if (python.empty()) {
        GTEST_SKIP() << "mido is not installed (apt-get install python3-mido); the converted "
                        "files were checked by the strict reader alone";
    }
    oracle_dir dir;
    std::vector<std::pair<std::string, bytes>> songs;
    for (const unusual_song& u : unusual_songs()) songs.emplace_back(u.name, u.song);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const song_plan plan = plan_song(seed, hmp_layout::new_layout, 120, 8, 800, seed == 4);
        songs.emplace_back("seeded-" + std::to_string(seed), encode(plan, {true, true}));
    }
    std::string files;
    for (const auto& [name, song] : songs) {
        write_bytes(dir.path / (name + ".mid"), convert(song));
        files += " '" + (dir.path / (name + ".mid")).string() + "'";
    }
    const std::string log = (dir.path / "mido.log").string();
    const std::string command = python +
                                " -c 'import mido, sys\nfor f in sys.argv[1:]: "
                                "mido.MidiFile(f, clip=False)'" +
                                files + " >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    const bytes text = read_bytes(log);
    EXPECT_EQ(status, 0) << std::string(text.begin(), text.end());
}

}  // namespace

namespace {

// Small HMI songs, one for each rule of the conversion that WildMIDI can check, with every
// note `lengthen` ticks longer.
std::vector<std::pair<std::string, hmi_song_spec>> oracle_hmi_songs(uint64_t lengthen) {
    std::vector<std::pair<std::string, hmi_song_spec>> songs;
    const auto note = [lengthen](hmi_track_spec& t, uint64_t delta, uint8_t channel, uint8_t key,
                                 uint8_t velocity, uint64_t duration, bool running = false) {
        hmi_note(t, delta, channel, key, velocity, duration + lengthen, running);
    };
    const auto song = [](uint16_t tick_rate = 120) {
        hmi_song_spec recipe;
        recipe.tick_rate = tick_rate;
        recipe.tracks.resize(2);
        hmi_program(recipe.tracks[1], 0, 0, 0);
        recipe.tracks[1].end_delta = 240;
        return recipe;
    };
    hmi_song_spec r = song();
    note(r.tracks[1], 0, 0, 60, 100, 120);
    note(r.tracks[1], 120, 0, 64, 100, 120);
    songs.emplace_back("plain", r);
    r = song();
    note(r.tracks[1], 0, 0, 60, 100, 0);  // sounds for one tick
    note(r.tracks[1], 60, 0, 64, 100, 0);
    songs.emplace_back("duration-0", r);
    r = song();
    hmi_driver(r.tracks[1], 0, 0x14);
    note(r.tracks[1], 0, 0, 60, 100, 120);
    hmi_driver(r.tracks[1], 10, 0x12);
    hmi_driver(r.tracks[1], 10, 0x10, {1, 2, 3});
    note(r.tracks[1], 10, 0, 64, 100, 120);
    hmi_driver(r.tracks[1], 50, 0x12);
    note(r.tracks[1], 10, 0, 67, 100, 120, true);  // running status across FE 12
    hmi_driver(r.tracks[1], 120, 0x15);
    songs.emplace_back("driver-events", r);
    r = song();
    hmi_event(r.tracks[1], 0, {0xFF, 0x03, 0x02, 'a', 'b'});
    hmi_event(r.tracks[1], 0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    note(r.tracks[1], 10, 0, 60, 100, 120);
    hmi_control(r.tracks[1], 10, 0, 7, 50);
    hmi_event(r.tracks[1], 10, {0xE0, 0x00, 0x50});
    hmi_event(r.tracks[1], 10, {0xA0, 60, 30});
    hmi_event(r.tracks[1], 10, {0xD0, 40});
    songs.emplace_back("metas-sysex-channel-kinds", r);
    r = song();
    note(r.tracks[1], 0, 0, 60, 100, 480);  // past its track's end
    r.tracks[1].end_delta = 60;
    r.tracks.emplace_back();
    hmi_program(r.tracks[2], 0, 1, 0);
    note(r.tracks[2], 0, 1, 67, 100, 600);
    r.tracks[2].end_delta = 700;
    songs.emplace_back("past-the-end", r);
    // 250 ticks a second: a three-byte delta of 16500 ticks lasts 66 s.
    r = song(250);
    note(r.tracks[1], 200, 0, 60, 100, 250);
    note(r.tracks[1], 16500, 0, 62, 100, 250);
    r.tracks[1].end_delta = 500;
    songs.emplace_back("long-delta-250", r);
    r = song(60);
    note(r.tracks[1], 0, 0, 60, 100, 60);
    songs.emplace_back("rate-60", r);
    return songs;
}

}  // namespace

TEST(WildmidiOracle, HmiSongsSoundAsTheirMidiFiles) {
    SKIP_WITHOUT_WILDMIDI();
    oracle_dir dir;
    const auto played = oracle_hmi_songs(1);
    const auto converted = oracle_hmi_songs(0);
    for (size_t i = 0; i < converted.size(); ++i) {
        const auto& [name, recipe] = converted[i];
        const bytes song = build_hmi_song(recipe).bytes;
        const midi_conversion c = convert_hmi_to_midi(song.data(), song.size());
        ASSERT_FALSE(c.smf.empty()) << name << ": " << c.why;
        smf_file f;
        std::string why;
        EXPECT_TRUE(parse_smf(c.smf, f, why)) << name << ": " << why;
        expect_same_sound(dir.path, name, build_hmi_song(played[i].second).bytes, c.smf, ".hmi");
    }
}
