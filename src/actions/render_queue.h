#pragma once

// The run's render threads: one pool that every song of every input shares, whichever thread
// found it. A song is queued with how long it plays, and the pool starts the longest queued
// first, so that the run is not left waiting for a long song started last. The songs are still
// told in their order: the thread that tells a song waits for its render (`wait_render`).
//
// Before its first render the pool gathers songs for `render_gather_window`, or until the
// queue is full: the scan finds songs far faster than they render, so that the longest of a
// small archive are all known before any starts. From then on a free thread takes the longest
// song queued at once. Nothing a render thread does waits on a scan, so a scan or a teller that
// waits for the pool (a full queue, a song's turn) always sees it move on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/run_settings.h"

// Songs queued and not yet started, at most: a song that would be one more waits for a thread
// to take one. Each holds its MIDI file and its opened output (a file descriptor).
constexpr size_t render_queue_size = 256;

// How long the pool gathers songs before its first render.
constexpr std::chrono::milliseconds render_gather_window{40};

struct render_ticket;  // one queued render, shared by the pool and the song's holder
struct render_pool;    // threads and their queue

// A queued render, held by the song it is for. Dropped before its render is waited for (a run
// that stops), the render is taken off the queue, or left to end on its own where it runs; its
// job owns everything it works with.
struct render_hold {
    std::shared_ptr<render_ticket> ticket;

    render_hold() = default;
    explicit render_hold(std::shared_ptr<render_ticket> queued) : ticket(std::move(queued)) {}
    render_hold(render_hold&& other) noexcept = default;
    render_hold& operator=(render_hold&& other) noexcept;
    render_hold(const render_hold&) = delete;
    render_hold& operator=(const render_hold&) = delete;
    ~render_hold();
};

// A pool of `threads` render threads: fewer where the system gives fewer; null with one line in
// `error` where it gives none.
std::unique_ptr<render_pool, void (*)(render_pool*)> make_render_pool(unsigned threads,
                                                                      std::string& error);

// Starts the run's pool, once, before the first song is queued; false with `error` as above.
// Its threads stay until the process ends.
bool start_run_renders(unsigned threads, std::string& error);

// The run's pool; null before `start_run_renders`.
render_pool* run_renders();

// Queues `job`, a song that plays for about `seconds`, and returns at once, or once the queue
// has room. Without a pool `job` runs here, before this returns. A job does not throw.
render_hold queue_render(render_pool* pool, double seconds, std::function<void()> job);

// Whether the render is done (or nothing was queued).
bool render_done(const render_hold& hold);

// Waits until the render is done, calling `meanwhile` about ten times a second while it waits.
void wait_render(render_hold& hold, const std::function<void()>& meanwhile = nullptr);

// How long the song of `smf` plays as `settings` render it: to its loop's end with a pack, with
// its loops and fade where it loops, else to its last event. 0 where the file cannot be read.
double estimated_render_seconds(const std::vector<uint8_t>& smf, const render_settings& settings);
