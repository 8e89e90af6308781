#include "audio/pack_render.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_encode.h"
#include "audio/song_synthesis.h"

uint64_t frame_at(double seconds, uint32_t rate) {
    return static_cast<uint64_t>(std::llround(seconds * rate));
}

frame_loop loop_frames(const midi_timeline& timeline, song_loop loop, uint32_t rate) {
    const double tick_seconds = seconds_per_tick(timeline);
    const uint64_t start = frame_at(static_cast<double>(loop.start) * tick_seconds, rate);
    const uint64_t end = frame_at(static_cast<double>(loop.end) * tick_seconds, rate);
    return {start, end > start ? end - start : 0};
}

bool render_pack(const midi_timeline& timeline, song_loop loop, frame_loop frames,
                 const song_synthesis& synthesis, audio_encoder& encoder, std::string& why) {
    const uint32_t rate = sample_rate_of(synthesis.settings->format);
    const uint64_t loop_end = frames.start + frames.length;
    // The events go on a whole pass past the second's end, so that it never runs out of music
    // whatever the rounding.
    const uint64_t length = loop.end - loop.start;
    const midi_timeline unrolled =
        unroll_loop(timeline, loop, loop.end + 2 * length, synthesis_defaults(synthesis));
    const std::vector<uint8_t> smf = write_midi_timeline(unrolled);
    // Frames [0, start) are the intro; [start, end), the first pass, are dropped; [end, end +
    // length), the second, follow the intro.
    const sample_sink keep = [&encoder, frames, loop_end](const float* samples, size_t n,
                                                          uint64_t first, std::string& reason) {
        const uint64_t last = first + n;
        const uint64_t a = std::max(first, std::min(last, frames.start));
        const uint64_t b = std::max(first, std::min(last, loop_end));
        if (a > first && !encode_frames(encoder, samples, static_cast<size_t>(a - first), reason)) {
            return false;
        }
        return b >= last || encode_frames(encoder, samples + 2 * (b - first),
                                          static_cast<size_t>(last - b), reason);
    };
    synthesis_length wanted;
    wanted.frames = loop_end + frames.length;
    uint64_t rendered = 0;
    return synthesize_song(synthesis, smf.data(), smf.size(), rate, wanted, keep, rendered, why);
}
