#pragma once

// --dedupe across the threads of a run: the songs whose bytes are known, by input and offset,
// so that a song scanned ahead on a worker knows before its files are made whether a song
// earlier in the output order has the same bytes. The first in that order is the one written,
// as when the songs are told one after the other. A worker first hashes its whole input,
// recording each song here, then waits until every input before its own is recorded whole, and
// only then writes: the waits are for hashes, never for other songs' files.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

struct dedupe_ledger {
    std::mutex mutex;
    std::condition_variable recorded;  // an input was recorded whole, or the run stops
    // A song's digest and length: the earliest song (input, offset) known with those bytes.
    std::map<std::pair<std::string, uint64_t>, std::pair<size_t, uint64_t>> earliest;
    size_t whole_below = 0;        // inputs [0, whole_below) are recorded whole
    std::set<size_t> whole_ahead;  // and these after it
    bool stopping = false;
};

// Records the song at `offset` of input `input` with the given digest and length.
void dedupe_record(dedupe_ledger& ledger, const std::string& digest, uint64_t length, size_t input,
                   uint64_t offset);

// Whether a song before (`input`, `offset`) in the output order has the given bytes; to be
// asked once every song before it is recorded.
bool dedupe_seen_before(dedupe_ledger& ledger, const std::string& digest, uint64_t length,
                        size_t input, uint64_t offset);

// Every song of `input` is recorded (its scan ended, or it was told).
void dedupe_input_recorded(dedupe_ledger& ledger, size_t input);

// Waits until every input before `input` is recorded whole; false when the run stops first.
bool dedupe_wait_for_inputs_before(dedupe_ledger& ledger, size_t input);

// Lets every wait go: the run stops.
void dedupe_stop(dedupe_ledger& ledger);
