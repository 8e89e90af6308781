#pragma once

// What the benchmark's floor programs share: their counts on the command line.

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// A positive decimal count, with a K or M suffix where `suffixes` allows one (powers of 1024).
inline bool parse_count(const char* text, uint64_t& value, bool suffixes) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0) return false;
    uint64_t unit = 1;
    if (suffixes && (*end == 'K' || *end == 'k'))
        unit = 1024, ++end;
    else if (suffixes && (*end == 'M' || *end == 'm'))
        unit = 1024 * 1024, ++end;
    if (*end != '\0' || v == 0 || v > UINT64_MAX / unit) return false;
    value = v * unit;
    return true;
}
