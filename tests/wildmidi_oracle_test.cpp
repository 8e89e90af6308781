// The converted Standard MIDI File must sound exactly like the HMP song it came from. WildMIDI
// plays both formats, so it is the oracle: each song is rendered from its .hmp and from the .mid
// that the converter made of it, and the two WAV files must be the same, sample for sample.
//
// What WildMIDI 0.4.3 does with an HMP, found by rendering small songs both ways:
// - it times an HMP as division 60 with the integer tempo 60,000,000 / R (truncated), and takes
//   no timing from tempo metas inside it; for tick rates that divide 60,000,000 (120, 60, 1000,
//   ...) this is exactly 1/R s a tick, for others (70) it is not: see TickRate70 below;
// - controllers 110 and 111 and the other HMI controllers change nothing it renders, whatever
//   their value, and it renders Marker metas "loopStart" / "loopEnd" in a Standard MIDI File
//   without looping;
// - it refuses running status and FE driver events in an HMP (it stops the song: "unrecognized
//   meta type event"), so those are checked against a twin song written without them;
// - it reads meta and sysex lengths in an HMP as variable-length quantities, ends a track at
//   its first FF 2F, and ignores chunk numbers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hmp_song_builder.h"
#include "midi_convert.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const char* const wildmidi_config = "/etc/wildmidi/wildmidi.cfg";

bool wildmidi_installed() {
    return std::system("command -v wildmidi >/dev/null 2>&1") == 0 && fs::exists(wildmidi_config);
}

#define SKIP_WITHOUT_WILDMIDI()                                                           \
    if (!wildmidi_installed())                                                            \
    GTEST_SKIP() << "wildmidi is not installed (apt-get install wildmidi freepats); the " \
                    "converted files were not played"

// A scratch folder for one test, removed afterwards; the working directory is left alone.
struct oracle_dir {
    fs::path path;
    oracle_dir() {
        char name[] = "/tmp/quorvel-oracle-XXXXXX";
        path = ::mkdtemp(name);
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
                       const bytes& midi) {
    const fs::path hmp_file = dir / (name + ".hmp"), mid_file = dir / (name + ".mid");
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

// WildMIDI times an HMP of tick rate 70 at 60,000,000 / 70 = 857142 us a quarter note of 60
// ticks, 14285.70 us a tick, where 1/70 s is 14285.71 us; the converted file keeps the exact
// 1/70 s. So the renderings cannot be the same sample for sample: the HMP's runs short by one
// part in 1.2 million, about 2 samples a minute. Two checks pin it down instead: the converted
// events and deltas, given WildMIDI's own timing (division 60, tempo 857142), render exactly as
// the HMP does; and with the exact timing the length differs by no more than that drift.
TEST(WildmidiOracle, TickRate70MatchesUpToWildmidisTempoRounding) {
    SKIP_WITHOUT_WILDMIDI();
    oracle_dir dir;
    const bytes song = encode(plan_song(7, hmp_layout::old_layout, 70, 8, 2000, false), {});
    const bytes midi = convert(song);
    ASSERT_GE(midi.size(), 30u);
    ASSERT_EQ(midi[12], 0);
    ASSERT_EQ(midi[13], 70);  // division
    bytes wildmidi_timing = midi;
    wildmidi_timing[13] = 60;
    const uint32_t tempo = 60000000 / 70;
    ASSERT_EQ(bytes(midi.begin() + 23, midi.begin() + 29),
              (bytes{0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}));
    wildmidi_timing[26] = static_cast<uint8_t>(tempo >> 16);
    wildmidi_timing[27] = static_cast<uint8_t>(tempo >> 8);
    wildmidi_timing[28] = static_cast<uint8_t>(tempo);
    expect_same_sound(dir.path, "rate-70", song, wildmidi_timing);

    write_bytes(dir.path / "exact.mid", midi);
    const rendering exact = render(dir.path / "exact.mid");
    const rendering played = render(dir.path / "rate-70.hmp");
    ASSERT_TRUE(exact.ok && played.ok) << exact.log << played.log;
    const double frames = double(played.wav.size() - 44) / 4;
    const double drift = frames * (1.0 - 857142.0 / 60 * 70 / 1e6);
    EXPECT_LE(std::abs(double(exact.wav.size()) - double(played.wav.size())) / 4, drift + 2)
        << "exact " << exact.wav.size() << " bytes, played " << played.wav.size();
}

}  // namespace
