// The FM synthesis's instrument banks and driver model, without the chip: what a bank reads as,
// the damaged banks it refuses, and the register writes the driver makes for notes, drums,
// voices taken, bends and volume.

#include "audio/opl/opl_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/opl/opl_driver.h"
#include "formats/hmp/sound_devices.h"
#include "hmp_song_builder.h"
#include "opl_bank_builder.h"

namespace {

using bytes = std::vector<uint8_t>;
using opl_test::bank_file;
using opl_test::bank_of;
using opl_test::tone;

TEST(OplBank, ReadsInstrumentsNamesAndRegisters) {
    opl_instrument a = tone(15, 5);
    a.modulator = {1, 2, 5, 15, 3, 1, 4, 6, 20, 1, 0, 1, 1, 2};
    a.carrier = {2, 1, 0, 14, 2, 1, 3, 7, 0, 0, 1, 0, 0, 1};
    opl_instrument b = tone(3, 9, 2);
    b.percussive = true;
    b.voice = 7;
    const bytes file = bank_file({a, b});
    opl_bank bank;
    std::string why;
    ASSERT_TRUE(read_opl_bank(file.data(), file.size(), bank, why)) << why;
    EXPECT_EQ(bank.version, 1);
    EXPECT_EQ(bank.names_used, 2);
    ASSERT_EQ(bank.instruments.size(), 2u);
    EXPECT_EQ(bank.instruments[0].name, "INST000");
    EXPECT_EQ(bank.instruments[1].name, "INST001");
    EXPECT_TRUE(bank.instruments[1].percussive);
    EXPECT_EQ(bank.instruments[1].voice, 7);
    EXPECT_EQ(bank.instruments[1].carrier.multiple, 2);

    const opl_registers regs = registers_of(bank.instruments[0]);
    // AM, EG type and KSR on, multiple 2; KSL 1, level 20; attack 15, decay 4; sustain 3,
    // release 6; wave 2.
    EXPECT_EQ(regs.modulator[0], 0x80 | 0x20 | 0x10 | 2);
    EXPECT_EQ(regs.modulator[1], (1 << 6) | 20);
    EXPECT_EQ(regs.modulator[2], 0xF4);
    EXPECT_EQ(regs.modulator[3], 0x36);
    EXPECT_EQ(regs.modulator[4], 2);
    EXPECT_EQ(regs.carrier[0], 0x40 | 0x20 | 1);
    EXPECT_EQ(regs.carrier[1], 2 << 6);
    EXPECT_EQ(regs.carrier[2], 0xE3);
    EXPECT_EQ(regs.carrier[3], 0x27);
    EXPECT_EQ(regs.carrier[4], 1);
    // Feedback 5, frequency modulation (connection 1 in the bank, bit 0 clear on the chip).
    EXPECT_EQ(regs.feedback_connection, 5 << 1);
}

TEST(OplBank, ToleratesOtherSignaturesAndNamesWithoutEnd) {
    bytes file = bank_file({tone(15, 5)});
    // Descent 2's banks begin 00 00 and sign themselves otherwise.
    const char other[] = "\0\0AMLIB";
    for (int i = 0; i < 7; ++i) file[i] = static_cast<uint8_t>(other[i]);
    for (int i = 0; i < 9; ++i) file[28 + 3 + i] = 'X';  // no NUL in the name's 9 bytes
    opl_bank bank;
    std::string why;
    ASSERT_TRUE(read_opl_bank(file.data(), file.size(), bank, why)) << why;
    EXPECT_EQ(bank.instruments[0].name, "XXXXXXXXX");
}

TEST(OplBank, RefusesDamagedBanks) {
    const bytes good = bank_file({tone(15, 5), tone(15, 5), tone(15, 5)});
    struct damage {
        const char* what;
        void (*apply)(bytes&);
        const char* reason;
    };
    const damage cases[] = {
        {"cut inside the header", [](bytes& b) { b.resize(27); }, "shorter than a bank's header"},
        {"name list offset outside the file",
         [](bytes& b) { opl_test::put32(b, 12, static_cast<uint32_t>(b.size() + 1)); },
         "name list"},
        {"name list offset near 4 GiB", [](bytes& b) { opl_test::put32(b, 12, 0xFFFFFFF0u); },
         "name list"},
        {"name count past the end",
         [](bytes& b) {
             opl_test::put16(b, 10, 2000);
             opl_test::put16(b, 8, 2000);
         },
         "name list"},
        {"data offset outside the file",
         [](bytes& b) { opl_test::put32(b, 16, static_cast<uint32_t>(b.size() + 30)); },
         "instrument data"},
        {"data cut short of a named instrument", [](bytes& b) { b.resize(b.size() - 1); },
         "names instrument 2"},
        {"a name's index past the data", [](bytes& b) { opl_test::put16(b, 28 + 12, 40); },
         "names instrument 40"},
        {"more names in use than in all", [](bytes& b) { opl_test::put16(b, 8, 4); },
         "more names in use"},
        {"no names", [](bytes& b) { opl_test::put16(b, 8, 0), opl_test::put16(b, 10, 0); },
         "no instruments"},
        {"all zeros", [](bytes& b) { b.assign(100, 0); }, "no instruments"},
        {"name list inside the header", [](bytes& b) { opl_test::put32(b, 12, 4); },
         "inside its header"},
    };
    for (const damage& c : cases) {
        bytes file = good;
        c.apply(file);
        opl_bank bank;
        std::string why;
        EXPECT_FALSE(read_opl_bank(file.data(), file.size(), bank, why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_TRUE(bank.instruments.empty()) << c.what;
    }
}

// The last value the driver wrote to `reg`, or -1.
int last_write(const opl_driver& driver, int reg) {
    int value = -1;
    for (const opl_write& w : driver.writes) {
        if (w.reg == reg) value = w.value;
    }
    return value;
}

void event(opl_driver& driver, std::vector<uint8_t> bytes) {
    drive_opl_event(driver, bytes.data(), bytes.size());
}

TEST(OplDriver, PitchOfKeys) {
    // f = fnum * 49716 / 2^(20 - block), within 0.15% (an F-number step of the lowest block)
    // for every key the chip can play: up to
    // 6,208 Hz (F-number 1023 in block 7). Keys above play there.
    for (int key = 12; key <= 114; ++key) {
        const opl_pitch pitch = opl_pitch_of(key);
        const double hertz = pitch.fnum * 49716.0 / std::ldexp(1.0, 20 - pitch.block);
        const double wanted = 440 * std::pow(2.0, (key - 69) / 12.0);
        EXPECT_NEAR(hertz / wanted, 1.0, 0.0015) << key;
    }
    EXPECT_EQ(opl_pitch_of(127).fnum, 1023);
    EXPECT_EQ(opl_pitch_of(127).block, 7);
}

TEST(OplDriver, MelodicNoteTakesItsProgramAndDrumNoteTheDrumBank) {
    const opl_bank melodic = bank_of({tone(15, 5, 1), tone(15, 5, 3)});
    std::vector<opl_instrument> drums(40, tone(15, 5, 1));
    drums[36] = tone(12, 2, 7);
    const opl_bank drum_bank = bank_of(drums);
    opl_driver driver;
    start_opl_driver(driver, opl3_voices, &melodic, &drum_bank);
    EXPECT_EQ(last_write(driver, 0x105), 1);  // OPL3 mode

    driver.writes.clear();
    event(driver, {0xC0, 1});        // program 1 on the first channel
    event(driver, {0x90, 60, 127});  // voice 0
    EXPECT_EQ(last_write(driver, 0x23), registers_of(melodic.instruments[1]).carrier[0]);
    EXPECT_EQ(last_write(driver, 0xB0) & 0x20, 0x20);  // key on

    driver.writes.clear();
    event(driver, {0x99, 36, 127});  // a bass drum: voice 1 (operators 0x01 and 0x04)
    const opl_registers drum = registers_of(drum_bank.instruments[36]);
    EXPECT_EQ(last_write(driver, 0x24), drum.carrier[0]);
    EXPECT_EQ(last_write(driver, 0x64), drum.carrier[2]);
    EXPECT_EQ(driver.voice[1].channel, drum_channel);
    EXPECT_EQ(driver.voice[1].instrument, &drum_bank.instruments[36]);

    // A drum key the bank has no instrument for, and a program past the bank, are silent.
    driver.writes.clear();
    event(driver, {0x99, 80, 127});
    event(driver, {0xC2, 9});
    event(driver, {0x92, 60, 127});
    EXPECT_TRUE(driver.writes.empty());

    // The key goes off on its note-off, the voice keeps its pitch.
    event(driver, {0x80, 60, 0});
    EXPECT_EQ(last_write(driver, 0xB0) & 0x20, 0);
    EXPECT_FALSE(driver.voice[0].keyed);
}

TEST(OplDriver, TwentyNotesTakeTheOldestVoices) {
    const opl_bank melodic = bank_of({tone(15, 5)});
    for (const int voices : {opl3_voices, opl2_voices}) {
        opl_driver driver;
        start_opl_driver(driver, voices, &melodic, nullptr);
        for (int n = 0; n < 20; ++n) event(driver, {0x90, static_cast<uint8_t>(40 + n), 100});
        // Notes 0 to voices-1 took voices 0 to voices-1 in turn; each later note took the voice
        // of the oldest note still sounding: note `voices` took note 0's, and so on.
        for (int v = 0; v < voices; ++v) {
            const int newest = v + voices * ((19 - v) / voices);
            EXPECT_EQ(driver.voice[v].note, 40 + newest) << voices << " voices, voice " << v;
            EXPECT_TRUE(driver.voice[v].keyed);
        }
        EXPECT_EQ(last_write(driver, 0x105), voices == opl3_voices ? 1 : 0);  // OPL3 mode or not
    }
}

TEST(OplDriver, FreeVoiceIsTheOneLetGoLongestAgo) {
    const opl_bank melodic = bank_of({tone(15, 5)});
    opl_driver driver;
    start_opl_driver(driver, opl2_voices, &melodic, nullptr);
    for (int n = 0; n < 9; ++n) event(driver, {0x90, static_cast<uint8_t>(50 + n), 100});
    event(driver, {0x80, 55, 0});  // voice 5 let go first
    event(driver, {0x80, 52, 0});  // then voice 2
    event(driver, {0x90, 70, 100});
    EXPECT_EQ(driver.voice[5].note, 70);
    event(driver, {0x90, 71, 100});
    EXPECT_EQ(driver.voice[2].note, 71);
}

TEST(OplDriver, SustainPedalHoldsKeys) {
    const opl_bank melodic = bank_of({tone(15, 5)});
    opl_driver driver;
    start_opl_driver(driver, opl3_voices, &melodic, nullptr);
    event(driver, {0xB0, 64, 127});
    event(driver, {0x90, 60, 100});
    event(driver, {0x80, 60, 0});
    EXPECT_TRUE(driver.voice[0].keyed);
    event(driver, {0xB0, 64, 0});
    EXPECT_FALSE(driver.voice[0].keyed);
    EXPECT_FALSE(opl_voices_sounding(driver));
}

TEST(OplDriver, BendMovesThePitchByItsRange) {
    const opl_bank melodic = bank_of({tone(15, 5)});
    opl_driver driver;
    start_opl_driver(driver, opl3_voices, &melodic, nullptr);
    event(driver, {0x90, 69, 100});
    const auto hertz = [&driver]() {
        const int fnum = last_write(driver, 0xA0) | ((last_write(driver, 0xB0) & 3) << 8);
        const int block = (last_write(driver, 0xB0) >> 2) & 7;
        return fnum * 49716.0 / std::ldexp(1.0, 20 - block);
    };
    EXPECT_NEAR(hertz(), 440, 0.5);
    event(driver, {0xE0, 0x7F, 0x7F});  // full up: + bend_range_semitones
    EXPECT_NEAR(hertz() / (440 * std::pow(2.0, bend_range_semitones / 12)), 1, 0.001);
    EXPECT_EQ(last_write(driver, 0xB0) & 0x20, 0x20);  // still sounding
    event(driver, {0xE0, 0x00, 0x00});                 // full down
    EXPECT_NEAR(hertz() / (440 * std::pow(2.0, -bend_range_semitones / 12)), 1, 0.001);
}

TEST(OplDriver, VolumeCurve) {
    opl_instrument instrument = tone(15, 5);
    instrument.modulator.level = 30;
    const opl_bank melodic = bank_of({instrument});
    opl_driver driver;
    start_opl_driver(driver, opl3_voices, &melodic, nullptr);
    event(driver, {0xB0, 7, 127});
    event(driver, {0x90, 60, 127});
    EXPECT_EQ(last_write(driver, 0x43), 0);  // full: the instrument's own level
    event(driver, {0xB0, 7, 64});            // half: 40·log10(64/127) = -11.9 dB, 16 steps
    EXPECT_EQ(last_write(driver, 0x43), 16);
    event(driver, {0xB0, 7, 0});
    EXPECT_EQ(last_write(driver, 0x43), 63);
    // The modulator of a frequency-modulation instrument keeps its level: it sets the timbre.
    EXPECT_EQ(last_write(driver, 0x40), 30);
}

TEST(OplDriver, TracksAnFmCardPlays) {
    // A General MIDI track, an FM one, an OPL3 one, one for both, one naming no card.
    std::vector<uint8_t> song = build_hmp_song(simple_hmp_song(hmp_layout::old_layout, 5)).bytes;
    name_track_devices(song, 0, {0xA001, 0xA008});
    name_track_devices(song, 1, {0xA002});
    name_track_devices(song, 2, {0xA009});
    name_track_devices(song, 3, {0xA001, 0xA002, 0xA009});
    const device_lists devices = track_devices(song.data(), song.size(), 5);
    EXPECT_EQ(tracks_of_device(devices, opl3_card), 0b11110u);
    EXPECT_EQ(tracks_of_device(devices, fm_card), 0b11010u);
}

}  // namespace
