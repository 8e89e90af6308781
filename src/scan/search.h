#pragma once

#include <cstddef>
#include <cstdint>

#include "inputs/input_stream.h"
#include "scan/signature_filter.h"
#include "settings/song_format.h"

// The result of `search` when the pattern does not occur before the end of the input.
constexpr int64_t NOT_FOUND = -1;

// Finds the next occurrence of `pattern` (a zero-terminated byte string, so of bytes 01 to FF)
// that begins at or after the stream's position and lies wholly inside the input. Returns the
// offset of its first byte and leaves the stream just past it, at the offset plus the pattern's
// length; or returns NOT_FOUND and leaves the stream at the end of the input. Each byte of the
// input is examined a bounded number of times, so the cost is linear in the bytes passed over.
int64_t search(input_stream& in, const char* pattern);

// The same for the `n` bytes at `pattern`, measured once by the caller.
int64_t search(input_stream& in, const uint8_t* pattern, size_t n);

// The first occurrence of the n-byte `pattern` that lies wholly inside [data, data + size), or
// nullptr. `find_pattern` picks the fastest form this processor has; the others are exposed so
// the tests can hold each one against a naive search.
const uint8_t* find_pattern(const uint8_t* data, size_t size, const uint8_t* pattern, size_t n);
const uint8_t* find_pattern_portable(const uint8_t* data, size_t size, const uint8_t* pattern,
                                     size_t n);
#if defined(__SSE2__)
const uint8_t* find_pattern_sse2(const uint8_t* data, size_t size, const uint8_t* pattern,
                                 size_t n);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// Only where have_avx2() says the processor has it.
const uint8_t* find_pattern_avx2(const uint8_t* data, size_t size, const uint8_t* pattern,
                                 size_t n);
bool have_avx2();
#endif

// The first song signature of a format in `formats` that lies wholly inside [data, data + size),
// with its format in `format`; nullptr when there is none. One format is one pattern; with
// several, one pass filters on each signature's first byte and its filter byte
// (format_signature::filter_at), a first byte they share compared once.
const uint8_t* find_signature(const uint8_t* data, size_t size, const song_formats& formats,
                              song_format& format);
const uint8_t* find_signature_portable(const uint8_t* data, size_t size,
                                       const song_formats& formats, song_format& format);

// The same with the filter made once by the caller (signature_filter_of).
const uint8_t* find_signature(const uint8_t* data, size_t size, const signature_filter& filter,
                              song_format& format);
const uint8_t* find_signature_portable(const uint8_t* data, size_t size,
                                       const signature_filter& filter, song_format& format);

// The next song signature of a format in `formats`, as `search` finds one pattern: its offset,
// the stream left just past it and its format in `format`; or NOT_FOUND at the end of the
// input. The earliest of either wins.
int64_t search_signature(input_stream& in, const song_formats& formats, song_format& format);
