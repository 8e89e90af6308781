// The run's render threads: the longest queued song starts first, a song dropped before its turn
// is never rendered, and the estimate of a song's length follows the render's rules.

#include "actions/render_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "audio/midi_timeline.h"

namespace {

// A job that holds the pool's one thread until `open` is called, so that the songs queued
// meanwhile all wait together.
struct gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool opened = false;

    std::function<void()> job() {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [this] { return opened; });
        };
    }
    void wait_entered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }
};

// A pool of one thread, held by a gate until the songs of a test are queued.
class RenderQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        pool = make_render_pool(1, error);
        ASSERT_TRUE(pool) << error;
        first = queue_render(pool.get(), 1, busy.job());
        busy.wait_entered();
    }
    void TearDown() override { wait_render(first); }

    std::unique_ptr<render_pool, void (*)(render_pool*)> pool{nullptr, nullptr};
    gate busy;
    render_hold first;
};

TEST_F(RenderQueue, StartsTheLongestQueuedSongFirst) {
    std::mutex mutex;
    std::vector<int> order;
    // Equal lengths keep the order they were queued in.
    const std::vector<double> seconds = {30, 95.5, 2, 95.5, 61, 0};
    std::vector<render_hold> holds;
    for (size_t i = 0; i < seconds.size(); ++i) {
        holds.push_back(queue_render(pool.get(), seconds[i], [&mutex, &order, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(static_cast<int>(i));
        }));
    }
    EXPECT_FALSE(render_done(holds[0]));
    busy.open();
    for (render_hold& hold : holds) wait_render(hold);
    for (const render_hold& hold : holds) EXPECT_TRUE(render_done(hold));
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 0, 2, 5}));
}

TEST_F(RenderQueue, ASongDroppedBeforeItsTurnIsNeverRendered) {
    std::atomic<int> ran{0};
    render_hold kept = queue_render(pool.get(), 5, [&ran] { ran += 1; });
    {
        render_hold dropped = queue_render(pool.get(), 10, [&ran] { ran += 100; });
    }
    // A hold given another render drops the one it held.
    render_hold replaced = queue_render(pool.get(), 20, [&ran] { ran += 1000; });
    replaced = queue_render(pool.get(), 3, [&ran] { ran += 10; });
    busy.open();
    wait_render(kept);
    wait_render(replaced);
    EXPECT_EQ(ran.load(), 11);
}

TEST(RenderQueueAlone, EveryThreadTakesASongOnceTheWindowEnds) {
    constexpr int threads = 4;
    std::string error;
    auto pool = make_render_pool(threads, error);
    ASSERT_TRUE(pool) << error;
    // Each song waits until all are under way: they meet only if every thread took one.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int met = 0;
    std::vector<render_hold> holds;
    holds.reserve(threads);
    for (int i = 0; i < threads; ++i) {
        holds.push_back(queue_render(pool.get(), 10 + i, [&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++running;
            changed.notify_all();
            if (changed.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return running == threads; })) {
                ++met;
            }
        }));
    }
    for (render_hold& hold : holds) wait_render(hold);
    EXPECT_EQ(met, threads);
}

TEST(RenderQueueAlone, WithoutAPoolTheJobRunsAtOnce) {
    bool ran = false;
    render_hold hold = queue_render(nullptr, 4, [&ran] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(render_done(hold));
    wait_render(hold);
    EXPECT_TRUE(render_done(render_hold()));
}

void add_meta_text(midi_timeline& timeline, uint64_t tick, const char* text) {
    timed_event event;
    event.tick = tick;
    const size_t n = std::strlen(text);
    event.bytes = {0xFF, 0x06, static_cast<uint8_t>(n)};
    event.bytes.insert(event.bytes.end(), text, text + n);
    timeline.events.push_back(event);
}

// 120 ticks a quarter at 120 beats a minute: 240 ticks a second; a note at 0, the song ending at
// 24 s, with a loop from 2 s to 10 s when `looped`.
std::vector<uint8_t> song(bool looped) {
    midi_timeline timeline;
    timeline.division = 120;
    timeline.tempo = 500000;
    timed_event note;
    note.bytes = {0x90, 60, 100};
    timeline.events.push_back(note);
    if (looped) {
        add_meta_text(timeline, 480, "loopStart");
        add_meta_text(timeline, 2400, "loopEnd");
    }
    timeline.end_tick = 5760;
    return write_midi_timeline(timeline);
}

TEST(RenderEstimate, TheLengthTheRenderPlays) {
    struct case_row {
        const char* what;
        bool looped;
        unsigned loops;
        double fade;
        bool pack;
        double seconds;
    };
    const case_row rows[] = {
        {"two passes of the loop, then the fade", true, 2, 8, false, 2 + 2 * 8 + 8},
        {"five passes, no fade", true, 5, 0, false, 2 + 5 * 8},
        {"one pass plays the song once", true, 1, 8, false, 24},
        {"a pack ends at the loop's end", true, 2, 8, true, 10},
        {"no loop: three passes of the whole song, then the fade", false, 3, 8, false, 3 * 24 + 8},
        {"no loop, one pass: the song once", false, 1, 8, false, 24},
        {"no loop in a pack plays the song once", false, 2, 8, true, 24},
    };
    for (const case_row& row : rows) {
        render_settings settings;
        settings.loops = row.loops;
        settings.fade_seconds = row.fade;
        settings.pack = row.pack;
        EXPECT_DOUBLE_EQ(estimated_render_seconds(song(row.looped), settings), row.seconds)
            << row.what;
    }
    EXPECT_EQ(estimated_render_seconds({0x4D, 0x54, 0x68}, render_settings{}), 0)
        << "a file that cannot be read";
}

}  // namespace
