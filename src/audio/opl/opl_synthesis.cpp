/*
 * Alternates two steps over a MIDI event list: render the chip up to an event's frame, then pass
 * the event to the driver and its register writes on to the chip, so that a write is heard from
 * its own frame onward. Samples gather in a buffer that events don't cut short, and the sink gets
 * full blocks until the final flush. Rendering ends at a fixed frame count or after a tail.
 */
#include "audio/opl/opl_synthesis.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "audio/midi_timeline.h"
#include "audio/opl/opl_chip.h"
#include "audio/opl/opl_driver.h"
#include "audio/pack_render.h"

namespace {

constexpr uint32_t block_frames = 64;

// A voice whose envelope has died away still leaves a step of output, ±1, in the chip's
// samples: a block is silent when no sample is further from 0 than one step a voice.

// The chip's samples on their way to the sink, a whole block at a time.
struct block_output {
    opl_chip& chip;
    const sample_sink& sink;
    uint64_t& frames;  // handed to the sink
    std::string& why;
    int quiet = 0;  // the residue of the voices: see above
    int16_t chip_samples[2 * block_frames] = {};
    float samples[2 * block_frames] = {};
    uint32_t filled = 0;
    bool last_silent = false;

    // Counts the buffered frames too, so this is the song position; `frames` alone can lag behind
    // it.
    uint64_t made() const { return frames + filled; }

    bool flush() {
        if (filled == 0) return true;
        last_silent = true;
        for (uint32_t i = 0; i < 2 * filled; ++i) {
            samples[i] = static_cast<float>(chip_samples[i]) / 32768.0f;
            if (chip_samples[i] > quiet || chip_samples[i] < -quiet) last_silent = false;
        }
        const uint32_t n = filled;
        filled = 0;
        // `frames` is still this block's first frame here and moves on only once the sink accepts,
        // so a refused block isn't counted.
        if (!sink(samples, n, frames, why)) return false;
        frames += n;
        return true;
    }

    // On to frame `until` of the song.
    bool render_to(uint64_t until) {
        while (made() < until) {
            // Stops at the target or the block's end, whichever comes first: with 40 frames held
            // and 100 to go, it makes 24, 64 and 12, and the 12 wait for a later call.
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(until - made(), block_frames - filled));
            generate_opl(chip, chip_samples + 2 * size_t{filled}, n);
            filled += n;
            if (filled == block_frames && !flush()) return false;
        }
        return true;
    }
};

void send_writes(opl_driver& driver, opl_chip& chip) {
    for (const opl_write& w : driver.writes) write_opl(chip, w.reg, w.value);
    driver.writes.clear();
}

}  // namespace

bool synthesize_opl(const uint8_t* smf, size_t size, uint32_t sample_rate, int voices,
                    const opl_song_banks& banks, synthesis_length length, const sample_sink& sink,
                    uint64_t& frames, std::string& why) {
    frames = 0;
    midi_timeline timeline;
    if (!read_midi_timeline(smf, size, timeline) || timeline.division == 0) {
        why = "its MIDI file cannot be read";
        return false;
    }
    opl_chip_pointer chip = make_opl_chip(sample_rate, why);
    if (!chip) return false;
    opl_driver driver;
    start_opl_driver(driver, voices, banks.melodic, banks.drums);
    send_writes(driver, *chip);

    block_output out{*chip, sink, frames, why, driver.voices};
    const uint64_t cap = length.frames;
    double seconds = 0;
    uint64_t tick = 0;
    uint32_t tempo = 500000;
    const auto advance = [&](uint64_t to) {
        // Uses the tempo in force before the event, so it must run before a tempo change is
        // stored. At 500000 microseconds a quarter note and a division of 96, 48 ticks add 0.25 s.
        seconds += static_cast<double>(to - tick) * tempo / (1e6 * timeline.division);
        tick = to;
    };
    for (const timed_event& event : timeline.events) {
        advance(event.tick);
        uint64_t at = frame_at(seconds, sample_rate);
        if (cap != 0 && at >= cap) break;
        if (!out.render_to(at)) return false;
        const std::vector<uint8_t>& bytes = event.bytes;
        if (bytes.size() == 6 && bytes[0] == 0xFF && bytes[1] == 0x51 && bytes[2] == 3) {
            // Three bytes, high first: 07 A1 20 gives 500000. The driver isn't handed this event.
            tempo = static_cast<uint32_t>((bytes[3] << 16) | (bytes[4] << 8) | bytes[5]);
            continue;
        }
        drive_opl_event(driver, bytes.data(), bytes.size());
        send_writes(driver, *chip);
    }
    if (cap != 0) return out.render_to(cap) && out.flush();

    // The max keeps the unsigned tick difference from wrapping if the end tick lies before the
    // last event.
    advance(std::max(tick, timeline.end_tick));
    if (!out.render_to(frame_at(seconds, sample_rate))) return false;
    // The song has ended: on, a block at a time, until no key is on and a block is silent.
    const uint64_t end = out.made();
    for (;;) {
        const uint64_t tail = out.made() - end;
        if (tail >= length.tail_cap) break;
        // `last_silent` describes the latest flushed block, so it counts only with nothing
        // buffered since and some frames made past the end.
        if (tail > 0 && out.filled == 0 && out.last_silent && !opl_voices_sounding(driver)) break;
        // Completes the open block first: with 20 frames held, this step makes 44, or fewer if the
        // tail cap comes sooner.
        const uint64_t next = out.made() + (block_frames - out.filled);
        if (!out.render_to(std::min(next, end + length.tail_cap))) return false;
    }
    return out.flush();
}

bool load_opl_bank_file(const std::string& path, opl_bank& bank, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = path + ": cannot be read";
        return false;
    }
    std::string why;
    if (!read_opl_bank(bytes.data(), bytes.size(), bank, why)) {
        error = path + ": not an instrument bank: " + why;
        return false;
    }
    return true;
}
