/*
 * Keeps the ledger's records and progress under one mutex, so threads may call in together. A
 * worker records its songs, marks its input whole, waits for the inputs before it, then asks about
 * its songs; asking sooner could miss an earlier duplicate.
 */
#include "actions/song_dedupe.h"

void dedupe_record(dedupe_ledger& ledger, const std::string& digest, uint64_t length, size_t input,
                   uint64_t offset) {
    const std::pair<size_t, uint64_t> at{input, offset};
    const std::lock_guard<std::mutex> lock(ledger.mutex);
    const auto [found, added] = ledger.earliest.emplace(std::make_pair(digest, length), at);
    // Threads record in no fixed order, so the smaller place wins: input 1 offset 900 comes before
    // input 2 offset 10.
    if (!added && at < found->second) found->second = at;
}

bool dedupe_seen_before(dedupe_ledger& ledger, const std::string& digest, uint64_t length,
                        size_t input, uint64_t offset) {
    const std::lock_guard<std::mutex> lock(ledger.mutex);
    const auto found = ledger.earliest.find(std::make_pair(digest, length));
    // Strictly before, so a song's own record does not make it a duplicate.
    return found != ledger.earliest.end() &&
           found->second < std::pair<size_t, uint64_t>{input, offset};
}

void dedupe_input_recorded(dedupe_ledger& ledger, size_t input) {
    {
        const std::lock_guard<std::mutex> lock(ledger.mutex);
        if (input < ledger.whole_below) return;
        ledger.whole_ahead.insert(input);
        const size_t before = ledger.whole_below;
        // With `whole_below` at 2 and {3, 4} ahead, recording 2 moves it to 5 and empties the set.
        for (auto next = ledger.whole_ahead.begin();
             next != ledger.whole_ahead.end() && *next == ledger.whole_below;
             next = ledger.whole_ahead.erase(next)) {
            ++ledger.whole_below;
        }
        if (ledger.whole_below == before) return;
    }
    ledger.recorded.notify_all();
}

bool dedupe_wait_for_inputs_before(dedupe_ledger& ledger, size_t input) {
    std::unique_lock<std::mutex> lock(ledger.mutex);
    ledger.recorded.wait(lock, [&] { return ledger.stopping || ledger.whole_below >= input; });
    // A stop wins even when the inputs before are already whole.
    return !ledger.stopping;
}

void dedupe_stop(dedupe_ledger& ledger) {
    {
        const std::lock_guard<std::mutex> lock(ledger.mutex);
        ledger.stopping = true;
    }
    ledger.recorded.notify_all();
}
