// --render with a SoundFont of the test's own (a looped sine): the length of a looped song to
// the sample, a held note on every pass, the same bytes every time, a song with no note, and
// the fluidsynth program as the oracle of a song played once.

#include "actions/render.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/audio_encode.h"
#include "audio/loop_tags.h"
#include "formats/hmp/midi_convert.h"
#include "hmp_song_builder.h"
#include "pack_songs.h"
#include "sf2_builder.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

void write_bytes(const fs::path& file, const bytes& data) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// The frames of an audio file, stereo interleaved, as libsndfile decodes them; empty when it
// cannot.
struct decoded {
    int rate = 0;
    std::vector<short> samples;
};

decoded decode(const fs::path& file) {
    decoded result;
    SF_INFO info{};
    SNDFILE* in = sf_open(file.string().c_str(), SFM_READ, &info);
    if (in == nullptr) return result;
    result.rate = info.samplerate;
    constexpr sf_count_t frames = 4096;
    std::vector<short> block(2 * size_t{frames});
    for (sf_count_t n; (n = sf_readf_short(in, block.data(), frames)) > 0;) {
        result.samples.insert(result.samples.end(), block.begin(), block.begin() + 2 * n);
    }
    sf_close(in);
    return result;
}

decoded decode_bytes(const bytes& file, const char* extension) {
    const fs::path path = fs::current_path() / (std::string("decoded") + extension);
    write_bytes(path, file);
    return decode(path);
}

// The loudest sample in [from, to) seconds.
int peak(const decoded& audio, double from, double to) {
    int most = 0;
    const size_t first = 2 * static_cast<size_t>(from * audio.rate);
    const size_t last = std::min(audio.samples.size(), 2 * static_cast<size_t>(to * audio.rate));
    for (size_t i = first; i < last; ++i) most = std::max(most, std::abs(int{audio.samples[i]}));
    return most;
}

bytes midi_of(const hmp_song_spec& recipe) {
    const bytes song = build_hmp_song(recipe).bytes;
    return convert_hmp_to_midi(song.data(), song.size()).smf;
}

// At 100 ticks a second on channel 0: the volume up, a note struck at 0.5 s and held across
// the loop start (1 s) until 1.5 s, the volume turned to 0 at 2 s, the loop end at 3 s, the
// song's end at 4 s. Each pass must strike the held note again at full volume.
hmp_song_spec held_note_song() {
    hmp_song_spec recipe;
    recipe.tick_rate = 100;
    recipe.tracks.resize(2);
    hmp_track_spec& t = recipe.tracks[1];
    control_change(t, 0, 0, 7, 127);
    note_on(t, 50, 0, 69, 110);
    control_change(t, 50, 0, 110, 0);
    note_off(t, 50, 0, 69);
    control_change(t, 50, 0, 7, 0);
    control_change(t, 100, 0, 111, 0);
    t.end_delta = 100;
    return recipe;
}

// Notes of several keys and lengths on two channels, with a bend and a pan: no loop.
hmp_song_spec tune() {
    hmp_song_spec recipe;
    recipe.tick_rate = 120;
    recipe.tracks.resize(3);
    add_note(recipe.tracks[1], 0, 0, 60, 100, 90);
    add_note(recipe.tracks[1], 30, 0, 64, 90, 60);
    pitch_bend(recipe.tracks[1], 10, 0, 0x2800);
    add_note(recipe.tracks[1], 0, 0, 67, 120, 200);
    control_change(recipe.tracks[2], 0, 1, 10, 20);
    add_note(recipe.tracks[2], 45, 1, 48, 80, 170);
    add_note(recipe.tracks[2], 5, 1, 81, 127, 33);
    recipe.tracks[2].end_delta = 40;
    return recipe;
}

struct Render : ::testing::Test {
    scratch_dir dir;
    render_settings settings;

    void SetUp() override {
        write_bytes(dir.path / "sine.sf2", build_sine_soundfont());
        settings.format = audio_format::wav;
        settings.soundfont = (dir.path / "sine.sf2").string();
        std::string error;
        ASSERT_TRUE(start_rendering(settings, error)) << error;
    }
};

