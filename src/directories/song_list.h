#pragma once

// Descent's song list, the entry descent.sng of its HOG: one line per song, `name melodic-bank
// drum-bank` (`game08.hmp rickmelo.bnk rickdrum.bnk`), the FM instrument banks the game plays
// that song with.

#include <string>

#include "directories/archive_directory.h"

// The name of the song list's entry, compared without regard to case.
constexpr const char* song_list_entry = "descent.sng";

// Gives each entry of `directory` that a line of the song list `text` names (without regard to
// case) its place in the list (`song_list_line`, counting the lines that are not blank) and the
// banks that line lists; a line of fewer than three words gives no banks.
void apply_song_list(const std::string& text, archive_directory& directory);
