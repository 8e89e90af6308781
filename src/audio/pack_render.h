#pragma once

// A song rendered for a player that loops the file itself (a source port's music folder): the
// intro, then one pass of the loop, ending exactly at the loop's end, with loop tags that point
// at that pass.

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_encode.h"
#include "audio/loop_tags.h"
#include "audio/loop_unroll.h"
#include "audio/midi_timeline.h"
#include "audio/song_synthesis.h"
#include "settings/run_settings.h"

// The frame at `seconds` at `rate`, to the nearest: where every render places a moment.
uint64_t frame_at(double seconds, uint32_t rate);

// The song's loop in frames at `rate`: its start and end ticks, each at its nearest frame. Its
// length is 0 when both fall on one frame.
frame_loop loop_frames(const midi_timeline& timeline, song_loop loop, uint32_t rate);

// Renders the song with `frames`, its loop in frames at the format's rate (from loop_frames,
// of a length above 0), into `encoder` (begun with `frames` as its loop tags, and finished by
// the caller): the song up to the loop start, then the second pass of the loop as the looped
// render plays it. The file is frames.start + frames.length frames long and ends at the loop's
// end.
//
// The pass kept is the second, not the first, so that the seam is seamless: a player jumping
// from the file's end back to the loop start goes from the end of a pass that followed a pass
// to the start of a pass that follows a pass, the release tails and reverb of the notes struck
// before the loop end sounding on into the loop start as they do in the game. (The first pass
// would begin with the intro's tails at every jump, and its own tails would be cut.) Any
// thread, after start_synthesis. False with a short lower-case reason in `why`.
bool render_pack(const midi_timeline& timeline, song_loop loop, frame_loop frames,
                 const song_synthesis& synthesis, audio_encoder& encoder, std::string& why);
