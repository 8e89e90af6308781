#include "naming/output_names.h"

const char* audio_extension(audio_format format) {
    switch (format) {
        case audio_format::flac:
            return ".flac";
        case audio_format::ogg:
            return ".ogg";
        case audio_format::opus:
            return ".opus";
        case audio_format::wav:
        case audio_format::none:
            break;
    }
    return ".wav";
}

const char* output_extension(output_kind kind, const scan_settings& settings) {
    switch (kind) {
        case output_kind::song:
            break;
        case output_kind::midi:
            return ".mid";
        case output_kind::audio:
            return audio_extension(settings.render.format);
    }
    return nullptr;
}

std::vector<std::string> reserved_extensions(const scan_settings& settings) {
    std::vector<std::string> extensions = {output_extension(output_kind::midi, settings)};
    // Only a run that renders keeps its audio names free: an archive's sound effects (a .wav
    // entry beside the song of its name) never change the names of a run that renders nothing.
    if (settings.render.format != audio_format::none) {
        extensions.push_back(output_extension(output_kind::audio, settings));
    }
    return extensions;
}
