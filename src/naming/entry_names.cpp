/*
 * Turns the names stored in an archive's directory into file names that do not collide, and finds
 * an entry again by its offset. `name_entries` hands the entries to `add_entry` in directory
 * order; that cleans the stored name, or builds one from the index, and tries suffixes until the
 * song's file and those beside it are all free. Names given out collect in `taken` in lower case,
 * so an earlier entry wins and the order of calls decides who gets a suffix. The list itself stays
 * sorted by offset, which the binary search in `entry_at` relies on.
 */
#include "naming/entry_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace {

// The range test comes first because `strchr` also matches the terminating zero, so a zero byte
// must be refused before it gets there.
bool kept_byte(unsigned char c) {
    return c >= 0x20 && c < 0x7F && std::strchr("/\\:*?\"<>|", c) == nullptr;
}

void drop_trailing_dots_and_spaces(std::string& name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

bool reserved_on_windows(const std::string& name) {
    // The device names count before any extension, and spaces before the dot are ignored.
    std::string base = lower_case(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    // `com1` matches; `com10` has five characters and `comx` no digit, so neither does.
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) &&
           std::isdigit(static_cast<unsigned char>(base[3]));
}

void add_change(std::string& changes, const char* what) {
    if (!changes.empty()) changes += ", ";
    changes += what;
}

// `name` with `~number` before its extension (its last dot), or at its end.
std::string with_suffix(const std::string& name, unsigned number) {
    // `game.hmp` with 2 gives `game~2.hmp`. A dot in first place starts the name, not an
    // extension, so `.hmp` gives `.hmp~2`.
    const std::string suffix = "~" + std::to_string(number);
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

// The names, in lower case, of the song file `song` and of the files beside it.
std::vector<std::string> files_of_song(const entry_names& names, const std::string& song) {
    // With `.mid` and `.wav` beside it, `Game01.HMP` gives `game01.hmp`, `game01.mid` and
    // `game01.wav`; `add_entry` tests and claims such a list as a whole.
    std::vector<std::string> files = {lower_case(song)};
    for (const std::string& extension : names.beside_extensions) {
        files.push_back(lower_case(entry_output_name(song, extension)));
    }
    return files;
}

}  // namespace

// The order of the steps matters: a replaced byte can end a match with a device name (`AUX:`
// becomes `AUX_`), and the length is checked last because the leading `_` may take a name of 100
// bytes to 101.
std::string safe_entry_name(const std::string& stored, std::string& changes) {
    changes.clear();
    std::string name = stored;
    bool replaced = false;
    for (char& c : name) {
        if (!kept_byte(static_cast<unsigned char>(c))) {
            c = '_';
            replaced = true;
        }
    }
    if (replaced) add_change(changes, "characters no file name may hold became '_'");
    const size_t before = name.size();
    drop_trailing_dots_and_spaces(name);
    if (name.size() != before) add_change(changes, "trailing dots or spaces dropped");
    if (reserved_on_windows(name)) {
        name.insert(0, "_");
        add_change(changes, "a device name on Windows");
    }
    if (name.size() > most_entry_name_bytes) {
        const std::string::size_type dot = name.rfind('.');
        // A tail of up to 16 bytes, dot included, counts as an extension. A name of 120 bytes
        // ending in `.hmp` keeps its first 96 bytes and then `.hmp`, 100 in all.
        const bool keep_extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
        const std::string extension = keep_extension ? name.substr(dot) : "";
        name = name.substr(0, most_entry_name_bytes - extension.size());
        // The cut may fall just after a dot or space that was inside the name before.
        drop_trailing_dots_and_spaces(name);
        name += extension;
        add_change(changes, "shortened");
    }
    return name;
}

std::string entry_output_name(const std::string& song_file, const std::string& extension) {
    const size_t n = song_file.size();
    // A name that is only `.hmp` has no stem to keep, so it gives `.hmp.mid`.
    if (n > 4 && lower_case(song_file.substr(n - 4)) == ".hmp")
        return song_file.substr(0, n - 4) + extension;
    return song_file + extension;
}

std::string midi_file_of(const std::string& song_file) {
    return entry_output_name(song_file, ".mid");
}

bool is_numbered_name(const std::string& stem, const std::string& file_name,
                      const std::vector<std::string>& beside_extensions) {
    const std::string name = lower_case(file_name);
    const std::string start = lower_case(stem);
    // Three digits and a four-byte extension make 7: with the stem `D2DEM`, `D2DEM005.hmp` has 12
    // bytes and passes, `D2DEM05.hmp` has 11 and fails.
    if (name.size() < start.size() + 7 || name.compare(0, start.size(), start) != 0) return false;
    size_t digits = 0;
    while (start.size() + digits < name.size() &&
           std::isdigit(static_cast<unsigned char>(name[start.size() + digits]))) {
        ++digits;
    }
    const std::string rest = name.substr(start.size() + digits);
    // Numbers past 999 run to four digits or more, so `D2DEM1000.hmp` is a numbered name too.
    return digits >= 3 && (rest == ".hmp" || rest == ".hmi" ||
                           std::find(beside_extensions.begin(), beside_extensions.end(), rest) !=
                               beside_extensions.end());
}

void add_entry(entry_names& names, const archive_entry& entry) {
    if (entry.size == 0) return;  // holds no song
    named_entry named;
    named.entry = entry;
    std::string base;
    if (names.naming == entry_naming::numbered) {
        // The entry is a fact only.
    } else if (const char* extension = container_index_extension(names.kind)) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%03u%s", static_cast<unsigned>(entry.index),
                      extension);
        base = digits;
    } else {
        base = safe_entry_name(entry.name, named.changes);
    }
    if (!base.empty()) {
        // The count outlives the call, so a repeated name goes on from its last suffix. The first
        // `game.hmp` finds 0 and stays plain, the second finds 1 and tries `~2`, the third finds 2
        // and tries `~3`.
        unsigned& number = names.tried[lower_case(base)];
        std::string song = base;
        std::vector<std::string> files;  // the song's, then those beside it, in lower case
        for (;;) {
            if (number > 0) song = with_suffix(base, number + 1);
            files = files_of_song(names, song);
            ++number;
            // One clash refuses the whole candidate: after `a.hmp` has claimed `a.mid`, an entry
            // stored as `a.mid` becomes `a~2.mid`.
            const bool free = std::none_of(files.begin(), files.end(), [&](const std::string& f) {
                return names.taken.count(f) != 0 ||
                       is_numbered_name(names.numbered_stem, f, names.beside_extensions);
            });
            if (free) break;
        }
        if (song != base) {
            if (!named.changes.empty()) named.changes += ", ";
            named.changes += "another entry or song has its name";
        }
        named.song_file = song;
        named.midi_file = midi_file_of(song);
        names.taken.insert(files.begin(), files.end());
    }
    // In offset order: at the end for a walk, in its place for a table.
    const auto place = std::upper_bound(
        names.names.begin(), names.names.end(), entry.offset,
        [](uint64_t at, const named_entry& other) { return at < other.entry.offset; });
    // An entry at an offset already listed goes after the earlier one, so `entry_at` returns the
    // first named. Inserting may move the elements: a pointer from `entry_at` holds only until the
    // next `add_entry`.
    names.names.insert(place, std::move(named));
}

entry_names name_entries(const archive_directory& directory, const std::string& numbered_stem,
                         entry_naming naming, const std::vector<std::string>& beside_extensions) {
    entry_names names;
    names.kind = directory.kind;
    names.numbered_stem = numbered_stem;
    names.naming = naming;
    names.beside_extensions = beside_extensions;
    // `add_entry` reads the kind, stem, naming and extensions from `names`, so they must be set
    // before the first entry.
    for (const archive_entry& entry : directory.entries) add_entry(names, entry);
    return names;
}

const named_entry* entry_at(const entry_names& names, uint64_t offset) {
    const auto found = std::lower_bound(
        names.names.begin(), names.names.end(), offset,
        [](const named_entry& named, uint64_t at) { return named.entry.offset < at; });
    // `lower_bound` gives the first entry at or after `offset`; one that begins later is no match,
    // so an offset inside an entry's data gives nullptr.
    if (found == names.names.end() || found->entry.offset != offset) return nullptr;
    return &*found;
}

std::string lower_case(std::string text) {
    // `tolower` is undefined for negative values, which a plain `char` of 0x80 or more may be.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string escaped_bytes(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Without the cast, a byte such as 0xE9 could be sign-extended and print as more than two
        // hex digits.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        }
    }
    return out;
}
