/*
 * Builds the paths that a run's songs and the files beside them are written to. A namer starts
 * from the settings and the input's path; `use_directory` may then give it a folder and the
 * archive's entry names, or `name_whole_input` a stem taken from the input's own name. The naming
 * functions only read it: they look for an entry at the song's offset and fall back to a number
 * after the stem. Both setup steps belong before the first path is asked for, since
 * `use_directory` can change folder and stem, and `name_whole_input` does nothing once entries are
 * set.
 */
#include "naming/song_names.h"

#include <cinttypes>
#include <cstdio>

#include "console/utf8.h"
#include "platform/platform.h"

song_namer make_song_namer(const scan_settings& settings, const std::string& input_argument) {
    return make_song_namer(settings, input_argument, settings.output_dir, "");
}

song_namer make_song_namer(const scan_settings& settings, const std::string& input_argument,
                           const std::string& root, const std::string& below) {
    song_namer namer;
    namer.beside_extensions = reserved_extensions(settings);
    namer.root = root;
    namer.below = below;
    namer.folder = below.empty() ? namer.root : join_path(namer.root, below);
    // A prefix from the settings outranks the input's name, and `fixed_prefix` makes `song_name`
    // use it whole, where a stem from the input is cut by `make_output_name`.
    if (settings.name_prefix) {
        namer.stem_source = *settings.name_prefix;
        namer.fixed_prefix = true;
    } else if (namer.folder.empty()) {
        // Without a folder the stem comes from the whole argument, directory part included; under
        // a folder only the file name serves, as the folder already gives the path.
        namer.stem_source = input_argument;
    } else {
        namer.stem_source = input_argument.substr(file_name_start(input_argument));
    }
    return namer;
}

namespace {

// The stem of the namer's numbered names: `D2DEM` of D2DEM000.hmp.
std::string numbered_stem(const song_namer& namer) {
    // A namer without folder or entries makes `song_name` return the bare numbered name, so the
    // stem follows the same rules as the names really given. `D2DEM000.hmp` less 7 bytes leaves
    // `D2DEM`.
    song_namer bare;
    bare.stem_source = namer.stem_source;
    bare.fixed_prefix = namer.fixed_prefix;
    const std::string first = song_name(bare, 0);
    return first.substr(0, first.size() - 7);  // without "000.hmp"
}

std::string in_folder(const song_namer& namer, const std::string& name) {
    return namer.folder.empty() ? name : join_path(namer.folder, name);
}

}  // namespace

void use_directory(song_namer& namer, const scan_settings& settings,
                   const std::string& input_argument, const archive_directory& directory) {
    if (directory.kind == container_kind::none) return;
    // With numbered names or a fixed prefix, folder and stem stay as they are, and the entries are
    // still loaded so that `song_entry` can find them.
    const bool numbered = settings.naming == song_naming::numbered || namer.fixed_prefix;
    if (!numbered) {
        const std::string file_name = input_argument.substr(file_name_start(input_argument));
        // The songs of an archive with a directory go into its folder, named after it, so that
        // two archives listing the same names never write over each other's songs.
        if (namer.below.empty() && !namer.root.empty()) {
            // A file at the folder's name (the archive itself, with -o naming its own folder)
            // leaves the folder the name it takes beside the input.
            file_status there;
            // A directory or symbolic link at that name may serve as the folder. Anything else is
            // in the way: with DESCENT.HOG itself in the root, the songs go to
            // `DESCENT.HOG.songs`.
            const bool taken = link_status_of(join_path(namer.root, file_name), there) &&
                               there.kind != file_kind::directory &&
                               there.kind != file_kind::symlink;
            namer.below = taken ? file_name + ".songs" : file_name;
            namer.folder = join_path(namer.root, namer.below);
        } else if (namer.below.empty()) {
            // Beside the input, where the archive's own name is taken by the archive.
            const std::string parent = input_argument.substr(0, file_name_start(input_argument));
            namer.root = parent.empty() ? "." : parent;
            namer.below = file_name + ".songs";
            // Built from the argument rather than from `root`, so that a bare file name gets no
            // `.` in front.
            namer.folder = input_argument + ".songs";
        }
        namer.stem_source = file_name;
    }
    // The numbered stem must be taken after `stem_source` has its final value, because entries are
    // kept off the names made from it.
    namer.entries = std::make_shared<entry_names>(name_entries(
        directory, numbered_stem(namer), numbered ? entry_naming::numbered : entry_naming::entries,
        namer.beside_extensions));
}

