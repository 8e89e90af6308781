#include "naming/song_names.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>

#include "naming/utf8.h"
#include "platform/platform.h"

song_namer make_song_namer(const scan_settings& settings, const std::string& input_argument) {
    return make_song_namer(settings, input_argument, settings.output_dir, "");
}

song_namer make_song_namer(const scan_settings& settings, const std::string& input_argument,
                           const std::string& root, const std::string& below) {
    song_namer namer;
    namer.root = root;
    namer.below = below;
    namer.folder = below.empty() ? namer.root : join_path(namer.root, below);
    if (settings.name_prefix) {
        namer.stem_source = *settings.name_prefix;
        namer.fixed_prefix = true;
    } else if (namer.folder.empty()) {
        namer.stem_source = input_argument;
    } else {
        namer.stem_source = input_argument.substr(file_name_start(input_argument));
    }
    return namer;
}

std::string song_name(const song_namer& namer, int64_t number, song_format format) {
    const std::string name = namer.fixed_prefix
                                 ? numbered_name(namer.stem_source, number, format)
                                 : make_output_name(namer.stem_source, number, format);
    return namer.folder.empty() ? name : join_path(namer.folder, name);
}

bool names_a_song(const song_namer& namer, const std::string& file_name) {
    const std::string first =
        song_name(song_namer{"", "", "", namer.stem_source, namer.fixed_prefix}, 0);
    const std::string stem = first.substr(0, first.size() - 7);  // without "000.hmp"
    if (file_name.compare(0, stem.size(), stem) != 0) return false;
    size_t digits = 0;
    while (stem.size() + digits < file_name.size() &&
           std::isdigit(static_cast<unsigned char>(file_name[stem.size() + digits]))) {
        ++digits;
    }
    const std::string rest = file_name.substr(stem.size() + digits);
    return digits >= 3 && (rest == ".hmp" || rest == ".hmi" || rest == ".mid");
}

std::string sibling_name(const std::string& song_file, const char* extension) {
    return song_file.substr(0, song_file.size() - 4) + extension;
}

std::string make_output_name(const std::string& input_argument, int64_t number,
                             song_format format) {
    std::string::size_type dot = input_argument.find('.');
    if (dot == std::string::npos) dot = input_argument.size();
    return numbered_name(input_argument.substr(0, utf8_prefix_length(input_argument, dot, 5)),
                         number, format);
}

std::string numbered_name(const std::string& prefix, int64_t number, song_format format) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03" PRId64 "%s", number, format_extension(format));
    return prefix + digits;
}

std::string output_path(const scan_settings& settings, const std::string& input_argument,
                        int64_t number) {
    return song_name(make_song_namer(settings, input_argument), number);
}