TEST_F(Render, ALoopedSongLastsToTheSampleAndTheHeldNoteSoundsOnEveryPass) {
    settings.loops = 3;
    settings.fade_seconds = 4;
    for (audio_format format :
         {audio_format::wav, audio_format::flac, audio_format::ogg, audio_format::opus}) {
        settings.format = format;
        const rendered_song song = render_song(midi_of(held_note_song()), settings);
        ASSERT_FALSE(song.file.empty()) << song.why;
        EXPECT_EQ(song.note, "");
        EXPECT_EQ(song.loop_start_seconds, 1.0);
        EXPECT_EQ(song.loop_end_seconds, 3.0);
        // Loop start + 3 loops + the fade: 1 + 3 x 2 + 4 s.
        EXPECT_EQ(song.rendered_seconds, 11.0);
        const decoded audio = decode_bytes(song.file, audio_extension(format));
        const int rate = static_cast<int>(sample_rate_of(format));
        ASSERT_EQ(audio.rate, rate);
        // Lossy codecs may pad their last page; the length in frames is the container's.
        EXPECT_EQ(audio.samples.size(), 2u * 11 * rate) << audio_extension(format);
        if (format != audio_format::wav) continue;
        for (int pass = 0; pass < 4; ++pass) {
            const double start = 1 + 2 * pass;
            EXPECT_GT(peak(audio, start + 0.05, start + 0.45), 1000) << "pass " << pass;
            // Let go at 1.5 s and silenced at 2 s into each pass: after its release, only the
            // last of the reverb, below a thousandth of the note.
            EXPECT_LE(peak(audio, start + 0.7, start + 1.95), 2) << "pass " << pass;
        }
        EXPECT_GT(peak(audio, 0.55, 0.95), 1000);                   // struck before the loop
        EXPECT_LT(peak(audio, 10.9, 11), peak(audio, 7.05, 7.45));  // faded
    }
}

TEST_F(Render, TheSameSongGivesTheSameBytes) {
    for (audio_format format : {audio_format::wav, audio_format::ogg, audio_format::opus}) {
        settings.format = format;
        const rendered_song first = render_song(midi_of(tune()), settings);
        const rendered_song second = render_song(midi_of(tune()), settings);
        ASSERT_FALSE(first.file.empty()) << first.why;
        EXPECT_EQ(first.file, second.file) << audio_extension(format);
    }
}

TEST_F(Render, ASongPlayedOnceKeepsItsTailAndASongWithoutNotesIsSilence) {
    settings.loops = 1;
    const rendered_song once = render_song(midi_of(held_note_song()), settings);
    // The song's 4 s, then its tail until no voice sounds and the reverb has died away, which
    // is long before the cap.
    EXPECT_GE(once.rendered_seconds, 4.0);
    EXPECT_LT(once.rendered_seconds, 4.0 + max_tail_seconds / 2);
    EXPECT_EQ(once.loop_start_seconds, 1.0);

    settings.loops = 2;
    hmp_song_spec quiet;
    quiet.tick_rate = 100;
    quiet.tracks.resize(2);
    control_change(quiet.tracks[1], 0, 0, 110, 0);
    control_change(quiet.tracks[1], 100, 0, 7, 90);
    control_change(quiet.tracks[1], 100, 0, 111, 0);
    quiet.tracks[1].end_delta = 50;
    const rendered_song silent = render_song(midi_of(quiet), settings);
    ASSERT_FALSE(silent.file.empty()) << silent.why;
    EXPECT_EQ(silent.note, "rendered as silence: the song strikes no note");
    EXPECT_EQ(silent.rendered_seconds, 2.5);  // once, as written
    const decoded audio = decode_bytes(silent.file, ".wav");
    EXPECT_EQ(audio.samples.size(), 2u * 110250);
    EXPECT_EQ(peak(audio, 0, 2.5), 0);

    hmp_song_spec empty;
    empty.tracks.resize(1);
    const rendered_song nothing = render_song(midi_of(empty), settings);
    ASSERT_FALSE(nothing.file.empty()) << nothing.why;
    EXPECT_EQ(nothing.rendered_seconds, 0.0);
    EXPECT_TRUE(decode_bytes(nothing.file, ".wav").samples.empty());
}

TEST(OggSerial, EveryPageTakesTheSerialWithAValidChecksum) {
    // Two pages of one stream as libsndfile would write them: the checksums must be made
    // again, or a decoder drops the pages.
    std::vector<float> samples(size_t{2} * 48000, 0.25f);
    bytes file;
    std::string why;
    ASSERT_TRUE(encode_audio(samples, 48000, audio_format::opus, file, why)) << why;
    bytes again = file;
    ASSERT_TRUE(set_ogg_serial(again, 0x01020304));
    EXPECT_EQ(again[14], 0x04);
    EXPECT_EQ(again[17], 0x01);
    scratch_dir dir;
    EXPECT_EQ(decode_bytes(again, ".opus").samples.size(), samples.size());
    bytes cut(file.begin(), file.end() - 1);
    EXPECT_FALSE(set_ogg_serial(cut, 1));
}