void name_whole_input(song_namer& namer, const scan_settings& settings,
                      const std::string& input_argument, uint64_t size,
                      const file_identity& input) {
    // A prefix, numbered naming or a directory has already settled the names, and an empty input
    // holds no song; `whole_stem` then stays empty.
    if (settings.naming == song_naming::numbered || namer.fixed_prefix || namer.entries ||
        size == 0) {
        return;
    }
    const size_t start = file_name_start(input_argument);
    const std::string file_name = input_argument.substr(start);
    const size_t dot = file_name.rfind('.');
    const std::string stem =
        dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
    // Without a folder the numbered names lie beside the input, and so do these.
    const std::string path =
        namer.folder.empty() ? input_argument.substr(0, start) + stem : in_folder(namer, stem);
    std::vector<std::string> extensions = {".hmp", ".hmi"};
    extensions.insert(extensions.end(), namer.beside_extensions.begin(),
                      namer.beside_extensions.end());
    // If a name this stem could yield is the input itself, writing it would replace the file being
    // read, so no stem is set. `game01.hmp` without a folder stops here; `song.bin` goes on with
    // the stem `song`, unless one of those names leads to the same file.
    for (const std::string& extension : extensions) {
        file_status there;
        if (status_of(path + extension, there) && same_file(there.identity, input)) return;
    }
    namer.whole_size = size;
    namer.whole_stem = path;
}

std::string whole_input_name(const song_namer& namer, const std::string& extension) {
    // Empty tells the caller that `name_whole_input` set no stem.
    return namer.whole_stem.empty() ? "" : namer.whole_stem + extension;
}

// Compares the names as stored, not the file names given, which may carry a suffix. `game01.hmq`
// is a twin only if `game01.hmp` is listed too, and an entry of size 0 is not in the list.
bool is_fm_twin(const song_namer& namer, uint64_t offset) {
    const named_entry* named = song_entry(namer, offset);
    if (named == nullptr) return false;
    const std::string name = lower_case(named->entry.name);
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".hmq") != 0) return false;
    const std::string general_midi = name.substr(0, name.size() - 4) + ".hmp";
    for (const named_entry& other : namer.entries->names) {
        if (lower_case(other.entry.name) == general_midi) return true;
    }
    return false;
}

const named_entry* song_entry(const song_namer& namer, uint64_t offset) {
    // nullptr means either no directory or no entry beginning exactly at `offset`; callers treat
    // both alike.
    return namer.entries ? entry_at(*namer.entries, offset) : nullptr;
}

std::string song_name(const song_namer& namer, int64_t number, uint64_t offset,
                      song_format format) {
    const named_entry* named = song_entry(namer, offset);
    // An entry's file name is empty under numbered naming, or when nothing was left of the stored
    // name; the song is then numbered. `format` matters only there, as an entry's name brings its
    // own extension.
    if (named != nullptr && !named->song_file.empty()) return in_folder(namer, named->song_file);
    return song_name(namer, number, format);
}

