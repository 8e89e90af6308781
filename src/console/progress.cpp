#include "console/progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "console/messages.h"
#include "platform/platform.h"

namespace {

struct progress_state {
    // Decided when an input starts; progress_song_rendered may still switch it on later.
    bool enabled = false;
    bool shown = false;  // a line stands on the terminal now
    bool known_size = true;
    // Bytes of the current input; the drawn line uses it only when known_size is true.
    uint64_t total = 0;
    uint64_t songs = 0;
    double started = 0;
    // Time of the last drawing, or of the start before there was one; the 0.1 second limit counts
    // from it.
    double last_drawn = 0;
    std::string label;     // "[2/17] NAME: " in a run over several files
    uint64_t scanned = 0;  // at the last update
    double rendered = 0;   // seconds of music rendered (--render), over the whole run
    bool renders = false;  // the line counts them
} state;

// Renders queued and finished over the whole run, counted by the threads that queue and render
// them, whichever scan found the songs.
std::atomic<uint64_t> renders_queued{0};
std::atomic<uint64_t> renders_finished{0};

// The steady clock does not jump when the system time is set. Its value means something only as a
// difference between two calls.
double now_seconds() {
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_start).count();
}

void format_size(char* out, size_t size, double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    std::snprintf(out, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

}  // namespace

constexpr uint64_t threshold = uint64_t{64} << 20;

void progress_start(uint64_t total, bool known_size) {
    // The reset below would lose this flag, which progress_count_rendering sets before the first
    // input starts.
    const bool renders = state.renders;
    state = progress_state{};
    state.renders = renders;
    state.enabled = (!known_size || total > threshold) && stderr_is_terminal();
    state.known_size = known_size;
    state.total = total;
    state.started = now_seconds();
    state.last_drawn = state.started;
}

void progress_start_input(size_t index, size_t count, const std::string& name, uint64_t total,
                          bool known_size) {
    // Input 1 begins a new run, so the songs and rendered seconds start from zero; later inputs
    // carry them on.
    const bool first = index == 1;
    const uint64_t songs = first ? 0 : state.songs;
    // Carried over between inputs, so that many small files in a row do not redraw the line more
    // often than the limit allows.
    const double last_drawn = first ? now_seconds() : state.last_drawn;
    // Kept for every input: a line left by the previous one is still on the terminal, and
    // progress_clear erases it only while this is true.
    const bool shown = state.shown;
    const double rendered = first ? 0 : state.rendered;
    const bool renders = state.renders;
    state = progress_state{};
    state.rendered = rendered;
    state.renders = renders;
    state.enabled = stderr_is_terminal();
    state.known_size = known_size;
    state.shown = shown;
    state.total = total;
    state.songs = songs;
    state.started = now_seconds();
    state.last_drawn = last_drawn;
    state.label = "[" + std::to_string(index) + "/" + std::to_string(count) + "] " +
                  shown_name(name, true) + ": ";
}

void progress_update(uint64_t scanned) {
    state.scanned = scanned;
    if (!state.enabled || (!state.known_size && scanned <= threshold)) return;
    const double now = now_seconds();
    if (now - state.last_drawn < 0.1) return;
    state.last_drawn = now;
    char music[96] = "";
    const uint64_t finished = renders_finished.load(std::memory_order_relaxed);
    const uint64_t queued = std::max(finished, renders_queued.load(std::memory_order_relaxed));
    if (state.renders) {
        std::snprintf(music, sizeof music, ", %llu rendered, %llu left, %.0f s of music",
                      static_cast<unsigned long long>(finished),
                      static_cast<unsigned long long>(queued - finished), state.rendered);
    }
    if (state.known_size && scanned > state.total) scanned = state.total;
    char done[32];
    char total[32];
    char speed[32];
    format_size(done, sizeof done, static_cast<double>(scanned));
    format_size(total, sizeof total, static_cast<double>(state.total));
    format_size(speed, sizeof speed, static_cast<double>(scanned) / (now - state.started));
    const double share =
        state.total == 0 ? 100.0
                         : 100.0 * static_cast<double>(scanned) / static_cast<double>(state.total);
    // Songs queued to render ahead of their turn are found, though not yet told.
    const auto songs = static_cast<unsigned long long>(std::max(state.songs, queued));
    const char* plural = songs == 1 ? "" : "s";
    std::fflush(stdout);
    // \r and "erase to the end of the line" redraw it in place.
    if (state.known_size) {
        std::fprintf(stderr, "\r%s%3.0f%% scanned (%s of %s), %s/s, %llu song%s found%s%s",
                     state.label.c_str(), share, done, total, speed, songs, plural, music,
                     erase_line_end);
    } else {
        std::fprintf(stderr, "\r%s%s scanned, %s/s, %llu song%s found%s%s", state.label.c_str(),
                     done, speed, songs, plural, music, erase_line_end);
    }
    std::fflush(stderr);
    state.shown = true;
}

void progress_song_found() {
    ++state.songs;
}

// Does nothing when no line stands, so it can be called before any output without erasing
// something else.
void progress_clear() {
    if (!state.shown) return;
    std::fputc('\r', stderr);
    std::fputs(erase_line_end, stderr);
    std::fflush(stderr);
    state.shown = false;
}

void progress_count_rendering() {
    state.renders = true;
}

void progress_render_queued() {
    renders_queued.fetch_add(1, std::memory_order_relaxed);
}

void progress_render_finished() {
    renders_finished.fetch_add(1, std::memory_order_relaxed);
}

void progress_redraw() {
    if (!state.renders) return;
    // Rendering takes long whatever the input's size: the line is shown on a terminal, and
    // drawn again while a song's render is waited for and as each song's audio is told.
    if (!state.enabled) state.enabled = state.known_size && stderr_is_terminal();
    progress_update(state.scanned);
}

void progress_song_rendered(double seconds) {
    if (!state.renders) return;
    state.rendered += seconds;
    progress_redraw();
}
