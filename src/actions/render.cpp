#include "actions/render.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_encode.h"
#include "audio/loop_unroll.h"
#include "audio/midi_timeline.h"
#include "audio/synthesis.h"

namespace {

// The frame at `seconds`, to the nearest.
uint64_t frame_at(double seconds, uint32_t rate) {
    return static_cast<uint64_t>(std::llround(seconds * rate));
}

// Fades the last `frames` frames of `samples` linearly from full to silence.
void fade_out(std::vector<float>& samples, uint64_t frames) {
    const uint64_t total = samples.size() / 2;
    const uint64_t first = total - std::min(frames, total);
    for (uint64_t i = first; i < total; ++i) {
        const float gain = static_cast<float>(total - i) / static_cast<float>(frames + 1);
        samples[2 * i] *= gain;
        samples[2 * i + 1] *= gain;
    }
}

bool strikes_a_note(const midi_timeline& timeline) {
    return std::any_of(timeline.events.begin(), timeline.events.end(), is_note_on);
}

}  // namespace

const char* audio_extension(audio_format format) {
    switch (format) {
        case audio_format::flac:
            return ".flac";
        case audio_format::ogg:
            return ".ogg";
        case audio_format::opus:
            return ".opus";
        case audio_format::wav:
        case audio_format::none:
            break;
    }
    return ".wav";
}

bool start_rendering(const render_settings& settings, std::string& error) {
    return load_run_soundfont(settings.soundfont, error);
}

rendered_song render_song(const std::vector<uint8_t>& smf, const render_settings& settings) {
    rendered_song result;
    midi_timeline timeline;
    if (!read_midi_timeline(smf.data(), smf.size(), timeline)) {
        result.why = "its MIDI file cannot be read";
        return result;
    }
    const uint32_t rate = sample_rate_of(settings.format);
    const double tick_seconds = seconds_per_tick(timeline);
    const std::optional<song_loop> loop = find_loop(timeline);
    if (loop) {
        result.loop_start_seconds = static_cast<double>(loop->start) * tick_seconds;
        result.loop_end_seconds = static_cast<double>(loop->end) * tick_seconds;
    }

    std::vector<float> samples;
    if (!strikes_a_note(timeline)) {
        const uint64_t frames =
            frame_at(static_cast<double>(timeline.end_tick) * tick_seconds, rate);
        samples.assign(2 * frames, 0.0f);
        result.note = "rendered as silence: the song strikes no note";
    } else if (loop && settings.loops >= 2) {
        const uint64_t length = loop->end - loop->start;
        const uint64_t looped = loop->start + settings.loops * length;
        const uint64_t fade = frame_at(settings.fade_seconds, rate);
        // The events go on a whole loop past the fade's end, so that the fade never runs out
        // of music whatever the rounding.
        const uint64_t fade_ticks =
            static_cast<uint64_t>(std::ceil(settings.fade_seconds / tick_seconds));
        const midi_timeline unrolled =
            unroll_loop(timeline, *loop, looped + fade_ticks + length, synthesizer_defaults());
        const std::vector<uint8_t> file = write_midi_timeline(unrolled);
        synthesis_length frames;
        frames.frames = frame_at(static_cast<double>(looped) * tick_seconds, rate) + fade;
        if (!synthesize(file.data(), file.size(), rate, frames, samples, result.why)) {
            return result;
        }
        fade_out(samples, fade);
    } else {
        synthesis_length frames;
        frames.tail_cap = frame_at(max_tail_seconds, rate);
        if (!synthesize(smf.data(), smf.size(), rate, frames, samples, result.why)) {
            return result;
        }
    }
    const uint64_t frames = samples.size() / 2;
    result.rendered_seconds = static_cast<double>(frames) / rate;
    if (!encode_audio(samples, rate, settings.format, result.file, result.why)) result.file.clear();
    return result;
}
