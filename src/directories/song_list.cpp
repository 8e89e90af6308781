/*
 * Parses the song list into two maps keyed by lowercased name, then looks each directory entry up
 * in both, since a line can give a place without giving banks.
 */
#include "directories/song_list.h"

#include <cctype>
#include <map>
#include <sstream>

namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for most negative values, which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void apply_song_list(const std::string& text, archive_directory& directory) {
    std::map<std::string, std::pair<std::string, std::string>> banks;
    std::map<std::string, int> places;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string song;
        std::string melodic;
        std::string drum;
        if (!(words >> song)) continue;
        // Counts from 0 over distinct names, and a repeated name keeps its first place: the lines
        // a, b, a, c give a 0, b 1 and c 2.
        places.emplace(lower(song), static_cast<int>(places.size()));
        if (words >> melodic >> drum) banks.emplace(lower(song), std::make_pair(melodic, drum));
    }
    for (archive_entry& entry : directory.entries) {
        const auto place = places.find(lower(entry.name));
        if (place != places.end()) entry.song_list_line = place->second;
        const auto found = banks.find(lower(entry.name));
        if (found == banks.end()) continue;
        entry.melodic_bank = found->second.first;
        entry.drum_bank = found->second.second;
    }
}
