#include "actions/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
    // The encoder is held by reference, so it must outlive the sink. `first` is the index of the
    // block's first frame in the whole song, which lets the fade run on across blocks.
    return [&encoder, total, fade](const float* samples, size_t frames, uint64_t first,
                                   std::string& why) {
        // The subtraction is unsigned: the min keeps it from wrapping when the fade is longer than
        // the song, which then fades from frame 0.
        const uint64_t fade_start = total - std::min(fade, total);
        if (fade == 0 || first + frames <= fade_start) {
            return encode_frames(encoder, samples, frames, why);
        }
        // The samples come in const, so they are scaled in a small stack copy, 64 stereo frames at
        // a time.
        float faded[2 * 64];
        size_t done = 0;
        while (done < frames) {
            const size_t n = std::min<size_t>(frames - done, 64);
            for (size_t i = 0; i < n; ++i) {
                const uint64_t at = first + done + i;
                // Dividing by fade + 1 keeps the steps even, with neither full gain nor zero
                // repeated. With total 10 and fade 4, frames 6 to 9 get 4/5, 3/5, 2/5 and 1/5.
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

enum class render_kind { silent, once, looped, pack };

// What every pass of a song's render plays: the same each time, so that a pass made again at
// another gain gives the same samples scaled.
struct render_plan {
    render_kind kind = render_kind::once;
    const song_synthesis* synthesis = nullptr;
    const midi_timeline* timeline = nullptr;
    const std::vector<uint8_t>* smf = nullptr;  // once: the song as written
    std::vector<uint8_t> unrolled;              // looped: the song with its loop played out
    song_loop loop;
    frame_loop pack_frames;  // pack: the loop in frames, which the tags hold
    uint64_t frames = 0;     // silent and looped: the length; pack: the loop's end
    uint64_t fade = 0;
    uint32_t rate = 0;
};

// Renders and encodes the song once into `output` at `gain`: its peak before the gain in
// `peak`, its length in `frames`.
bool render_pass(const render_plan& plan, const audio_output& output, float gain, float& peak,
                 uint64_t& frames, std::string& why) {
    const audio_format format = plan.synthesis->settings->format;
    audio_encoder encoder;
    std::optional<frame_loop> tags;
    if (plan.kind == render_kind::pack) tags = plan.pack_frames;
    if (!begin_encoding(encoder, plan.rate, format, output, why, tags, gain)) return false;
    bool rendered = true;
    frames = plan.frames;
    switch (plan.kind) {
        case render_kind::silent: {
            const std::vector<float> silence(2 * size_t{4096}, 0.0f);
            for (uint64_t done = 0; rendered && done < plan.frames;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(plan.frames - done, 4096));
                rendered = encode_frames(encoder, silence.data(), n, why);
                done += n;
            }
            break;
        }
        case render_kind::looped: {
            synthesis_length wanted;
            wanted.frames = plan.frames;
            rendered = synthesize_song(*plan.synthesis, plan.unrolled.data(), plan.unrolled.size(),
                                       plan.rate, wanted,
                                       encoding_sink(encoder, plan.frames, plan.fade), frames, why);
            break;
        }
        case render_kind::once: {
            synthesis_length wanted;
            wanted.tail_cap = frame_at(max_tail_seconds, plan.rate);
            rendered =
                synthesize_song(*plan.synthesis, plan.smf->data(), plan.smf->size(), plan.rate,
                                wanted, encoding_sink(encoder, 0, 0), frames, why);
            break;
        }
        case render_kind::pack:
            rendered = render_pack(*plan.timeline, plan.loop, plan.pack_frames, *plan.synthesis,
                                   encoder, why);
            frames = plan.pack_frames.start + plan.pack_frames.length;
            break;
    }
    if (!rendered || !finish_encoding(encoder, why)) return false;
    peak = encoder.peak;
    return true;
}

std::string signed_decibels(double db) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", db);
    return text;
}

}  // namespace

bool start_rendering(const render_settings& settings, std::string& error) {
    return start_synthesis(settings, error);
}

float gain_factor(double db) {
    return db == 0 ? 1.0f : static_cast<float>(std::pow(10.0, db / 20));
}

rendered_song render_song(const std::vector<uint8_t>& smf, const render_settings& settings,
                          const opl_song_banks* banks) {
    rendered_song result;
    const audio_output output = memory_audio_output(result.file);
    rendered_song streamed = render_song_into(smf, settings, output, banks);
    streamed.file.swap(result.file);
    if (!streamed.rendered) streamed.file.clear();
    return streamed;
}

