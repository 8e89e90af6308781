#pragma once

// The song formats the tool finds, and what the scans need to tell them apart: each format's
// signature, its name in report lines and its file extension. What a format does with its bytes
// (its decision, facts and conversion) is its entry in formats/format_table.h.

#include <cstddef>
#include <cstdint>

enum class song_format { hmp, hmi };

// Which formats a run looks for (-t): the classic command line finds HMP songs only.
struct song_formats {
    bool hmp = true;
    bool hmi = false;
};

// The field of `song_formats` that says whether a format is looked for, in the order of
// `song_format`.
inline constexpr bool song_formats::*format_fields[] = {&song_formats::hmp, &song_formats::hmi};

inline bool& format_wanted(song_formats& formats, song_format format) {
    return formats.*format_fields[static_cast<size_t>(format)];
}

inline bool finds(const song_formats& formats, song_format format) {
    return formats.*format_fields[static_cast<size_t>(format)];
}

// How a format is told and named.
struct format_signature {
    song_format format;
    const char* name;       // in report lines ("Found hmi-song ...") and in -t
    const char* extension;  // of the song's own file
    const char* bytes;      // the signature that opens every song
    size_t size;            // of `bytes`, at least min_signature_size
    // The byte the searches' filters compare besides the first, before comparing the whole
    // signature: one rare in other data and in near misses of the other signatures. Below
    // min_signature_size.
    size_t filter_at;
};

// Every signature is at least this long: the searches read this many bytes at each start.
constexpr size_t min_signature_size = 8;

// One row per format, in the order of `song_format`. HMP's eighth byte ('P') is rare; HMI's is
// 'I', common where near misses of HMP's stand, so HMI filters on its fourth ('-').
inline constexpr format_signature format_signatures[] = {
    {song_format::hmp, "hmp", ".hmp", "HMIMIDIP", 8, 7},
    {song_format::hmi, "hmi", ".hmi", "HMI-MIDISONG061595", 18, 3},
};
constexpr size_t format_count = sizeof format_signatures / sizeof format_signatures[0];

constexpr const format_signature& signature_of(song_format format) {
    return format_signatures[static_cast<size_t>(format)];
}

// The HMI song's signature; the HMP one is `song_signature` (formats/hmp/hmp_header.h).
constexpr const char* hmi_signature = signature_of(song_format::hmi).bytes;
constexpr size_t hmi_signature_size = signature_of(song_format::hmi).size;

constexpr size_t longest_of_signatures() {
    size_t longest = 0;
    for (const format_signature& row : format_signatures) {
        if (row.size > longest) longest = row.size;
    }
    return longest;
}

// The longest signature: a search keeps this many bytes less one across its refills.
constexpr size_t longest_signature_size = longest_of_signatures();

constexpr bool signatures_hold() {
    for (size_t i = 0; i < format_count; ++i) {
        const format_signature& row = format_signatures[i];
        if (static_cast<size_t>(row.format) != i || row.size < min_signature_size ||
            row.filter_at == 0 || row.filter_at >= min_signature_size) {
            return false;
        }
    }
    return true;
}
static_assert(signatures_hold(), "one row per format, in order, each long enough to filter on");
static_assert(sizeof format_fields / sizeof format_fields[0] == format_count,
              "one field of song_formats per format");

// "hmp" or "hmi": the name in report lines ("Found hmi-song ...") and in -t.
inline const char* format_name(song_format format) {
    return signature_of(format).name;
}

// ".hmp" or ".hmi": the extension of the song's own file.
inline const char* format_extension(song_format format) {
    return signature_of(format).extension;
}
