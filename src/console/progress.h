#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A progress line on standard error for long scans: the share of the input scanned, the speed
// and the songs found. Shown only when standard error is a terminal and the input is larger
// than 64 MiB, so scripts and pipes see exactly the tool's plain output. There is one standard
// error, so there is one line, kept here.

// Decides whether to show progress for an input of `total` bytes. A stream's size is not known
// (`known_size` false): its line shows the bytes scanned and the speed, without a share, once
// 64 MiB have passed.
void progress_start(uint64_t total, bool known_size = true);

// The same for input `index` (from 1) of `count` in a run over several files: the line then
// begins with "[INDEX/COUNT] NAME", and is shown on a terminal whatever the input's size, since
// the run as a whole may be long. The songs found are counted over the whole run.
void progress_start_input(size_t index, size_t count, const std::string& name, uint64_t total,
                          bool known_size = true);

// Redraws the line for `scanned` bytes, at most ten times a second.
void progress_update(uint64_t scanned);

// Counts a song found, for the line.
void progress_song_found();

// With --render: the line also counts the songs rendered, those queued or being rendered, and
// the seconds of music told, over the whole run ("12 songs found, 3 rendered, 9 left, 840 s of
// music"). Call before the first input starts.
void progress_count_rendering();

// Count a song's render as it is queued and as it ends (or leaves the queue unrendered); any
// thread.
void progress_render_queued();
void progress_render_finished();

// Adds the seconds of a told song's audio (0 where it was not rendered), and draws the line
// again.
void progress_song_rendered(double seconds);

// Draws the line again while rendering, for a thread that waits for a song's render.
void progress_redraw();

// Erases the line, before other output and at the end; the next update draws it again.
void progress_clear();
