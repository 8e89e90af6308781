/*
 * Packs the songs a scan wrote from `hog` containers into one uncompressed zip archive, together
 * with a song list that gives their playing order. Scan events fill `pack.songs` one at a time;
 * naming and writing read that vector afterwards, so gathering has to be finished first. Writing
 * goes through a temporary file that is renamed into place only once the archive is closed.
 * Without libzip, gathering and naming still work, but writing a pack that holds songs fails with
 * a message.
 */
#include "layouts/dxa_pack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "actions/output_file.h"
#include "naming/entry_names.h"
#include "naming/output_names.h"
#include "platform/platform.h"

#if defined(QUORVEL_HAVE_LIBZIP)
#include <zip.h>
#endif

namespace {

// The most of a line DXX-Rebirth reads as a file name.
constexpr size_t most_song_name = 15;

// The length test comes first, as the subtraction would wrap around for a text shorter than `end`.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string file_name_of(const std::string& path) {
    return path.substr(file_name_start(path));
}

}  // namespace

bool dxa_supported() {
#if defined(QUORVEL_HAVE_LIBZIP)
    return true;
#else
    return false;
#endif
}

void gather_dxa_song(dxa_pack& pack, const scan_settings& settings, const scan_event& event) {
    if (event.kind != scan_event_kind::song_written || !event.entry ||
        std::strcmp(event.entry->container, "hog") != 0) {
        return;
    }
    // With a render format set, only the rendered audio counts as the song, and a `.mid` beside it
    // is passed over.
    const std::string extension = settings.render.format != audio_format::none
                                      ? audio_extension(settings.render.format)
                                      : ".mid";
    // An event gives at most one song: the first match ends the search, and kept files are looked
    // at only when no file in `files` matches.
    for (const std::vector<std::string>* files : {&event.files, &event.files_kept}) {
        for (const std::string& file : *files) {
            if (!ends_with(file, extension)) continue;
            pack.songs.push_back({file, event.entry->song_list_line, event.entry->index});
            return;
        }
    }
}

std::vector<std::string> dxa_song_order(const dxa_pack& pack) {
    std::vector<dxa_song> songs = pack.songs;
    const bool listed = std::any_of(songs.begin(), songs.end(),
                                    [](const dxa_song& song) { return song.song_list_line >= 0; });
    // The port plays the lines by their place: a song the list does not name has none.
    if (listed) {
        songs.erase(std::remove_if(songs.begin(), songs.end(),
                                   [](const dxa_song& song) { return song.song_list_line < 0; }),
                    songs.end());
    }
    std::stable_sort(songs.begin(), songs.end(), [](const dxa_song& a, const dxa_song& b) {
        return a.song_list_line != b.song_list_line ? a.song_list_line < b.song_list_line
                                                    : a.index < b.index;
    });
    std::vector<std::string> names;
    names.reserve(songs.size());
    for (const dxa_song& song : songs) names.push_back(file_name_of(song.file));
    return names;
}

// A noted name is still written whole. A name of 15 bytes passes and one of 16 is noted; one with
// a space gets that note only, whatever its length.
std::string dxx_song_list(const std::vector<std::string>& names, std::vector<std::string>& notes) {
    std::string text;
    for (const std::string& name : names) {
        if (name.find_first_of(" \t") != std::string::npos) {
            notes.push_back("dxx-r.sng: DXX-Rebirth cuts the name " + name + " at its first space");
        } else if (name.size() > most_song_name) {
            notes.push_back("dxx-r.sng: DXX-Rebirth reads only the first 15 characters of " + name);
        }
        text += name;
        text += '\n';
    }
    return text;
}

// Needs at least one song, as it takes the first one's folder. A song `out/descent.hog/game01.ogg`
// from the input `DESCENT.HOG` gives `out/descent.dxa`, beside the songs' folder and not in it.
std::string dxa_name(const dxa_pack& pack, const std::string& input_argument) {
    const std::string& file = pack.songs.front().file;
    // The songs' folder, without its last separator, and the folder it lies in.
    const std::string folder = file.substr(0, file_name_start(file));
    const std::string bare = folder.empty() ? folder : folder.substr(0, folder.size() - 1);
    const std::string parent = bare.substr(0, file_name_start(bare));
    const std::string hog = file_name_of(input_argument);
    const size_t dot = hog.rfind('.');
    // A leading dot starts no extension, so `.hog` keeps its whole name.
    const std::string stem =
        lower_case(dot == std::string::npos || dot == 0 ? hog : hog.substr(0, dot));
    return parent + stem + ".dxa";
}

// True also covers an empty pack and an existing archive that was kept, where nothing is written;
// false always comes with `error` set.
bool write_dxa(const dxa_pack& pack, const std::string& name, const scan_settings& settings,
               const file_identity& input, std::vector<std::string>& notes, std::string& error) {
    if (pack.songs.empty()) return true;
#if defined(QUORVEL_HAVE_LIBZIP)
    output_file out;
    const output_status status = create_output(
        out, name, input, settings.no_clobber ? existing_name::keep : existing_name::replace);
    if (status == output_status::exists) {
        notes.push_back("exists; kept (--no-clobber)");
        return true;
    }
    // libzip needs a path to write at, so an output created without a temporary name is refused,
    // and discarded as it is already open.
    if (status != output_status::created || out.temporary.empty()) {
        error = status == output_status::cannot_create ? std::strerror(errno)
                                                       : "cannot be written there";
        if (status == output_status::created) discard_output(out);
        return false;
    }
    // libzip writes the archive at the temporary's name, which is then renamed into place.
    if (!finish_output(out)) {
        error = std::strerror(errno);
        return false;
    }
    int code = 0;
    zip_t* zip = zip_open(out.temporary.c_str(), ZIP_TRUNCATE, &code);
    if (zip == nullptr) {
        zip_error_t why;
        zip_error_init_with_code(&why, code);
        error = zip_error_strerror(&why);
        zip_error_fini(&why);
        discard_output(out);
        return false;
    }
    // The message is copied before `zip_discard`, which frees the archive that owns libzip's text.
    const auto give_up = [&](const std::string& why) {
        error = why;
        zip_discard(zip);
        discard_output(out);
        return false;
    };
    // The archive owns the source only once `zip_file_add` succeeds; until then it must be freed
    // here. Of two songs with the same file name, the later replaces the earlier.
    const auto add = [&](const std::string& entry, zip_source_t* source) {
        if (source == nullptr) return false;
        const zip_int64_t index =
            zip_file_add(zip, entry.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        // Ogg, FLAC and MIDI files gain nothing from deflating; the port reads stored entries
        // without unpacking them.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        return true;
    };
    // Song files are read at `zip_close`, not here, so they must stay in place until then.
    for (const dxa_song& song : pack.songs) {
        if (!add(file_name_of(song.file), zip_source_file(zip, song.file.c_str(), 0, 0))) {
            return give_up(song.file + ": " + zip_strerror(zip));
        }
    }
    const std::string list = dxx_song_list(dxa_song_order(pack), notes);
    // Kept alive until zip_close, which reads it.
    if (!add("dxx-r.sng", zip_source_buffer(zip, list.data(), list.size(), 0))) {
        return give_up(std::string("dxx-r.sng: ") + zip_strerror(zip));
    }
    // A failed close leaves the archive open, so `give_up` can still discard it; after a
    // successful one `zip` is freed and must not be used.
    if (zip_close(zip) != 0) return give_up(zip_strerror(zip));
    if (!place_output(out)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
#else
    (void)name;
    (void)settings;
    (void)input;
    (void)notes;
    error = "this build cannot write a .dxa (it needs libzip)";
    return false;
#endif
}