std::string output_name(const song_namer& namer, int64_t number, uint64_t offset,
                        song_format format, const std::string& extension) {
    const named_entry* named = song_entry(namer, offset);
    if (named != nullptr && !named->song_file.empty()) {
        // An entry's name may end in anything, so only `.hmp` is replaced: `game01.hmq` gives
        // `game01.hmq.mid`. A numbered name has a known extension, which `sibling_name` can cut
        // off.
        return in_folder(namer, entry_output_name(named->song_file, extension));
    }
    return sibling_name(song_name(namer, number, format), extension.c_str());
}

std::string daggerfall_unity_below(const song_namer& namer) {
    const size_t start = file_name_start(namer.below);
    // Swaps the last part of `below` for `Sound`: `mods/MIDI.BSA` gives `mods/Sound`, and
    // `MIDI.BSA` just `Sound`.
    return namer.below.substr(0, start) + "Sound";
}

std::string daggerfall_unity_name(const song_namer& namer, uint64_t offset) {
    const named_entry* named = song_entry(namer, offset);
    const container_kind kind = namer.entries ? namer.entries->kind : container_kind::none;
    if (named == nullptr || named->song_file.empty() ||
        (kind != container_kind::bsa && kind != container_kind::numbered_bsa)) {
        return "";
    }
    const std::string& file = named->song_file;
    const size_t dot = file.rfind('.');
    const std::string record = lower_case(dot == std::string::npos ? file : file.substr(0, dot));
    // The path starts at `root`, not at the archive's own folder: the record `042.hmi` of an
    // archive directly under the root becomes `Sound/song_042.ogg` there.
    return join_path(join_path(namer.root, daggerfall_unity_below(namer)),
                     "song_" + record + ".ogg");
}

std::string midi_name(const song_namer& namer, int64_t number, uint64_t offset,
                      song_format format) {
    return output_name(namer, number, offset, format, ".mid");
}

std::string song_name(const song_namer& namer, int64_t number, song_format format) {
    const std::string name = namer.fixed_prefix
                                 ? numbered_name(namer.stem_source, number, format)
                                 : make_output_name(namer.stem_source, number, format);
    return namer.folder.empty() ? name : join_path(namer.folder, name);
}

// Expects a name without its folder, and ignores letter case.
bool names_a_song(const song_namer& namer, const std::string& file_name) {
    if (namer.entries) {
        const std::string wanted = lower_case(file_name);
        for (const named_entry& named : namer.entries->names) {
            if (named.song_file.empty()) continue;
            if (lower_case(named.song_file) == wanted) return true;
            for (const std::string& extension : namer.beside_extensions) {
                if (lower_case(entry_output_name(named.song_file, extension)) == wanted) {
                    return true;
                }
            }
        }
    }
    // Checked even when there are entries, since a song at no entry still takes a numbered name.
    return is_numbered_name(numbered_stem(namer), file_name, namer.beside_extensions);
}

std::string sibling_name(const std::string& song_file, const char* extension) {
    // `song_file` must end in a four-byte extension such as `.hmp`; with any other length, part of
    // the stem would be lost or part of the extension kept.
    return song_file.substr(0, song_file.size() - 4) + extension;
}

std::string make_output_name(const std::string& input_argument, int64_t number,
                             song_format format) {
    // The first dot ends the stem, not the last: `a.b.hog` gives `a`.
    std::string::size_type dot = input_argument.find('.');
    if (dot == std::string::npos) dot = input_argument.size();
    return numbered_name(input_argument.substr(0, utf8_prefix_length(input_argument, dot, 5)),
                         number, format);
}

std::string numbered_name(const std::string& prefix, int64_t number, song_format format) {
    char digits[32];
    // Three digits are a minimum: 5 gives `005`, and 1000 stays `1000`.
    std::snprintf(digits, sizeof digits, "%03" PRId64 "%s", number, format_extension(format));
    return prefix + digits;
}

std::string output_path(const scan_settings& settings, const std::string& input_argument,
                        int64_t number) {
    // The namer made here has no directory, so this is the numbered path even where an entry would
    // name the song.
    return song_name(make_song_namer(settings, input_argument), number);
}
