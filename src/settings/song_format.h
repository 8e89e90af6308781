#pragma once

// The song formats the tool finds, and what the scans need to tell them apart: each format's
// signature, its name in report lines and its file extension.

#include <cstddef>
#include <cstdint>

enum class song_format { hmp, hmi };

// Which formats a run looks for (-t): the classic command line finds HMP songs only.
struct song_formats {
    bool hmp = true;
    bool hmi = false;
};

inline bool finds(const song_formats& formats, song_format format) {
    return format == song_format::hmp ? formats.hmp : formats.hmi;
}

// The HMI song's signature; the HMP one is `song_signature` (formats/hmp/hmp_header.h). Both
// begin with "HMI"; the searches filter on HMP's eighth byte ('P') and HMI's fourth ('-').
constexpr const char* hmi_signature = "HMI-MIDISONG061595";
constexpr size_t hmi_signature_size = 18;

// The longest signature: a search keeps this many bytes less one across its refills.
constexpr size_t longest_signature_size = hmi_signature_size;

// "hmp" or "hmi": the name in report lines ("Found hmi-song ...") and in -t.
inline const char* format_name(song_format format) {
    return format == song_format::hmp ? "hmp" : "hmi";
}

// ".hmp" or ".hmi": the extension of the song's own file.
inline const char* format_extension(song_format format) {
    return format == song_format::hmp ? ".hmp" : ".hmi";
}