// The loop of a WAV file's `smpl` chunk: its first frame and its last.
struct sample_loop {
    bool found = false;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t play_count = 1;
};

uint32_t le32(const bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

sample_loop smpl_loop(const bytes& wav) {
    sample_loop loop;
    if (wav.size() < 12 || le32(wav, 4) != wav.size() - 8) return loop;
    for (size_t at = 12; at + 8 <= wav.size();) {
        const uint32_t size = le32(wav, at + 4);
        if (std::string(wav.begin() + at, wav.begin() + at + 4) == "smpl" && size >= 60 &&
            le32(wav, at + 8 + 28) == 1 && le32(wav, at + 8 + 36 + 4) == 0) {
            loop = {true, le32(wav, at + 8 + 36 + 8), le32(wav, at + 8 + 36 + 12),
                    le32(wav, at + 8 + 36 + 20)};
        }
        at += 8 + size + (size & 1);
    }
    return loop;
}

bool holds(const bytes& file, const std::string& text) {
    return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

std::vector<short> frames_of(const decoded& audio, uint64_t from, uint64_t to) {
    return {audio.samples.begin() + static_cast<std::ptrdiff_t>(2 * from),
            audio.samples.begin() + static_cast<std::ptrdiff_t>(2 * to)};
}

int largest_difference(const std::vector<short>& a, const std::vector<short>& b) {
    int most = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        most = std::max(most, std::abs(int{a[i]} - int{b[i]}));
    }
    return most;
}

TEST_F(Render, PackedTheSongIsTheIntroThenOnePassWithTagsPointingAtIt) {
    settings.pack = true;
    const struct {
        const char* what;
        hmp_song_spec recipe;
        uint64_t start, end;  // ticks
    } cases[] = {
        {"an intro and a loop", pack_song(50, 178, 200), 50, 178},
        {"a loop at 0", pack_song(0, 64, 90), 0, 64},
        {"a loop ending with the song", pack_song(36, 100, 100), 36, 100},
    };
    for (const auto& c : cases) {
        for (audio_format format :
             {audio_format::wav, audio_format::flac, audio_format::ogg, audio_format::opus}) {
            settings.format = format;
            const std::string what = std::string(c.what) + audio_extension(format);
            const rendered_song song = render_song(midi_of(c.recipe), settings);
            ASSERT_FALSE(song.file.empty()) << what << ": " << song.why;
            const uint64_t tick = sample_rate_of(format) / 100;  // frames a tick
            const uint64_t start = c.start * tick;
            const uint64_t length = (c.end - c.start) * tick;
            ASSERT_EQ(song.loop_start_frame, start) << what;
            ASSERT_EQ(song.loop_length_frames, length) << what;
            EXPECT_EQ(song.rendered_seconds,
                      static_cast<double>(start + length) / sample_rate_of(format));
            const decoded audio = decode_bytes(song.file, audio_extension(format));
            EXPECT_EQ(audio.samples.size(), 2 * (start + length)) << what;
            EXPECT_GT(peak(audio, 0, static_cast<double>(start + length) / audio.rate), 1000)
                << what;
            if (format == audio_format::wav) {
                const sample_loop loop = smpl_loop(song.file);
                EXPECT_TRUE(loop.found) << what;
                EXPECT_EQ(loop.start, start) << what;
                EXPECT_EQ(loop.end, start + length - 1) << what;
                EXPECT_EQ(loop.play_count, 0u) << what;  // for ever
            } else {
                EXPECT_TRUE(holds(song.file, "LOOPSTART=" + std::to_string(start))) << what;
                EXPECT_TRUE(holds(song.file, "LOOP_START=" + std::to_string(start))) << what;
                EXPECT_TRUE(holds(song.file, "LOOPLENGTH=" + std::to_string(length))) << what;
                EXPECT_TRUE(holds(song.file, "LOOPEND=" + std::to_string(start + length))) << what;
            }
            const rendered_song again = render_song(midi_of(c.recipe), settings);
            EXPECT_EQ(again.file, song.file) << what;
        }
    }
}

// The file is the intro and then the second pass of the looped render, sample for sample; so a
// player that jumps from its end back to the loop start plays on as the game does, the third
// pass following the second.
TEST_F(Render, PackedTheLoopIsSeamless) {
    const bytes midi = midi_of(pack_song(50, 178, 200));
    const uint64_t start = uint64_t{50} * 441;
    const uint64_t length = uint64_t{128} * 441;
    const uint64_t end = start + length;
    settings.loops = 4;
    settings.fade_seconds = 0;
    const decoded looped = decode_bytes(render_song(midi, settings).file, ".wav");
    ASSERT_EQ(looped.samples.size(), 2 * (start + 4 * length));
    settings.pack = true;
    const decoded packed = decode_bytes(render_song(midi, settings).file, ".wav");
    ASSERT_EQ(packed.samples.size(), 2 * end);
    EXPECT_EQ(frames_of(packed, 0, start), frames_of(looped, 0, start));
    EXPECT_EQ(frames_of(packed, start, end), frames_of(looped, end, end + length));
    // What follows the file's end in the game, the third pass, is what the player jumps to:
    // the whole pass again, sample for sample.
    EXPECT_EQ(frames_of(packed, start, end), frames_of(looped, end + length, end + 2 * length));
    // Where the loop starts after the intro, the intro's note still rings: the first pass
    // differs from the later ones, which the file's loop never replays.
    EXPECT_GT(largest_difference(frames_of(looped, start, start + 4410),
                                 frames_of(looped, end, end + 4410)),
              100);
}

TEST_F(Render, PackedASongWithoutALoopIsTheWholeSongOnceWithoutTags) {
    settings.pack = true;
    settings.loops = 3;
    for (audio_format format : {audio_format::wav, audio_format::flac, audio_format::ogg}) {
        settings.format = format;
        const rendered_song song = render_song(midi_of(pack_song(50, 178, 200, false)), settings);
        ASSERT_FALSE(song.file.empty()) << song.why;
        EXPECT_FALSE(song.loop_start_frame);
        EXPECT_FALSE(song.loop_length_frames);
        EXPECT_FALSE(song.loop_start_seconds);
        // The song's 2 s and its tail until no voice sounds, as a render played once.
        EXPECT_GE(song.rendered_seconds, 2.0);
        EXPECT_LT(song.rendered_seconds, 2.0 + max_tail_seconds / 2);
        EXPECT_FALSE(holds(song.file, "LOOP"));
        EXPECT_FALSE(holds(song.file, "smpl"));
    }
}

// The comment writers on files of libsndfile's own: a comment header too large for one page
// is laid out on several, the pages after it renumbered, every checksum right; a FLAC file
// without a comment block gets one; what is not such a file is refused.
TEST(LoopTags, CommentsOfAnySizeKeepTheStreamWhole) {
    scratch_dir dir;
    const std::vector<float> samples(size_t{2} * 48000, 0.25f);
    const std::vector<std::string> comments = {"LOOPSTART=1", std::string(100000, 'x') + "=y"};
    for (audio_format format : {audio_format::ogg, audio_format::opus}) {
        bytes file;
        std::string why;
        ASSERT_TRUE(encode_audio(samples, 48000, format, file, why)) << why;
        bytes tagged = file;
        ASSERT_TRUE(add_ogg_comments(tagged, comments)) << audio_extension(format);
        EXPECT_TRUE(holds(tagged, "LOOPSTART=1"));
        // Made again with the stream's own serial, every checksum comes out as written.
        bytes again = tagged;
        ASSERT_TRUE(set_ogg_serial(again, le32(tagged, 14)));
        EXPECT_EQ(again, tagged) << audio_extension(format);
        // The pages numbered from 0, one more at least: 100,000 bytes need two.
        const auto pages = [](const bytes& ogg) {
            uint32_t sequence = 0;
            for (size_t at = 0; at < ogg.size(); ++sequence) {
                if (le32(ogg, at + 18) != sequence) return uint32_t{0};
                size_t length = 27 + ogg[at + 26];
                for (size_t i = 0; i < ogg[at + 26]; ++i) length += ogg[at + 27 + i];
                at += length;
            }
            return sequence;
        };
        EXPECT_GT(pages(tagged), pages(file)) << audio_extension(format);
        EXPECT_GT(pages(file), 2u);
        EXPECT_EQ(decode_bytes(tagged, audio_extension(format)).samples.size(), samples.size());
        bytes cut(file.begin(), file.begin() + 100);
        EXPECT_FALSE(add_ogg_comments(cut, comments));
        bytes flac = file;
        EXPECT_FALSE(add_flac_comments(flac, comments));
    }

    bytes flac;
    std::string why;
    ASSERT_TRUE(encode_audio(samples, 44100, audio_format::flac, flac, why)) << why;
    // Without its comment block: STREAMINFO (34 bytes) made the last.
    const size_t comment_length =
        size_t{flac[4 + 38 + 1]} << 16 | size_t{flac[4 + 38 + 2]} << 8 | flac[4 + 38 + 3];
    ASSERT_EQ(flac[4 + 38] & 0x7F, 4);
    bytes bare = flac;
    bare.erase(bare.begin() + 42, bare.begin() + 42 + 4 + static_cast<ptrdiff_t>(comment_length));
    bare[4] |= 0x80;
    for (bytes* file : {&flac, &bare}) {
        ASSERT_TRUE(add_flac_comments(*file, comments));
        EXPECT_TRUE(holds(*file, "LOOPSTART=1"));
        EXPECT_EQ(decode_bytes(*file, ".flac").samples.size(), samples.size());
    }
    bytes ogg = bare;
    ogg[0] = 'O';
    EXPECT_FALSE(add_flac_comments(ogg, comments));

    bytes wav;
    ASSERT_TRUE(encode_audio(samples, 44100, audio_format::wav, wav, why)) << why;
    EXPECT_FALSE(add_loop_tags(wav, audio_format::wav, {0, 0}, 44100, why));
    EXPECT_EQ(why, "the loop is empty");
    ASSERT_TRUE(add_loop_tags(wav, audio_format::wav, {10, 20}, 44100, why)) << why;
    const sample_loop loop = smpl_loop(wav);
    EXPECT_TRUE(loop.found);
    EXPECT_EQ(loop.start, 10u);
    EXPECT_EQ(loop.end, 29u);
    EXPECT_EQ(decode_bytes(wav, ".wav").samples.size(), samples.size());
    // A second loop is refused rather than left for a player to choose between.
    EXPECT_FALSE(add_loop_tags(wav, audio_format::wav, {10, 20}, 44100, why));
}

#ifdef _WIN32
#define SKIP_WITHOUT_FLUIDSYNTH() GTEST_SKIP() << "the oracle runs on POSIX only"
#else
#define SKIP_WITHOUT_FLUIDSYNTH()                                                            \
    if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0)                           \
    GTEST_SKIP() << "the fluidsynth program is not installed (apt-get install fluidsynth); " \
                    "the rendering was not held against it"
