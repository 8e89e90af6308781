#include "actions/render.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_encode.h"
#include "audio/loop_unroll.h"
#include "audio/midi_timeline.h"
#include "audio/pack_render.h"
#include "audio/song_synthesis.h"

namespace {

bool strikes_a_note(const midi_timeline& timeline) {
    return std::any_of(timeline.events.begin(), timeline.events.end(), is_note_on);
}

// Encodes the samples as they come, the last `fade` frames of `total` faded linearly from full
// to silence.
sample_sink encoding_sink(audio_encoder& encoder, uint64_t total, uint64_t fade) {
    return [&encoder, total, fade](const float* samples, size_t frames, uint64_t first,
                                   std::string& why) {
        const uint64_t fade_start = total - std::min(fade, total);
        if (fade == 0 || first + frames <= fade_start) {
            return encode_frames(encoder, samples, frames, why);
        }
        float faded[2 * 64];
        size_t done = 0;
        while (done < frames) {
            const size_t n = std::min<size_t>(frames - done, 64);
            for (size_t i = 0; i < n; ++i) {
                const uint64_t at = first + done + i;
                const float gain =
                    at < fade_start ? 1.0f
                                    : static_cast<float>(total - at) / static_cast<float>(fade + 1);
                faded[2 * i] = samples[2 * (done + i)] * gain;
                faded[2 * i + 1] = samples[2 * (done + i) + 1] * gain;
            }
            if (!encode_frames(encoder, faded, n, why)) return false;
            done += n;
        }
        return true;
    };
}

}  // namespace

bool start_rendering(const render_settings& settings, std::string& error) {
    return start_synthesis(settings, error);
}

rendered_song render_song(const std::vector<uint8_t>& smf, const render_settings& settings,
                          const opl_song_banks* banks) {
    rendered_song result;
    const song_synthesis synthesis = synthesis_for(settings, banks);
    result.why = synthesis_refusal(synthesis);
    if (!result.why.empty()) return result;
    result.melodic_bank = synthesis.banks.melodic_name;
    result.drum_bank = synthesis.banks.drum_name;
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

    const bool silent = !strikes_a_note(timeline);
    if (settings.pack && !silent && loop) {
        // Rendered to the end of the loop's second pass, a loop past the loop end.
        const double ticks = 2 * static_cast<double>(loop->end) - static_cast<double>(loop->start);
        if (ticks * tick_seconds > max_rendered_seconds) {
            result.why = "it would play for more than an hour";
            return result;
        }
        const frame_loop frames = loop_frames(timeline, *loop, rate);
        if (frames.length > 0) {
            if (render_pack(timeline, *loop, frames, synthesis, result.file, result.why)) {
                result.loop_start_frame = frames.start;
                result.loop_length_frames = frames.length;
                result.rendered_seconds = static_cast<double>(frames.start + frames.length) / rate;
            }
            return result;
        }
    }
    const bool looped = !silent && loop && settings.loops >= 2 && !settings.pack;
    const uint64_t fade = frame_at(settings.fade_seconds, rate);
    uint64_t frames = 0;
    if (silent) frames = frame_at(static_cast<double>(timeline.end_tick) * tick_seconds, rate);
    if (looped) {
        const uint64_t ticks = loop->start + settings.loops * (loop->end - loop->start);
        frames = frame_at(static_cast<double>(ticks) * tick_seconds, rate) + fade;
    }
    const double plays = looped ? static_cast<double>(frames) / rate
                                : static_cast<double>(timeline.end_tick) * tick_seconds;
    if (plays > max_rendered_seconds) {
        result.why = "it would play for more than an hour";
        return result;
    }
    audio_encoder encoder;
    if (!begin_encoding(encoder, rate, settings.format, frames, result.file, result.why)) {
        return result;
    }
    bool rendered = true;
    if (silent) {
        const std::vector<float> silence(2 * size_t{4096}, 0.0f);
        for (uint64_t done = 0; rendered && done < frames;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(frames - done, 4096));
            rendered = encode_frames(encoder, silence.data(), n, result.why);
            done += n;
        }
        result.note = "rendered as silence: the song strikes no note";
    } else if (looped) {
        const uint64_t length = loop->end - loop->start;
        const uint64_t ticks = loop->start + settings.loops * length;
        // The events go on a whole loop past the fade's end, so that the fade never runs out
        // of music whatever the rounding.
        const uint64_t fade_ticks =
            static_cast<uint64_t>(std::ceil(settings.fade_seconds / tick_seconds));
        const midi_timeline unrolled = unroll_loop(timeline, *loop, ticks + fade_ticks + length,
                                                   synthesis_defaults(synthesis));
        const std::vector<uint8_t> file = write_midi_timeline(unrolled);
        synthesis_length wanted;
        wanted.frames = frames;
        rendered = synthesize_song(synthesis, file.data(), file.size(), rate, wanted,
                                   encoding_sink(encoder, wanted.frames, fade), frames, result.why);
    } else {
        synthesis_length wanted;
        wanted.tail_cap = frame_at(max_tail_seconds, rate);
        rendered = synthesize_song(synthesis, smf.data(), smf.size(), rate, wanted,
                                   encoding_sink(encoder, 0, 0), frames, result.why);
    }
    if (!rendered || !finish_encoding(encoder, result.why)) {
        result.file.clear();
        return result;
    }
    result.rendered_seconds = static_cast<double>(frames) / rate;
    return result;
}