rendered_song render_song_into(const std::vector<uint8_t>& smf, const render_settings& settings,
                               const audio_output& output, const opl_song_banks* banks) {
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
    render_plan plan;
    plan.synthesis = &synthesis;
    plan.timeline = &timeline;
    plan.smf = &smf;
    plan.rate = sample_rate_of(settings.format);
    const uint32_t rate = plan.rate;
    const double tick_seconds = seconds_per_tick(timeline);
    const bool silent = !strikes_a_note(timeline);
    std::optional<song_loop> loop = find_loop(timeline);
    if (loop) {
        result.loop_start_seconds = static_cast<double>(loop->start) * tick_seconds;
        result.loop_end_seconds = static_cast<double>(loop->end) * tick_seconds;
    }
    bool whole = !loop && !silent && !settings.pack && settings.loops >= 2 && timeline.end_tick > 0;
    if (whole && static_cast<double>(settings.loops * timeline.end_tick) * tick_seconds +
                         settings.fade_seconds >
                     max_rendered_seconds) {
        // A song that plays for less than an hour once is not refused for its loops.
        whole = false;
        result.note = "played once: looped whole it would play for more than an hour";
    }
    if (whole) {
        // A song without loop markers is looped whole, as the game repeats it.
        loop = song_loop{0, timeline.end_tick};
        result.loop_start_seconds = 0.0;
        result.loop_end_seconds = static_cast<double>(timeline.end_tick) * tick_seconds;
    }

    if (silent) {
        plan.kind = render_kind::silent;
        plan.frames = frame_at(static_cast<double>(timeline.end_tick) * tick_seconds, rate);
    } else if (settings.pack && loop && loop_frames(timeline, *loop, rate).length > 0) {
        plan.kind = render_kind::pack;
        plan.loop = *loop;
        plan.pack_frames = loop_frames(timeline, *loop, rate);
        result.loop_played = "markers";
    } else if (loop && settings.loops >= 2 && !settings.pack) {
        plan.kind = render_kind::looped;
        plan.loop = *loop;
        plan.fade = frame_at(settings.fade_seconds, rate);
        const uint64_t ticks = loop->start + settings.loops * (loop->end - loop->start);
        plan.frames = frame_at(static_cast<double>(ticks) * tick_seconds, rate) + plan.fade;
        result.loop_played = whole ? "whole_song" : "markers";
    }

    double plays = static_cast<double>(timeline.end_tick) * tick_seconds;
    if (plan.kind == render_kind::looped) plays = static_cast<double>(plan.frames) / rate;
    if (plan.kind == render_kind::pack) {
        // Rendered to the end of the loop's second pass, a loop past the loop end.
        plays =
            (2 * static_cast<double>(loop->end) - static_cast<double>(loop->start)) * tick_seconds;
    }
    if (plays > max_rendered_seconds) {
        result.why = "it would play for more than an hour";
        return result;
    }
    if (plan.kind == render_kind::looped) {
        const uint64_t length = loop->end - loop->start;
        const uint64_t ticks = loop->start + settings.loops * length;
        // The events go on a whole loop past the fade's end, so that the fade never runs out
        // of music whatever the rounding.
        const uint64_t fade_ticks =
            static_cast<uint64_t>(std::ceil(settings.fade_seconds / tick_seconds));
        const midi_timeline unrolled = unroll_loop(timeline, *loop, ticks + fade_ticks + length,
                                                   synthesis_defaults(synthesis));
        plan.unrolled = write_midi_timeline(unrolled);
    }

    // The level rule: the run's gain, lowered for a song whose peak would pass the ceiling to
    // the gain that puts its peak there, by rendering it again. The synthesis gives the same
    // samples every time, and the gain scales them exactly.
    const double wanted_db = settings.gain_db;
    float gain = gain_factor(wanted_db);
    float peak = 0;
    uint64_t frames = 0;
    if (!render_pass(plan, output, gain, peak, frames, result.why)) return result;
    const double ceiling = std::pow(10.0, peak_ceiling_dbfs / 20);
    if (static_cast<double>(peak) * gain > ceiling) {
        gain = static_cast<float>(ceiling / peak);
        if (!render_pass(plan, output, gain, peak, frames, result.why)) return result;
        if (settings.gain_given) {
            if (!result.note.empty()) result.note += "; ";
            result.note += "gain lowered from " + signed_decibels(wanted_db) + " to " +
                           signed_decibels(20 * std::log10(gain)) + " so that no sample clips";
        }
    }
    result.gain_db = gain == gain_factor(wanted_db) ? wanted_db : 20 * std::log10(gain);
    if (peak > 0) result.peak_dbfs = 20 * std::log10(static_cast<double>(peak) * gain);
    if (plan.kind == render_kind::silent) {
        result.note = "rendered as silence: the song strikes no note";
    }
    if (plan.kind == render_kind::pack) {
        result.loop_start_frame = plan.pack_frames.start;
        result.loop_length_frames = plan.pack_frames.length;
    }
    result.rendered_seconds = static_cast<double>(frames) / rate;
    result.rendered = true;
    return result;
}
