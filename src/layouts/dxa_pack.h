#pragma once

// --layout dxx-rebirth: the music add-on DXX-Rebirth reads, a `.dxa` (a zip archive dropped in
// its data folder) per HOG, holding each song's audio (or MIDI) file under its entry's name and a
// `dxx-r.sng`: one file name per line, in the order of the game's own song list descent.sng
// (title, briefing, end of level, end of game, credits, then the levels).

#include <cstdint>
#include <string>
#include <vector>

#include "core/scan_events.h"
#include "platform/file_identity.h"
#include "settings/run_settings.h"

// A song of the add-on: the file written for it, and where the song list places it.
struct dxa_song {
    std::string file;  // as written or kept, with its folder
    int song_list_line = -1;
    uint32_t index = 0;  // its place in the HOG's walk
};

// The songs of one input, gathered as they are told.
struct dxa_pack {
    std::vector<dxa_song> songs;
};

// Whether this build can write a .dxa (it needs libzip).
bool dxa_supported();

// Takes the song a song_written `event` tells into `pack`, where it lies at a HOG's entry and has
// the file the add-on plays: the audio file under --render, else its MIDI file.
void gather_dxa_song(dxa_pack& pack, const scan_settings& settings, const scan_event& event);

// The names of the songs in the order DXX-Rebirth plays them: those the song list names, in its
// order (a song it does not name has no place the port plays); all in the HOG's walk where the
// list names none.
std::vector<std::string> dxa_song_order(const dxa_pack& pack);

// The text of dxx-r.sng for `names`, one a line; `notes` gets a line for each name the port
// would cut (white space, or more than 15 characters).
std::string dxx_song_list(const std::vector<std::string>& names, std::vector<std::string>& notes);

// Where the add-on of the HOG `input_argument` goes: beside the folder of its songs, named after
// the HOG in lower case with `.dxa` (DESCENT.HOG → descent.dxa).
std::string dxa_name(const dxa_pack& pack, const std::string& input_argument);

// Writes the add-on of `pack` at `name` as every output is written (a temporary renamed into
// place, kept under -n); nothing when it holds no song. False with one line in `error`.
// `notes` gets what the user should know (a name cut, a file kept).
bool write_dxa(const dxa_pack& pack, const std::string& name, const scan_settings& settings,
               const file_identity& input, std::vector<std::string>& notes, std::string& error);