#endif

// Played once, the tool's samples are the fluidsynth program's rendering of the tool's own .mid
// with the same SoundFont and defaults, sample for sample. The program stops when its MIDI
// player ends, at the last block of 64 frames that reaches the last event; the tool goes on with
// the release tail until no voice sounds, so it is longer by that tail and nothing else.
// A song of more than an hour (a delta of days, as a cut or hostile song may carry) is not
// rendered, looped or not, with or without notes: its audio would fill memory.
TEST_F(Render, ASongOfMoreThanAnHourIsNotRendered) {
    // Played once: an end an hour and a second after the held note song's events.
    hmp_song_spec once = held_note_song();
    once.tracks[1].end_delta = uint64_t{3601} * 100;
    // Looped three times over a loop of 1,300 s: 3,900 s in all.
    hmp_song_spec looped;
    looped.tick_rate = 100;
    looped.tracks.resize(2);
    control_change(looped.tracks[1], 0, 0, 110, 0);
    add_note(looped.tracks[1], 0, 0, 69, 100, 50);
    control_change(looped.tracks[1], uint64_t{1300} * 100, 0, 111, 0);
    // Silent, an hour and a second long.
    hmp_song_spec silent;
    silent.tick_rate = 100;
    silent.tracks.resize(2);
    control_change(silent.tracks[1], 0, 0, 7, 90);
    silent.tracks[1].end_delta = uint64_t{3601} * 100;
    const struct {
        const char* what;
        const hmp_song_spec& recipe;
        int loops;
    } cases[] = {{"played once", once, 1}, {"looped", looped, 3}, {"silent", silent, 2}};
    for (const auto& c : cases) {
        settings.loops = c.loops;
        const rendered_song song = render_song(midi_of(c.recipe), settings);
        EXPECT_TRUE(song.file.empty()) << c.what;
        EXPECT_EQ(song.why, "it would play for more than an hour") << c.what;
    }
    // Packed, a loop ending at 1,900 s renders to the end of its second pass, 3,800 s.
    hmp_song_spec packed = looped;
    packed.tracks[1] = hmp_track_spec{};
    control_change(packed.tracks[1], 0, 0, 110, 0);
    add_note(packed.tracks[1], 0, 0, 69, 100, 50);
    control_change(packed.tracks[1], uint64_t{1900} * 100, 0, 111, 0);
    settings.pack = true;
    const rendered_song song = render_song(midi_of(packed), settings);
    EXPECT_TRUE(song.file.empty());
    EXPECT_EQ(song.why, "it would play for more than an hour");
    settings.pack = false;
    // Just under the hour, the looped song renders.
    hmp_song_spec shorter = looped;
    shorter.tracks[1] = hmp_track_spec{};
    control_change(shorter.tracks[1], 0, 0, 110, 0);
    add_note(shorter.tracks[1], 0, 0, 69, 100, 50);
    control_change(shorter.tracks[1], uint64_t{10} * 100, 0, 111, 0);
    settings.loops = 3;
    settings.fade_seconds = 1;
    EXPECT_FALSE(render_song(midi_of(shorter), settings).file.empty());
}

