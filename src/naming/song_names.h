#pragma once

// How songs are named: the only code that builds a song's file name. Each input gets a namer
// before it is scanned; the scans hand on song numbers and never build a name.

#include <cstdint>
#include <memory>
#include <string>

#include "directories/archive_directory.h"
#include "naming/entry_names.h"
#include "naming/output_names.h"
#include "settings/run_settings.h"
#include "settings/song_format.h"

// Where one input's songs go and what they are called.
struct song_namer {
    // The output folder the user chose (-o, or a run's `songs`): made with its parents, and
    // followed if it is a link. Empty: names are built from the input argument as typed.
    std::string root;
    // The input's place below `root` in a run over several files (GAMES/x/MUSIC.DAT); empty
    // for a single input.
    std::string below;
    std::string folder;  // root joined with below: where the names lie
    // The characters the name is made from: PREFIX with --name, else the input argument (its
    // file name alone when there is a folder).
    std::string stem_source;
    bool fixed_prefix = false;  // --name: stem_source is used whole
    // The input's archive directory, where one was recognised: the names its entries give the
    // songs at them (none with --numbered or --name), and the entries' facts.
    std::shared_ptr<entry_names> entries;
    // The extensions of the files beside each song whose names are kept free in this run
    // (`reserved_extensions` of its settings).
    std::vector<std::string> beside_extensions = {".mid"};
    // An input that may be one song whole (name_whole_input): its size, and its songs' names
    // without their extension; empty when every song is numbered.
    uint64_t whole_size = 0;
    std::string whole_stem;
};

// The namer for a single input `input_argument` under `settings` (its output_dir and
// name_prefix).
song_namer make_song_namer(const scan_settings& settings, const std::string& input_argument);

// The namer for an input of a run over several files, whose songs go into its place `below`
// the run's output folder `root`.
song_namer make_song_namer(const scan_settings& settings, const std::string& input_argument,
                           const std::string& root, const std::string& below);

// Makes the namer of the input `input_argument` name its songs from `directory` (kind none:
// nothing changes). A song at an entry takes the entry's name, the others keep their numbered
// names beside it, and all of them go into a folder of the archive's own: in a run over one
// file, `<output folder>/<archive file name>/` (`<archive file name>.songs/` where a file
// other than a folder holds that name, as the archive itself does with -o naming its own
// folder), or without -o `<input argument>.songs/` beside the input; in a run over several files
// the input's place is that folder already. With --numbered or --name the names and folders stay
// numbered and the entries are facts.
void use_directory(song_namer& namer, const scan_settings& settings,
                   const std::string& input_argument, const archive_directory& directory);

// Lets the namer name a song that is the input `input_argument` whole, of `size` bytes, after
// the input: its file name without its extension, in the namer's folder (`credits.hmi`, and
// beside it `credits.mid`, `credits.ogg`). Only for an input whose size is known (a file, not a
// stream), and not with --numbered or --name, for an archive whose directory names its songs,
// or where one of those names is the input itself (`input`, as without -o): those stay numbered.
void name_whole_input(song_namer& namer, const scan_settings& settings,
                      const std::string& input_argument, uint64_t size, const file_identity& input);

// The name with `extension` (".hmi", ".mid") of a song that is its input whole; empty where the
// namer numbers it.
std::string whole_input_name(const song_namer& namer, const std::string& extension);

// The numbered file name of song `number`, a song of `format`: one numbering for the songs of
// both formats, each with its own extension.
std::string song_name(const song_namer& namer, int64_t number,
                      song_format format = song_format::hmp);

// The file name of song `number`, a song of `format` whose signature lies at `offset` of the
// input: the name of the entry there, else numbered.
std::string song_name(const song_namer& namer, int64_t number, uint64_t offset,
                      song_format format = song_format::hmp);

// The name of that song's file with `extension` (".mid", ".wav") beside it: named from the
// entry's name as `entry_output_name` says, else numbered (`D2DEM005.wav`).
std::string output_name(const song_namer& namer, int64_t number, uint64_t offset,
                        song_format format, const std::string& extension);

// With --layout daggerfall-unity, the audio file of the song at `offset` where the namer's BSA
// has a record there: `song_<record name>.ogg`, the name (as made safe for its song file) lower
// case without its extension, in the folder `Sound` beside the archive's folder, as the port
// reads its replacement music. Empty for a song at no record.
std::string daggerfall_unity_name(const song_namer& namer, uint64_t offset);

// The place below the namer's root of the folder `Sound` that daggerfall_unity_name names.
std::string daggerfall_unity_below(const song_namer& namer);

// The name of the MIDI file of that song.
std::string midi_name(const song_namer& namer, int64_t number, uint64_t offset,
                      song_format format = song_format::hmp);

// Whether the song at `offset` is an FM twin: at an entry NAME.hmq of a directory that also has
// an entry NAME.hmp (letter case aside), Descent 2's FM arrangement of that song.
bool is_fm_twin(const song_namer& namer, uint64_t offset);

// The directory's entry at `offset` and what it names the song there, or nullptr.
const named_entry* song_entry(const song_namer& namer, uint64_t offset);

// Whether `file_name` (a name without folders) is one this namer gives a song or a file beside
// it in this run (its MIDI file, and its audio file when rendering), letter case aside.
bool names_a_song(const song_namer& namer, const std::string& file_name);

// The same file name with `extension` (".mid") in place of its own (".hmp" or ".hmi").
std::string sibling_name(const std::string& song_file, const char* extension);

// The output name for song `number`: the input argument's first characters before its first
// '.', at most five, then the number with at least three digits, then ".hmp" (".hmi" for an HMI
// song).
std::string make_output_name(const std::string& input_argument, int64_t number,
                             song_format format = song_format::hmp);

// `prefix`, then `number` with at least three digits, then ".hmp" (or ".hmi").
std::string numbered_name(const std::string& prefix, int64_t number,
                          song_format format = song_format::hmp);

// The name and place of song `number`'s file under `settings`, for a single input:
// `song_name(make_song_namer(settings, input_argument), number)`.
std::string output_path(const scan_settings& settings, const std::string& input_argument,
                        int64_t number);
