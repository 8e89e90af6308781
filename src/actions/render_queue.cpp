/*
 * Runs render jobs on a pool of threads, the longest estimated song first, so that a long one does
 * not start last and run on alone. queue_render puts a ticket in the pool's heap and hands back a
 * hold; a thread in render_songs takes the top ticket, runs its job outside the lock and marks it
 * done, which render_done and wait_render read. Until the first render starts, threads hold back
 * for a short window so that the order has several songs to choose from. Dropping a hold withdraws
 * a job not yet begun. Tickets and queue share the pool's one mutex.
 */
#include "actions/render_queue.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "audio/loop_unroll.h"
#include "audio/midi_timeline.h"
#include "console/progress.h"

struct render_ticket {
    double seconds = 0;
    uint64_t order = 0;  // the queue's count when queued: equal lengths go in song order
    std::function<void()> job;
    // Under the pool's lock.
    bool queued = true;
    // Set when the job has ended and also when it was withdrawn unrun, so it does not tell that
    // the job ran.
    bool done = false;
    // Null when the job ran on the caller's own thread; the hold's functions then take it as done
    // and lock nothing.
    render_pool* pool = nullptr;
};

struct render_pool {
    std::mutex mutex;
    std::condition_variable work;      // a job was queued, the window ended, or the pool stops
    std::condition_variable finished;  // a job ended, or left the queue
    std::vector<std::shared_ptr<render_ticket>> queue;  // a heap, the longest on top
    uint64_t queued_count = 0;
    bool started = false;  // the first render began: the window is over
    // Set again whenever a job enters an empty queue before the start, so a window whose jobs were
    // all withdrawn begins anew.
    std::chrono::steady_clock::time_point first_queued;
    bool stopping = false;
    std::vector<std::thread> threads;
};

namespace {

// The heap's order: the longest on top, then the first queued.
bool plays_shorter(const std::shared_ptr<render_ticket>& a,
                   const std::shared_ptr<render_ticket>& b) {
    if (a->seconds != b->seconds) return a->seconds < b->seconds;
    // The heap's top is its greatest element, so the later ticket must compare as less: of equal
    // songs with orders 3 and 7, 3 comes out first.
    return a->order > b->order;
}

void run_job(render_ticket& ticket) {
    ticket.job();
    ticket.job = nullptr;  // what the job owns goes now, not when its song is told
}

void render_songs(render_pool& pool) {
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        if (pool.stopping) return;
        if (pool.queue.empty()) {
            pool.work.wait(lock);
            continue;
        }
        // A full queue ends the window early: queue_render blocks then, so waiting longer could
        // gather no more songs.
        if (!pool.started && pool.queue.size() < render_queue_size) {
            const auto window_end = pool.first_queued + render_gather_window;
            if (std::chrono::steady_clock::now() < window_end) {
                pool.work.wait_until(lock, window_end);
                continue;
            }
        }
        if (!pool.started) {
            // The window is over for every thread, also those a wakeup during it missed.
            pool.started = true;
            pool.work.notify_all();
        }
        std::pop_heap(pool.queue.begin(), pool.queue.end(), plays_shorter);
        std::shared_ptr<render_ticket> ticket = std::move(pool.queue.back());
        pool.queue.pop_back();
        ticket->queued = false;
        lock.unlock();
        pool.finished.notify_all();  // a queue that was full has room
        run_job(*ticket);
        progress_render_finished();
        // Set under the lock, or a waiter could check it, miss the notification and sleep on.
        lock.lock();
        ticket->done = true;
        lock.unlock();
        pool.finished.notify_all();
        ticket.reset();
        lock.lock();
    }
}

// Each thread ends the job it is on and then leaves, so jobs still queued are not run. Tickets
// keep a plain pointer to the pool whose mutex their holds lock, so the holds must be gone before
// this.
void stop_pool(render_pool* pool) {
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping = true;
    }
    pool->work.notify_all();
    for (std::thread& thread : pool->threads) thread.join();
    delete pool;
}

// Goes with a null pool, for which unique_ptr calls no deleter but still needs one that is not
// null.
void leave_pool(render_pool*) {}

render_pool* the_run_renders = nullptr;

}  // namespace

render_hold& render_hold::operator=(render_hold&& other) noexcept {
    if (this != &other) {
        // Takes the ticket held until now; its destructor withdraws that job if it is still
        // queued.
        render_hold dropped(std::move(*this));
        ticket = std::move(other.ticket);
    }
    return *this;
}

