#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/song_format.h"

// How the songs of an archive whose directory is recognised are named.
enum class song_naming {
    entries,   // as its directory names them, in a folder of the archive's own
    numbered,  // --numbered: as every other input's songs, numbered
};

// --layout: where the files of a song go for a source port to read them.
enum class port_layout {
    files,             // today's places, beside each song
    daggerfall_unity,  // a BSA record's audio as Sound/song_<record name>.ogg
    dxx_rebirth,       // also a .dxa music add-on per HOG (layouts/dxa_pack.h)
};

// The audio file --render writes beside each song.
enum class audio_format { none, wav, flac, ogg, opus };

// What --render plays the songs with: a General MIDI SoundFont, or an emulated FM chip with the
// songs' instrument banks (an OPL3's 18 voices, or an OPL2's 9).
enum class synth_kind { soundfont, opl3, opl2 };

// The gain a render applies to the synthesis's samples unless --gain says otherwise, in dB:
// none, FluidSynth's own level (the fluidsynth program's), so that every song below the peak
// ceiling (actions/render.h) is rendered once, sample for sample as that program renders it.
constexpr double default_render_gain_db = 0;

// How --render plays a song: which SoundFont, how often its loop sounds, how long it fades.
struct render_settings {
    audio_format format = audio_format::none;  // none: no rendering
    std::string soundfont;                     // empty: the system's General MIDI SoundFont
    unsigned loops = 2;                        // times the loop sounds; 1 plays the song once
    double fade_seconds = 8;                   // after the last loop, into the loop, fading out
    // For a player that loops the file: the intro and one pass of the loop, with loop tags;
    // `loops` and `fade_seconds` are not used.
    bool pack = false;
    synth_kind synth = synth_kind::soundfont;
    // --banks: the FM synthesis's melodic and drum instrument banks, files of the user's.
    std::string melodic_bank;
    std::string drum_bank;
    // --fm-twins: a pack renders the FM twins too (an entry NAME.hmq beside NAME.hmp: the FM
    // arrangement, which a General MIDI pack never plays).
    bool fm_twins = false;
    // --gain: the gain applied to every sample, in dB; a song that would peak past the ceiling
    // is rendered lower all the same.
    double gain_db = default_render_gain_db;
    bool gain_given = false;
};

// What the command line decides for the whole run, read by the scan and the song actions.
struct scan_settings {
    uint32_t min_size = 0;    // songs shorter than this are skipped
    bool list_only = false;   // report songs, write nothing
    bool whole = false;       // also take the branch data after the last track
    bool midi = false;        // also write a Standard MIDI File beside each song
    bool no_clobber = false;  // an existing file at a song's name is kept, never replaced
    // The option form: each fixed message of the classic tool ("Error creating output file!")
    // is followed by a line naming the file and the reason.
    bool explain_errors = false;
    std::string output_dir;  // empty: names are built from the input argument as typed
    std::optional<std::string> name_prefix;  // names the songs PREFIX000.hmp, ... for any input
    // The option form reads archive directories; the classic form never does.
    bool read_directories = false;
    song_naming naming = song_naming::entries;
    // --json: each song's record is built on the thread that prepares the song.
    bool json_records = false;
    bool song_facts = false;  // describe each song: header facts, duration, SHA-256 (--json)
    bool dedupe = false;      // a song whose bytes were written before in the run is not again
    unsigned jobs = 0;        // threads for a large input; 0: one per processor, at most 8
    // The formats looked for: HMP alone on the classic command line, both in the option form
    // unless -t narrows them.
    song_formats formats;
    render_settings render;  // --render: an audio file beside each song
    // --device: --midi and --render keep only the tracks this sound card plays; empty: the
    // .mid keeps every track, and the audio too with --device all (`every_device`), else the
    // tracks of its synth's card.
    std::optional<uint32_t> device;
    bool every_device = false;
    port_layout layout = port_layout::files;
};

// Which command line was given. The classic one (`quorvel <file> [minsize]`, no option
// anywhere) behaves byte for byte as it always has; any option makes it the option form.
enum class command_form { classic, options };

enum class command_action { run, help, version, usage_error };

// Everything the command line decides: what to do, the settings, and where the inputs come from.
struct run_plan {
    command_action action = command_action::run;
    command_form form = command_form::classic;
    std::string error;  // with usage_error: what was wrong, naming the option or value
    scan_settings settings;
    std::vector<std::string> operands;  // as typed, options removed
    bool recursive = false;             // -r: operands are inputs, folders are walked
    bool follow_links = false;          // -L: symlinks to folders met in a walk are followed
    std::string files_from;             // --files-from LIST ("-": standard input); empty: none
    bool null_separated = false;        // --null: LIST holds NUL-terminated names
    bool verbose = false;               // -v: files written, skipped signatures, a summary
    bool quiet = false;                 // -q: no banner, no report lines; errors only
    bool json = false;                  // --json: JSON records on standard output, no banner
    bool render_options_given = false;  // --soundfont, --loops or --fade, which need --render
    bool loop_options_given = false;    // --loops or --fade, which --pack does not take
    bool device_given = false;          // --device, which needs --midi or --render

    // Several inputs, each with a place of its own under the output folder.
    bool many_inputs() const { return recursive || !files_from.empty(); }
};
