// The FM synthesis through the emulated chip, with banks and songs built here: a held note at
// its pitch with its instrument's attack and release, a drum note with the drum bank's
// instrument, a bend by its range, and the same samples on every run and thread. Skipped
// where the chip's library cannot be loaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "actions/render.h"
#include "audio/midi_timeline.h"
#include "audio/opl/opl_chip.h"
#include "audio/opl/opl_driver.h"
#include "audio/opl/opl_synthesis.h"
#include "opl_bank_builder.h"

namespace {

using opl_test::bank_of;
using opl_test::tone;

constexpr uint32_t rate = 44100;
constexpr uint16_t division = 480;  // at 120 beats a minute: 960 ticks a second

struct note {
    uint64_t on = 0, off = 0;  // ticks
    uint8_t channel = 0, key = 69;
};

// A song of the notes, each with velocity 127, after `before` (events at tick 0).
std::vector<uint8_t> song(const std::vector<note>& notes,
                          const std::vector<std::vector<uint8_t>>& before = {}) {
    midi_timeline timeline;
    timeline.division = division;
    for (const auto& bytes : before) timeline.events.push_back({0, 0, bytes});
    for (const note& n : notes) {
        timeline.events.push_back({n.on, 0, {static_cast<uint8_t>(0x90 | n.channel), n.key, 127}});
        timeline.events.push_back({n.off, 0, {static_cast<uint8_t>(0x80 | n.channel), n.key, 0}});
        timeline.end_tick = std::max(timeline.end_tick, n.off);
    }
    std::stable_sort(timeline.events.begin(), timeline.events.end(),
                     [](const timed_event& a, const timed_event& b) { return a.tick < b.tick; });
    return write_midi_timeline(timeline);
}

// The left channel of the render, or empty when the chip cannot be loaded.
std::vector<float> render(const std::vector<uint8_t>& smf, const opl_bank* melodic,
                          const opl_bank* drums, int voices = opl3_voices, uint64_t frames = 0) {
    opl_song_banks banks;
    banks.melodic = melodic;
    banks.drums = drums;
    std::vector<float> left;
    synthesis_length length;
    length.frames = frames;
    length.tail_cap = uint64_t{10} * rate;
    uint64_t made = 0;
    std::string why;
    const sample_sink keep = [&left](const float* samples, size_t n, uint64_t, std::string&) {
        for (size_t i = 0; i < n; ++i) left.push_back(samples[2 * i]);
        return true;
    };
    EXPECT_TRUE(
        synthesize_opl(smf.data(), smf.size(), rate, voices, banks, length, keep, made, why))
        << why;
    EXPECT_EQ(made, left.size());
    return left;
}

bool chip_here() {
    std::string why;
    return load_opl_library(why);
}

// The fundamental of [from, to) by autocorrelation: the lag of the highest correlation past the
// first dip, refined between its neighbours.
double fundamental(const std::vector<float>& s, size_t from, size_t to) {
    const size_t min_lag = rate / 2000, max_lag = rate / 50;
    std::vector<double> r(max_lag + 2, 0);
    for (size_t lag = min_lag - 1; lag <= max_lag + 1; ++lag) {
        for (size_t i = from; i + lag < to; ++i) r[lag] += double{s[i]} * s[i + lag];
    }
    size_t best = min_lag;
    for (size_t lag = min_lag; lag <= max_lag; ++lag) {
        if (r[lag] > r[best]) best = lag;
    }
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double shift = (a - c) / (2 * (a - 2 * b + c));
    return rate / (static_cast<double>(best) + shift);
}

// The peak level of the 5 ms from frame `at`.
float level_at(const std::vector<float>& s, size_t at) {
    float peak = 0;
    for (size_t i = at; i < std::min(s.size(), at + rate / 200); ++i) {
        peak = std::max(peak, std::fabs(s[i]));
    }
    return peak;
}

// The first frame from `from` where the level reaches `fraction` of `peak`, going up.
size_t rises_to(const std::vector<float>& s, size_t from, float peak, float fraction) {
    size_t at = from;
    while (at < s.size() && level_at(s, at) < fraction * peak) at += rate / 1000;
    return at - from;
}

TEST(OplRender, HeldNoteSoundsAtItsPitchWithItsAttackAndRelease) {
    if (!chip_here()) GTEST_SKIP() << "libadplug cannot be loaded here";
    const opl_bank fast = bank_of({tone(15, 12)});
    const opl_bank slow = bank_of({tone(6, 5)});
    // A second held from tick 0, then let go.
    const std::vector<uint8_t> smf = song({{0, 960, 0, 69}});
    const std::vector<float> quick = render(smf, &fast, nullptr);
    const std::vector<float> gentle = render(smf, &slow, nullptr);
    for (const auto* s : {&quick, &gentle}) {
        ASSERT_GT(s->size(), size_t{rate});
        EXPECT_NEAR(fundamental(*s, rate / 2, rate / 2 + 8192) / 440, 1, 0.01);
    }
    const float peak = level_at(quick, rate / 2);
    ASSERT_GT(peak, 0.01f);
    // Attack rate 15 sounds at once; rate 6 takes tens of milliseconds to reach half.
    EXPECT_LT(rises_to(quick, 0, peak, 0.5f), rate / 200);
    EXPECT_GT(rises_to(gentle, 0, peak, 0.5f), rate / 50);
    // Release rate 12 is gone within 50 ms of the note-off; rate 5 still sounds at 100 ms,
    // and the render rings on for it.
    EXPECT_LT(level_at(quick, rate + rate / 20), peak / 100);
    EXPECT_GT(level_at(gentle, rate + rate / 10), peak / 10);
    EXPECT_GT(gentle.size(), quick.size());
}

TEST(OplRender, DrumNoteTakesTheDrumBanksInstrument) {
    if (!chip_here()) GTEST_SKIP() << "libadplug cannot be loaded here";
    const opl_bank melodic = bank_of({tone(15, 12)});
    std::vector<opl_instrument> drums(40, tone(15, 12));
    drums[38] = tone(15, 12, 2);  // twice the key's pitch
    const opl_bank drum_bank = bank_of(drums);
    const std::vector<float> s = render(song({{0, 960, 9, 38}}), &melodic, &drum_bank);
    const double key_hertz = 440 * std::pow(2.0, (38 - 69) / 12.0);
    EXPECT_NEAR(fundamental(s, rate / 2, rate / 2 + 8192) / (2 * key_hertz), 1, 0.01);
    // Without a drum bank, the drum note is silent.
    const std::vector<float> none = render(song({{0, 960, 9, 38}}), &melodic, nullptr);
    EXPECT_LT(level_at(none, rate / 2), 1e-4f);
}

TEST(OplRender, BendMovesThePitchByItsRange) {
    if (!chip_here()) GTEST_SKIP() << "libadplug cannot be loaded here";
    const opl_bank melodic = bank_of({tone(15, 12)});
    const std::vector<float> up =
        render(song({{0, 960, 0, 69}}, {{0xE0, 0x7F, 0x7F}}), &melodic, nullptr);
    const std::vector<float> down =
        render(song({{0, 960, 0, 69}}, {{0xE0, 0x00, 0x00}}), &melodic, nullptr);
    const double semitone = std::pow(2.0, 1 / 12.0);
    EXPECT_NEAR(fundamental(up, rate / 2, rate / 2 + 8192) /
                    (440 * std::pow(semitone, bend_range_semitones * 8191 / 8192)),
                1, 0.01);
    EXPECT_NEAR(fundamental(down, rate / 2, rate / 2 + 8192) /
                    (440 * std::pow(semitone, -bend_range_semitones)),
                1, 0.01);
}

TEST(OplRender, TwentyNotesOnNineVoicesKeepTheNewest) {
    if (!chip_here()) GTEST_SKIP() << "libadplug cannot be loaded here";
    const opl_bank melodic = bank_of({tone(15, 15)});
    // Twenty notes at once, then the first 11 let go at half a second: on an OPL2 they lost
    // their voices to the 9 newest, so nothing changes when they are let go.
    std::vector<note> notes;
    for (uint8_t n = 0; n < 20; ++n) notes.push_back({0, n < 11 ? 480u : 960u, 0, uint8_t(40 + n)});
    std::vector<note> newest(notes.begin() + 11, notes.end());
    const std::vector<float> all = render(song(notes), &melodic, nullptr, opl2_voices, rate);
    const std::vector<float> kept = render(song(newest), &melodic, nullptr, opl2_voices, rate);
    ASSERT_EQ(all.size(), kept.size());
    // The 9 newest sound as loud as when they sound alone, before the others are let go and
    // after (a release rate of 15 would have silenced any of them let go).
    const auto power = [](const std::vector<float>& s, size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double{s[i]} * s[i];
        return sum / static_cast<double>(to - from);
    };
    const double alone = power(kept, rate / 10, rate * 9 / 20);
    ASSERT_GT(alone, 0);
    EXPECT_NEAR(power(all, rate / 10, rate * 9 / 20) / alone, 1, 0.1);
    EXPECT_NEAR(power(all, rate * 11 / 20, rate * 9 / 10) / alone, 1, 0.1);
}

TEST(OplRender, SameSamplesEveryRunAndThread) {
    if (!chip_here()) GTEST_SKIP() << "libadplug cannot be loaded here";
    const opl_bank melodic = bank_of({tone(15, 5), tone(9, 3, 2)});
    std::vector<note> notes;
    for (uint8_t n = 0; n < 30; ++n) {
        notes.push_back({uint64_t{n} * 60, uint64_t{n} * 60 + 500, uint8_t(n % 3 == 0 ? 9 : 0),
                         uint8_t(36 + n)});
    }
    const std::vector<uint8_t> smf = song(notes, {{0xC0, 1}, {0xB0, 7, 90}});
    const std::vector<float> once = render(smf, &melodic, &melodic);
    std::vector<std::vector<float>> runs(8);
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    for (auto& run : runs) {
        threads.emplace_back([&run, &smf, &melodic]() { run = render(smf, &melodic, &melodic); });
    }
    for (auto& t : threads) t.join();
    for (const auto& run : runs) EXPECT_EQ(run, once);
}

TEST(OplRender, ExactLengthWhenAsked) {
    if (!chip_here()) GTEST_SKIP() << "libadplug cannot be loaded here";
    const opl_bank melodic = bank_of({tone(15, 5)});
    EXPECT_EQ(render(song({{0, 9600, 0, 60}}), &melodic, nullptr, opl3_voices, 1001).size(), 1001u);
}

TEST(OplRender, RenderSongNamesItsBanksOrSaysWhyNot) {
    if (!chip_here()) GTEST_SKIP() << "libadplug cannot be loaded here";
    const opl_bank melodic = bank_of({tone(15, 12)});
    render_settings settings;
    settings.format = audio_format::wav;
    settings.synth = synth_kind::opl3;
    opl_song_banks banks;
    banks.melodic = &melodic;
    banks.drums = &melodic;
    banks.melodic_name = "d2melod.bnk";
    banks.drum_name = "d2drums.bnk";
    const std::vector<uint8_t> smf = song({{0, 960, 0, 60}});
    const rendered_song played = render_song(smf, settings, &banks);
    EXPECT_FALSE(played.file.empty()) << played.why;
    EXPECT_EQ(played.melodic_bank, "d2melod.bnk");
    EXPECT_EQ(played.drum_bank, "d2drums.bnk");
    // No banks of the song's and none of the run's: not rendered, and why.
    const rendered_song refused = render_song(smf, settings);
    EXPECT_TRUE(refused.file.empty());
    EXPECT_EQ(refused.why,
              "no FM instrument banks to play it with (name them with --banks MELODIC,DRUM)");
}

}  // namespace
