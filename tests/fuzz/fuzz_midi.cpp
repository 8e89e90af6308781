// libFuzzer target: the MIDI conversion and the song duration on arbitrary bytes. For any input
// the conversion gives either a refusal with a reason or a Standard MIDI File that the strict
// reader accepts, within the cap and the stated bound on its size; the duration is found exactly
// where the event decoder reads every track, as the decoder reads it, and agrees with the file.
// The tracks one sound card plays convert the same way, or are refused with a reason.
//
// An input whose first byte is 0xA5 is a song in brief, so that mutations reach the events
// rather than the 776-byte header: byte 1 gives the track count (1 to 8), bytes 2 and 3 the
// tick rate, and the rest is shared out among the tracks. Any other input is the song itself.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/hmp/hmp_tracks.h"
#include "formats/hmp/midi_convert.h"
#include "formats/hmp/sound_devices.h"
#include "hmp_song_builder.h"
#include "strict_smf.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::vector<uint8_t> song_in_brief(const uint8_t* data, size_t size) {
    hmp_song_spec recipe;
    recipe.tracks.resize(1 + data[1] % 8);
    recipe.tick_rate = data[2] | data[3] << 8;
    recipe.branch_data = false;
    data += 4;
    size -= 4;
    const size_t count = recipe.tracks.size();
    for (size_t i = 0; i < count; ++i) {
        recipe.tracks[i].events.assign(data + size * i / count, data + size * (i + 1) / count);
        recipe.tracks[i].ended = false;  // the bytes are the whole track
    }
    return build_hmp_song(recipe).bytes;
}

// The ticks to the longest track's end, read event by event; false where a track cannot be read.
bool ticks_by_reader(const uint8_t* data, size_t size, uint64_t& last, uint32_t& rate) {
    hmp_song_tracks tracks;
    std::string why;
    if (!read_hmp_tracks(data, size, tracks, why)) return false;
    rate = tracks.header.tick_rate;
    last = 0;
    for (uint32_t i = 0; i < tracks.chunks.size(); ++i) {
        hmp_track_reader reader = hmp_track_events(data, tracks.chunks[i], i);
        uint64_t ticks = 0;
        hmp_event e;
        do {
            if (!next_hmp_event(reader, e, why)) return false;
            ticks += e.delta;
        } while (e.kind != hmp_event_kind::end_of_track);
        if (ticks > last) last = ticks;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> built;
    if (size >= 4 && data[0] == 0xA5) {
        built = song_in_brief(data, size);
        data = built.data();
        size = built.size();
    }
    const midi_conversion c = convert_hmp_to_midi(data, size);
    double seconds = -1;
    std::string why;
    // One card's tracks convert to a file a strict reader takes, or are refused with a reason.
    const midi_conversion card = convert_hmp_for_card(data, size, mpu401_card);
    check(card.smf.empty() != card.why.empty());
    smf_file card_file;
    check(card.smf.empty() || parse_smf(card.smf, card_file, why));
    const bool timed = hmp_song_duration(data, size, seconds, why);
    // The duration's short way through plain tracks answers as the reader does.
    uint64_t ticks = 0;
    uint32_t tick_rate = 0;
    const bool readable = ticks_by_reader(data, size, ticks, tick_rate);
    check(timed == readable);
    check(!timed || seconds == double(ticks) / tick_rate);
    if (c.smf.empty()) {
        check(!c.why.empty() && c.note.empty());
        return 0;
    }
    check(c.why.empty());
    check(c.smf.size() <= max_midi_file_size);
    check(c.smf.size() * 6 <= uint64_t(size) * 115 + 198);
    smf_file f;
    check(parse_smf(c.smf, f, why));
    // A converted song is a readable one, and its file plays for the song's duration: the same
    // ticks, each 1/R s long, or where no file can time that exactly, WildMIDI's tick of
    // 60,000,000 / R us truncated over 60.
    check(timed);
    hmp_song_tracks tracks;
    check(read_hmp_tracks(data, size, tracks, why));
    const double rate = tracks.header.tick_rate;
    const std::vector<uint8_t>& tempo_event = f.tracks.at(0).at(0).data;
    check(tempo_event.size() == 5 && tempo_event[1] == 0x51);
    const double tempo = tempo_event[2] << 16 | tempo_event[3] << 8 | tempo_event[4];
    uint64_t last = 0;
    for (uint64_t end : f.track_ends) last = end > last ? end : last;
    check(std::abs(seconds * rate - double(last)) <= 1e-6 * double(last) + 1e-6);
    const double tick = tempo / f.division, exact = 1e6 / rate;
    if (c.note.find("no exact midi timing") == std::string::npos) {
        check(std::abs(tick - exact) <= 1e-9 * exact);
    } else {
        check(f.division == 60 && tempo == std::floor(60e6 / rate));
    }
    return 0;
}
