#pragma once

// The FM instrument banks a song is rendered with, song by song: the pair its archive's song
// list (Descent's descent.sng) names for it, else the archive's own melodic.bnk and drum.bnk,
// else the run's --banks. A bank the archive names but cannot give (missing, damaged) is told
// in a note, and the next in that order is taken.

#include <string>
#include <vector>

#include "actions/song_actions.h"
#include "actions/song_source.h"
#include "audio/opl/opl_bank.h"
#include "core/scan_events.h"

struct song_banks {
    bool found = false;  // from the archive; false: the run's --banks, if any
    opl_bank melodic;
    opl_bank drums;
    std::string melodic_name;  // the entries' names, as stored
    std::string drum_name;
    std::vector<std::string> notes;  // what the user should know: a named bank not usable
};

// The archive's banks for `song` of the input of `songs`, read from `source`.
song_banks find_song_banks(const input_songs& songs, const song_source& source,
                           const scan_event& song);