TEST_F(Render, PlayedOnceItIsWhatTheFluidsynthProgramRenders) {
    SKIP_WITHOUT_FLUIDSYNTH();
    settings.loops = 1;
    for (const hmp_song_spec& recipe : {tune(), held_note_song()}) {
        const bytes midi = midi_of(recipe);
        write_bytes("song.mid", midi);
        const std::string command = "fluidsynth -ni -q -r 44100 -F oracle.wav '" +
                                    settings.soundfont +
                                    "' song.mid </dev/null >fluidsynth.log 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const decoded oracle = decode("oracle.wav");
        const rendered_song song = render_song(midi, settings);
        ASSERT_FALSE(song.file.empty()) << song.why;
        const decoded tool = decode_bytes(song.file, ".wav");
        ASSERT_FALSE(oracle.samples.empty());
        ASSERT_GE(tool.samples.size(), oracle.samples.size());
        EXPECT_LE(tool.samples.size() - oracle.samples.size(), 2u * 44100 * max_tail_seconds);
        EXPECT_TRUE(std::equal(oracle.samples.begin(), oracle.samples.end(), tool.samples.begin()));
        EXPECT_GT(peak(oracle, 0, 1), 1000);
    }
}

// A chord struck at full velocity and volume on every channel and held for a second: far past
// full scale at the synthesizer's own level.
hmp_song_spec loud_chord() {
    hmp_song_spec recipe;
    recipe.tick_rate = 100;
    recipe.tracks.resize(2);
    hmp_track_spec& t = recipe.tracks[1];
    for (uint8_t channel = 0; channel < 16; ++channel) {
        control_change(t, 0, channel, 7, 127);
        control_change(t, 0, channel, 11, 127);
        for (uint8_t key : {57, 60, 64, 69}) note_on(t, 0, channel, key, 127);
    }
    for (uint8_t channel = 0; channel < 16; ++channel) {
        for (uint8_t key : {57, 60, 64, 69})
            note_off(t, channel == 0 && key == 57 ? 100 : 0, channel, key);
    }
    t.end_delta = 50;
    return recipe;
}

