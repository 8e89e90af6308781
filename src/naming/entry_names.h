#pragma once

// The file names an archive's directory gives the songs at its entries. An entry's name is
// bytes from the input, so it is made a safe file name by one rule (`safe_entry_name`), and
// names that end up equal, or equal to a numbered song's name, are told apart by a number
// suffix, the same in every run.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "directories/archive_directory.h"

// The longest file name an entry gives a song, in bytes, before a suffix and ".mid": well
// inside the 255 bytes a file name may take everywhere.
constexpr size_t most_entry_name_bytes = 100;

// The file name the entry name `stored` gives, under the rule: every byte that is a control
// character, not ASCII, or one of / \ : * ? " < > | becomes `_`; trailing dots and spaces are
// dropped (so `.` and `..` become empty); a name Windows reserves for a device (CON, PRN, AUX,
// NUL, COM0 to COM9, LPT0 to LPT9, alone or before an extension, in any case) gets a leading
// `_`; a name longer than most_entry_name_bytes keeps its first bytes and its extension.
// Empty when nothing is left. `changes` says what was changed, empty when nothing was.
std::string safe_entry_name(const std::string& stored, std::string& changes);

// The name of the file with `extension` (".mid", ".wav") beside the song file `song_file` an
// entry names: its ".hmp" (in any case) replaced by `extension`, or `extension` added to any
// other name, so that the twins `game01.hmp` and `game01.hmq` give `game01.mid` and
// `game01.hmq.mid`.
std::string entry_output_name(const std::string& song_file, const std::string& extension);

// The name of a song file's MIDI file: `entry_output_name(song_file, ".mid")`.
std::string midi_file_of(const std::string& song_file);

// What an entry names the song at it.
struct named_entry {
    archive_entry entry;
    std::string song_file;  // without a folder; empty: the song keeps its numbered name
    std::string midi_file;
    std::string changes;  // why the stored name was changed; empty when it was kept
};

enum class entry_naming {
    entries,   // the entries name their songs
    numbered,  // the songs keep their numbered names; the entries are facts only
};

struct entry_names {
    container_kind kind = container_kind::none;
    std::vector<named_entry> names;  // one per entry of size > 0, by offset
    // How the names are given, kept so that entries followed through a stream are named as
    // they come, as a file's are.
    std::string numbered_stem;
    entry_naming naming = entry_naming::entries;
    // The extensions of the files beside each song whose names are kept free (".mid", and the
    // audio format's when rendering), in lower case.
    std::vector<std::string> beside_extensions = {".mid"};
    std::set<std::string> taken;  // names given, of songs and the files beside them, in lower case
    std::map<std::string, unsigned> tried;  // a name's last suffix tried, in lower case
};

// Names `entry`, the next of its directory in directory order, and adds it to `names` (kept
// in offset order: a HOG's walk, whose entries come in offset order, adds them as they come).
void add_entry(entry_names& names, const archive_entry& entry);

// The names `directory`'s entries give their songs, with `numbered_stem` the stem of the
// numbered names the other songs of the input take (`D2DEM` for D2DEM005.hmp), and
// `beside_extensions` those of the files each song takes beside it in this run
// (`reserved_extensions`): no entry takes a name such a song or its files could take. Entries
// are named in directory order; one whose name, or the name of a file beside it, an earlier
// entry took for itself or a file beside it (letter case aside, as some file systems ignore it)
// gets `~2`, `~3`, ... before its extension. The entries of a container whose entries have no
// names are named by their index in three digits: a bank's `017.hmp`, a numbered BSA's `042.hmi`.
entry_names name_entries(const archive_directory& directory, const std::string& numbered_stem,
                         entry_naming naming,
                         const std::vector<std::string>& beside_extensions = {".mid"});

// The entry whose data begins at `offset`, or nullptr.
const named_entry* entry_at(const entry_names& names, uint64_t offset);

// Whether `file_name` is `stem`, at least three digits, then ".hmp", ".hmi" or one of
// `beside_extensions` (lower case): a name a numbered song or a file beside it takes. Letter
// case aside, as some file systems ignore it.
bool is_numbered_name(const std::string& stem, const std::string& file_name,
                      const std::vector<std::string>& beside_extensions = {".mid"});

// `text` with every byte that is not printable ASCII, and `"` and `\`, written as `\xNN`, for
// a message quoting bytes from the input.
std::string escaped_bytes(const std::string& text);

// `text` with its ASCII letters in lower case.
std::string lower_case(std::string text);