render_hold::~render_hold() {
    if (!ticket || ticket->pool == nullptr) return;
    render_pool& pool = *ticket->pool;
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!ticket->queued) return;  // under way, or done: its job owns what it works with
    const auto at = std::find(pool.queue.begin(), pool.queue.end(), ticket);
    if (at == pool.queue.end()) return;
    pool.queue.erase(at);
    // Erasing from the middle breaks the heap's order, which the next pop_heap relies on.
    std::make_heap(pool.queue.begin(), pool.queue.end(), plays_shorter);
    ticket->queued = false;
    ticket->done = true;
    // Balances the progress_render_queued of queue_render, as no thread will report this job.
    progress_render_finished();
    pool.finished.notify_all();
}

std::unique_ptr<render_pool, void (*)(render_pool*)> make_render_pool(unsigned threads,
                                                                      std::string& error) {
    std::unique_ptr<render_pool, void (*)(render_pool*)> pool(new render_pool, stop_pool);
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        try {
            render_pool* held = pool.get();
            pool->threads.emplace_back([held] { render_songs(*held); });
        } catch (const std::exception& failure) {
            if (i > 0) break;  // the threads started do the work
            error = std::string("cannot start a thread to render with: ") + failure.what();
            return {nullptr, leave_pool};
        }
    }
    return pool;
}

bool start_run_renders(unsigned threads, std::string& error) {
    // A later call keeps the first pool and ignores its own thread count. The pointer has no lock,
    // so the first call must end before other threads use it.
    if (the_run_renders != nullptr) return true;
    auto pool = make_render_pool(threads, error);
    if (!pool) return false;
    // Its threads wait for work until the process ends: nothing joins them.
    the_run_renders = pool.release();
    return true;
}

render_pool* run_renders() {
    return the_run_renders;
}

render_hold queue_render(render_pool* pool, double seconds, std::function<void()> job) {
    auto ticket = std::make_shared<render_ticket>();
    ticket->seconds = seconds;
    progress_render_queued();
    if (pool == nullptr) {
        ticket->job = std::move(job);
        run_job(*ticket);
        ticket->queued = false;
        ticket->done = true;
        progress_render_finished();
        return render_hold(std::move(ticket));
    }
    ticket->job = std::move(job);
    ticket->pool = pool;
    {
        std::unique_lock<std::mutex> lock(pool->mutex);
        // Blocks the caller while the queue is full, which bounds the songs waiting in memory; a
        // job taken or withdrawn lets it go on.
        pool->finished.wait(lock, [pool] { return pool->queue.size() < render_queue_size; });
        if (pool->queue.empty() && !pool->started) {
            pool->first_queued = std::chrono::steady_clock::now();
        }
        ticket->order = pool->queued_count++;
        pool->queue.push_back(ticket);
        std::push_heap(pool->queue.begin(), pool->queue.end(), plays_shorter);
    }
    pool->work.notify_one();
    return render_hold(std::move(ticket));
}

bool render_done(const render_hold& hold) {
    if (!hold.ticket || hold.ticket->pool == nullptr) return true;
    std::lock_guard<std::mutex> lock(hold.ticket->pool->mutex);
    return hold.ticket->done;
}

void wait_render(render_hold& hold, const std::function<void()>& meanwhile) {
    if (!hold.ticket || hold.ticket->pool == nullptr) return;
    render_pool& pool = *hold.ticket->pool;
    std::unique_lock<std::mutex> lock(pool.mutex);
    const render_ticket& ticket = *hold.ticket;
    while (!ticket.done) {
        // Any job's end wakes this too, so `meanwhile` runs about every 100 ms or more often. It
        // runs unlocked, to let the threads go on, and must leave `hold` in place.
        pool.finished.wait_for(lock, std::chrono::milliseconds(100));
        if (ticket.done || !meanwhile) continue;
        lock.unlock();
        meanwhile();
        lock.lock();
    }
}

// An estimate from the timeline alone, without looking whether a note is struck; an unreadable
// file gives 0. With a loop from tick 960 to 4800, 2 loops, 960 ticks a second and a 5 second
// fade, it is 960 + 2 × 3840 = 8640 ticks, 9 seconds, and 14 with the fade.
double estimated_render_seconds(const std::vector<uint8_t>& smf, const render_settings& settings) {
    midi_timeline timeline;
    if (!read_midi_timeline(smf.data(), smf.size(), timeline)) return 0;
    const double tick = seconds_per_tick(timeline);
    std::optional<song_loop> loop = find_loop(timeline);
    if (loop && settings.pack) return static_cast<double>(loop->end) * tick;
    // A song without loop markers is looped whole.
    if (!loop && !settings.pack) loop = song_loop{0, timeline.end_tick};
    if (loop && settings.loops >= 2) {
        const double ticks = static_cast<double>(loop->start) +
                             settings.loops * static_cast<double>(loop->end - loop->start);
        return ticks * tick + settings.fade_seconds;
    }
    return static_cast<double>(timeline.end_tick) * tick;
}