// The largest 16-bit sample a peak of -1 dBFS allows, and one step of rounding.
const int ceiling_sample = static_cast<int>(32768 * std::pow(10.0, -1.0 / 20)) + 1;

// The level rule: a song that would clip is rendered at the gain that puts its peak at -1 dBFS,
// in every mode; a quiet song keeps the run's gain exactly, its samples scaled by it.
TEST_F(Render, NoSampleClipsAndAQuietSongKeepsTheGain) {
    const struct {
        const char* what;
        unsigned loops;
        bool pack;
    } modes[] = {{"once", 1, false}, {"looped whole", 2, false}, {"packed", 2, true}};
    for (const auto& mode : modes) {
        for (audio_format format : {audio_format::wav, audio_format::flac}) {
            settings.format = format;
            settings.loops = mode.loops;
            settings.pack = mode.pack;
            const rendered_song song = render_song(midi_of(loud_chord()), settings);
            ASSERT_FALSE(song.file.empty()) << mode.what << ": " << song.why;
            const decoded audio = decode_bytes(song.file, audio_extension(format));
            EXPECT_LE(peak(audio, 0, 100), ceiling_sample) << mode.what;
            EXPECT_GT(peak(audio, 0, 100), ceiling_sample - 40) << mode.what;
            EXPECT_LT(song.gain_db, -1.0) << mode.what;
            ASSERT_TRUE(song.peak_dbfs) << mode.what;
            EXPECT_NEAR(*song.peak_dbfs, -1.0, 1e-4) << mode.what;
            EXPECT_EQ(song.note, "") << mode.what;  // the run's own gain, lowered silently
        }
    }
    settings.format = audio_format::wav;
    settings.loops = 1;
    settings.pack = false;
    const rendered_song quiet = render_song(midi_of(tune()), settings);
    EXPECT_EQ(quiet.gain_db, 0.0);
    ASSERT_TRUE(quiet.peak_dbfs);
    EXPECT_LT(*quiet.peak_dbfs, -1.0);
    settings.gain_db = -6;
    const rendered_song lower = render_song(midi_of(tune()), settings);
    EXPECT_EQ(lower.gain_db, -6.0);
    EXPECT_NEAR(*lower.peak_dbfs, *quiet.peak_dbfs - 6, 1e-4);
    const decoded full = decode_bytes(quiet.file, ".wav");
    const decoded scaled = decode_bytes(lower.file, ".wav");
    ASSERT_EQ(full.samples.size(), scaled.samples.size());
    int off = 0;
    for (size_t i = 0; i < full.samples.size(); ++i) {
        const double expected = full.samples[i] * std::pow(10.0, -6.0 / 20);
        off = std::max(off, static_cast<int>(std::lround(std::fabs(scaled.samples[i] - expected))));
    }
    EXPECT_LE(off, 1);
    // A gain asked for that would clip is lowered, and said so.
    settings.gain_db = 20;
    settings.gain_given = true;
    const rendered_song loud = render_song(midi_of(tune()), settings);
    EXPECT_LT(loud.gain_db, 20.0);
    EXPECT_NEAR(*loud.peak_dbfs, -1.0, 1e-4);
    EXPECT_EQ(loud.note.rfind("gain lowered from +20.0 dB to +", 0), 0u) << loud.note;
    EXPECT_NE(loud.note.find(" dB so that no sample clips"), std::string::npos) << loud.note;
}

// A song without loop markers loops whole with --loops 2 or more: N passes from tick 0 to its
// end, then the fade; played once, or packed, it plays once.
TEST_F(Render, ASongWithoutMarkersLoopsWhole) {
    hmp_song_spec recipe;
    recipe.tick_rate = 100;
    recipe.tracks.resize(2);
    control_change(recipe.tracks[1], 0, 0, 7, 127);
    add_note(recipe.tracks[1], 0, 0, 69, 110, 40);
    recipe.tracks[1].end_delta = 160;  // the song ends at 2 s
    settings.loops = 3;
    settings.fade_seconds = 1;
    const rendered_song song = render_song(midi_of(recipe), settings);
    ASSERT_FALSE(song.file.empty()) << song.why;
    EXPECT_EQ(song.loop_played, "whole_song");
    EXPECT_EQ(song.loop_start_seconds, 0.0);
    EXPECT_EQ(song.loop_end_seconds, 2.0);
    EXPECT_EQ(song.rendered_seconds, 7.0);  // 3 passes of 2 s and the fade
    const decoded audio = decode_bytes(song.file, ".wav");
    EXPECT_EQ(audio.samples.size(), 2u * 7 * 44100);
    for (int pass = 0; pass < 4; ++pass) {  // the fade plays into a fourth
        EXPECT_GT(peak(audio, 2.0 * pass + 0.05, 2.0 * pass + 0.35), 1000) << "pass " << pass;
        if (pass < 3) {
            EXPECT_LE(peak(audio, 2.0 * pass + 1.0, 2.0 * pass + 1.95), 2) << "pass " << pass;
        }
    }
    EXPECT_EQ(render_song(midi_of(held_note_song()), settings).loop_played, "markers");
    // A song of 37 s played 100 times would pass the hour: it plays once rather than not at all.
    hmp_song_spec long_song = recipe;
    long_song.tracks[1].end_delta = uint64_t{37} * 100;
    settings.loops = 100;
    settings.fade_seconds = 0;
    const rendered_song long_once = render_song(midi_of(long_song), settings);
    EXPECT_TRUE(long_once.rendered) << long_once.why;
    EXPECT_EQ(long_once.loop_played, "");
    EXPECT_EQ(long_once.note, "played once: looped whole it would play for more than an hour");

    settings.loops = 1;
    const rendered_song once = render_song(midi_of(recipe), settings);
    EXPECT_EQ(once.loop_played, "");
    EXPECT_FALSE(once.loop_start_seconds);
    EXPECT_LT(once.rendered_seconds, 2.0 + max_tail_seconds);
    settings.loops = 2;
    settings.pack = true;
    const rendered_song packed = render_song(midi_of(recipe), settings);
    EXPECT_EQ(packed.loop_played, "");
    EXPECT_FALSE(packed.loop_length_frames);
    EXPECT_FALSE(holds(packed.file, "smpl"));
}

// A note never let go, its volume turned to 0, sounds for ever in silence (the test's sine is
// a looped sample), and FluidSynth's player plays on while it does: played once, the song's
// tail ends 10 s past its last event all the same.
TEST_F(Render, AVoiceThatNeverEndsIsCutTenSecondsPastTheEnd) {
    hmp_song_spec held;
    held.tick_rate = 100;
    held.tracks.resize(2);
    note_on(held.tracks[1], 0, 0, 60, 100);
    control_change(held.tracks[1], 50, 0, 7, 0);
    held.tracks[1].end_delta = 150;  // the song ends at 2 s
    settings.loops = 1;
    const rendered_song song = render_song(midi_of(held), settings);
    ASSERT_TRUE(song.rendered) << song.why;
    // To a few of FluidSynth's blocks of 64 frames, at which its player moves on.
    EXPECT_NEAR(song.rendered_seconds, 2.0 + max_tail_seconds, 0.01);
}

// A song of no length and no note is a file of no samples that a decoder opens (libsndfile
// writes a FLAC file's metadata only with its first frame). libsndfile's Opus file of no
// samples holds its headers only, which libsndfile does not read back.
TEST_F(Render, ASongOfNoLengthIsAFileOfNoSamples) {
    hmp_song_spec empty;
    empty.tracks.resize(1);
    for (audio_format format : {audio_format::wav, audio_format::flac, audio_format::ogg}) {
        settings.format = format;
        const rendered_song song = render_song(midi_of(empty), settings);
        ASSERT_TRUE(song.rendered) << audio_extension(format) << ": " << song.why;
        EXPECT_EQ(song.note, "rendered as silence: the song strikes no note");
        const decoded audio = decode_bytes(song.file, audio_extension(format));
        EXPECT_EQ(audio.rate, static_cast<int>(sample_rate_of(format))) << audio_extension(format);
        EXPECT_TRUE(audio.samples.empty()) << audio_extension(format);
    }
}

// The loop tags laid in while the file is written are those written into the whole file
// afterwards, in every format, whatever the size of the blocks libsndfile is handed.
TEST(StreamedFile, TagsLaidInAsItIsWrittenAreThoseOfTheWholeFile) {
    scratch_dir dir;
    std::vector<float> samples(size_t{2} * 48000 * 3);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i) * 0.01));
    }
    const frame_loop loop{12345, 67890};
    for (audio_format format :
         {audio_format::wav, audio_format::flac, audio_format::ogg, audio_format::opus}) {
        const uint32_t rate = sample_rate_of(format);
        for (size_t block : {size_t{64}, size_t{5000}}) {
            // The same blocks encode the same samples, tagged afterwards or as they go.
            const auto encode = [&](bytes& file, const std::optional<frame_loop>& tags) {
                audio_encoder encoder;
                std::string why;
                bool encoded =
                    begin_encoding(encoder, rate, format, memory_audio_output(file), why, tags);
                for (size_t done = 0; encoded && done < samples.size() / 2; done += block) {
                    const size_t n = std::min(block, samples.size() / 2 - done);
                    encoded = encode_frames(encoder, samples.data() + 2 * done, n, why);
                }
                if (encoded && finish_encoding(encoder, why)) return true;
                ADD_FAILURE() << why;
                return false;
            };
            bytes whole;
            ASSERT_TRUE(encode(whole, std::nullopt));
            std::string why;
            ASSERT_TRUE(add_loop_tags(whole, format, loop, rate, why)) << why;
            bytes streamed = {1, 2, 3};  // emptied first
            ASSERT_TRUE(encode(streamed, loop));
            EXPECT_EQ(streamed, whole) << audio_extension(format) << " in blocks of " << block;
        }
    }
}

// An output that fails leaves the song not rendered, with the reason; nothing is kept.
TEST_F(Render, AnOutputThatFailsIsNotRendered) {
    struct failing {
        uint64_t allowed = 0;  // bytes written before the failure
    };
    const auto write_at = [](void* context, uint64_t offset, const uint8_t*, size_t n) {
        return offset + n <= static_cast<failing*>(context)->allowed;
    };
    const auto set_length = [](void*, uint64_t) { return true; };
    for (audio_format format : {audio_format::wav, audio_format::flac, audio_format::ogg}) {
        settings.format = format;
        for (uint64_t allowed : {uint64_t{0}, uint64_t{1000}}) {
            failing context{allowed};
            const rendered_song song =
                render_song_into(midi_of(tune()), settings, {&context, write_at, set_length});
            EXPECT_FALSE(song.rendered) << audio_extension(format);
            EXPECT_FALSE(song.why.empty()) << audio_extension(format);
        }
    }
    const auto refuse_length = [](void*, uint64_t) { return false; };
    failing context{1 << 30};
    const rendered_song song =
        render_song_into(midi_of(tune()), settings, {&context, write_at, refuse_length});
    EXPECT_FALSE(song.rendered);
    EXPECT_EQ(song.why, "the audio file could not be written");
}

}  // namespace
