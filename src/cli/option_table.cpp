/*
 * Holds the table of options and the functions that carry each one out. The command-line reader
 * looks a row up by letter or long name, collects its value if it takes one, then calls the row's
 * effect, which writes into the run plan through the shared `option_context`. An effect returns
 * false to end the run there, either after recording a usage error or because the option itself
 * settles what to do. Effects see one option at a time and in the order typed, so rules about
 * combinations are left to `take_operands`, which runs after all of them.
 */
#include "cli/option_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "formats/hmp/sound_devices.h"
#include "layouts/dxa_pack.h"

// Only records the failure: what earlier options put into the plan stays, and the caller still has
// to return. A second call replaces the first message.
void set_usage_error(run_plan& plan, const std::string& error) {
    plan.action = command_action::usage_error;
    plan.error = error;
}

namespace {

// Fails the run with `error`; for the effects below, which end the run on a bad value.
bool refuse(option_context& context, const std::string& error) {
    // The result is false in every case, so an effect can write `return refuse(...)` and
    // `apply_options` stops at that option.
    set_usage_error(context.plan, error);
    return false;
}

#if defined(QUORVEL_HAVE_RENDER)
// The match is exact and case-sensitive, and `format` keeps its old value when no name fits. It is
// compiled only with rendering, as its one caller, `apply_render`, needs it only then.
bool parse_audio_format(const std::string& text, audio_format& format) {
    static const std::pair<const char*, audio_format> formats[] = {
        {"wav", audio_format::wav},
        {"flac", audio_format::flac},
        {"ogg", audio_format::ogg},
        {"opus", audio_format::opus},
    };
    for (const auto& [name, value] : formats) {
        if (text == name) {
            format = value;
            return true;
        }
    }
    return false;
}
#endif

// Seconds as decimal digits with an optional fraction ("8", "2.5"), at most max_fade_seconds.
bool parse_seconds(const std::string& text, double& seconds) {
    // Without a point, `find` gives npos and `whole` becomes the entire text; "2.5" splits into
    // "2" and "5".
    const std::string::size_type point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // True for an empty part as well, so the test below checks for emptiness separately: ".5"
    // fails for its empty whole part, "8." for its empty fraction.
    const auto digits = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    // The text is checked before `strtod` because that function also takes signs, leading blanks,
    // exponents, "inf" and hexadecimal. The whole part may have six digits at most, leading zeros
    // included, so "0000008" is refused.
    if (whole.empty() || !digits(whole) || !digits(fraction) || whole.size() > 6 ||
        (point != std::string::npos && fraction.empty())) {
        return false;
    }
    // `seconds` is written before the range is tested, so after a false result it may hold a value
    // above the limit and must not be used.
    seconds = std::strtod(text.c_str(), nullptr);
    return seconds <= max_fade_seconds;
}

// The formats of -t: "hmp", "hmi" or both, comma-separated, each at most once.
bool parse_types(const std::string& text, song_formats& formats, std::string& error) {
    // Both flags start false, so a flag that is already true further down means the format was
    // named before. It also makes a repeated -t replace the earlier list instead of adding to it.
    formats = song_formats{false, false};
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type comma = text.find(',', from);
        // For "hmp,hmi" the first round finds the comma at 3 and reads "hmp", then goes on from 4;
        // the second finds no comma, reads "hmi" and returns.
        const std::string name =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        bool* slot = nullptr;
        for (const format_signature& row : format_signatures) {
            if (name == row.name) slot = &format_wanted(formats, row.format);
        }
        // A null slot means the name is in no row of `format_signatures`; a true one means a
        // duplicate, as in "hmp,hmp". By then `formats` may be partly filled, which does no harm
        // as the caller ends the run.
        if (slot == nullptr || *slot) {
            error = "option '-t' takes hmp, hmi or hmp,hmi, not '" + text + "'";
            return false;
        }
        *slot = true;
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// A prefix that names a folder too would put the songs outside the output folder.
bool is_plain_prefix(const std::string& prefix) {
#ifdef _WIN32
    // "C:x" names the current folder of drive C, and "x:y" a stream of the file x.
    const char* separators = "/\\:";
#else
    const char* separators = "/\\";
#endif
    // "." and ".." hold no separator, so they are compared by name. Dots inside a longer prefix
    // are accepted.
    return prefix.find_first_of(separators) == std::string::npos && prefix != "." && prefix != "..";
}

// Unlike most options, where a later one replaces an earlier one, a second size is refused. The
// flag also lets `take_operands` refuse a size given both here and as the second operand.
bool apply_min_size(option_context& context, const std::string& value) {
    if (context.min_size_given) return refuse(context, "the minimum size is given twice");
    std::string error;
    if (!parse_strict_min_size(value, context.plan.settings.min_size, error)) {
        return refuse(context, error);
    }
    context.min_size_given = true;
    return true;
}

bool apply_type(option_context& context, const std::string& value) {
    std::string error;
    if (!parse_types(value, context.plan.settings.formats, error)) return refuse(context, error);
    // Tells `parse_command_line` to keep this choice; without the flag it sets both formats once
    // all options are applied.
    context.types_given = true;
    return true;
}

bool apply_name(option_context& context, const std::string& value) {
    if (!is_plain_prefix(value)) {
        return refuse(context, "option '--name' needs a prefix without a folder in it, not '" +
                                   value + "' (-o chooses the folder)");
    }
    context.plan.settings.name_prefix = value;
    return true;
}

bool apply_json(option_context& context, const std::string&) {
#if defined(QUORVEL_HAVE_JSON)
    // JSON output also turns on the song facts that --verbose asks for. In a build without it the
    // row stays in the table, so the user reads why it is refused instead of "unknown option".
    context.plan.json = true;
    context.plan.settings.song_facts = true;
    context.plan.settings.json_records = true;
    return true;
#else
    return refuse(context,
                  "option '--json' is not in this build (it needs OpenSSL's libcrypto and "
                  "nlohmann-json)");
#endif
}

bool apply_render(option_context& context, const std::string& value) {
#if defined(QUORVEL_HAVE_RENDER)
    // Only the format is stored here. Other options treat `audio_format::none` as "no --render
    // given", and `take_operands` tests for that after the last option, so `--gain` may come
    // before `--render`.
    if (!parse_audio_format(value, context.plan.settings.render.format)) {
        return refuse(context,
                      "option '--render' needs wav, flac, ogg or opus, not '" + value + "'");
    }
    return true;
#else
    (void)value;
    return refuse(context,
                  "option '--render' is not in this build (it needs FluidSynth and libsndfile)");
#endif
}

bool apply_synth(option_context& context, const std::string& value) {
    static const std::pair<const char*, synth_kind> synths[] = {
        {"soundfont", synth_kind::soundfont},
        {"opl3", synth_kind::opl3},
        {"opl2", synth_kind::opl2},
    };
    // Whether the choice fits --render, --banks or --soundfont is not checked here, because those
    // options may still follow.
    for (const auto& [name, kind] : synths) {
        if (value == name) {
            context.plan.settings.render.synth = kind;
            return true;
        }
    }
    return refuse(context, "option '--synth' needs soundfont, opl3 or opl2, not '" + value + "'");
}

// MELODIC,DRUM: two file names, split at the last comma (a folder's name may hold one).
bool apply_banks(option_context& context, const std::string& value) {
    // "a,b/mel.bnk,drum.bnk" gives "a,b/mel.bnk" and "drum.bnk". The melodic path may therefore
    // hold commas but the drum path may not, and neither side may be empty.
    const std::string::size_type comma = value.rfind(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == value.size()) {
        return refuse(context,
                      "option '--banks' needs two files, MELODIC,DRUM, not '" + value + "'");
    }
    context.plan.settings.render.melodic_bank = value.substr(0, comma);
    context.plan.settings.render.drum_bank = value.substr(comma + 1);
    return true;
}

bool apply_layout(option_context& context, const std::string& value) {
    if (value == "files") {
        context.plan.settings.layout = port_layout::files;
    } else if (value == "daggerfall-unity") {
        context.plan.settings.layout = port_layout::daggerfall_unity;
    } else if (value == "dxx-rebirth") {
        // Support is asked for while the option is read, so a build that lacks it refuses the
        // layout before any song is looked for.
        if (!dxa_supported()) {
            return refuse(context,
                          "option '--layout dxx-rebirth' is not in this build (it needs "
                          "libzip)");
        }
        context.plan.settings.layout = port_layout::dxx_rebirth;
    } else {
        return refuse(context,
                      "option '--layout' needs files, dxx-rebirth or daggerfall-unity, "
                      "not '" +
                          value + "'");
    }
    return true;
}

bool apply_loops(option_context& context, const std::string& value) {
    // Borrows the digit parser of -j, which gives 0 for non-digits and for values above
    // `max_jobs`. "2000" thus arrives as 0, while "500" arrives as 500 and is stopped by the
    // second test.
    const unsigned loops = parse_jobs(value.c_str());
    if (loops == 0 || loops > max_loops) {
        return refuse(context, "option '--loops' needs a number from 1 to " +
                                   std::to_string(max_loops) + ", not '" + value + "'");
    }
    context.plan.settings.render.loops = loops;
    // These flags record that the option was typed, which the stored number cannot show when it
    // equals the default. The first makes `take_operands` demand --render, the second makes it
    // refuse --pack.
    context.plan.render_options_given = true;
    context.plan.loop_options_given = true;
    return true;
}

// A gain in decibels, "-6", "+2.5" or "0": a sign, decimal digits, a fraction after a '.', from
// min_gain_db to max_gain_db.
bool apply_gain(option_context& context, const std::string& value) {
    // The sign is cut off because `parse_seconds` takes digits only: "-6" is read as 6 and then
    // negated, and "--6" fails on its second sign.
    const bool signed_value = !value.empty() && (value[0] == '-' || value[0] == '+');
    double magnitude = 0;
    const bool read = parse_seconds(signed_value ? value.substr(1) : value, magnitude);
    const double db = !value.empty() && value[0] == '-' ? -magnitude : magnitude;
    // The range is tested on the signed value, so "-30" passes and "30" does not. The 600 limit
    // inside `parse_seconds` lies beyond both bounds and never decides the outcome.
    if (!read || db < min_gain_db || db > max_gain_db) {
        return refuse(context, "option '--gain' needs decibels from " +
                                   std::to_string(static_cast<int>(min_gain_db)) + " to +" +
                                   std::to_string(static_cast<int>(max_gain_db)) +
                                   " (digits after an optional sign, a fraction after a '.'), "
                                   "not '" +
                                   value + "'");
    }
    context.plan.settings.render.gain_db = db;
    context.plan.settings.render.gain_given = true;
    return true;
}

bool apply_fade(option_context& context, const std::string& value) {
    // The value goes straight into the plan. Zero is accepted, and a refused value may already be
    // stored there, but the run ends with it.
    if (!parse_seconds(value, context.plan.settings.render.fade_seconds)) {
        return refuse(context, "option '--fade' needs seconds from 0 to " +
                                   std::to_string(static_cast<int>(max_fade_seconds)) +
                                   " (decimal digits, a fraction after a '.'), not '" + value +
                                   "'");
    }
    context.plan.render_options_given = true;
    context.plan.loop_options_given = true;
    return true;
}

bool apply_device(option_context& context, const std::string& value) {
    run_plan& plan = context.plan;
    plan.device_given = true;
    // Set on every call, so a later card name cancels an earlier "all", just as "all" clears an
    // earlier card. The last --device wins.
    plan.settings.every_device = value == "all";
    if (value == "all") {
        plan.settings.device.reset();
    } else if (const std::optional<uint32_t> id = sound_device_id(value)) {
        plan.settings.device = *id;
    } else {
        // The names in the message are gathered from the device and alias tables, so an entry
        // added there is listed without a change here.
        std::string names = "all";
        for (const sound_device& device : sound_devices) names += std::string(", ") + device.name;
        for (const sound_device_alias& alias : sound_device_aliases) {
            names += std::string(", ") + alias.name;
        }
        return refuse(context, "option '--device' needs one of " + names + ", not '" + value + "'");
    }
    return true;
}

bool apply_jobs(option_context& context, const std::string& value) {
    context.plan.settings.jobs = parse_jobs(value.c_str());
    // Zero is the parser's sign of failure, so "-j 0", "-j x" and "-j 2000" all end here.
    if (context.plan.settings.jobs == 0) {
        return refuse(context, "option '-j' needs a number from 1 to " + std::to_string(max_jobs) +
                                   ", not '" + value + "'");
    }
    return true;
}

// The edit distance of two names, a swap of neighbours counting as one edit ("jbos", "jobs").
size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the number of edits that turn the first i letters of `a` into the first j of `b`.
    // The extra row and column stand for the empty prefix, which costs one edit per letter of the
    // other name.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            // The cheapest of dropping a letter of `a`, inserting one of `b`, or pairing the two,
            // which is free when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // For "jbos" and "jobs" this holds at i = j = 3: the crossed letters match, so the
            // cost is d[1][1] + 1 = 1 instead of the 2 of two replacements. The bounds on i and j
            // keep the indices two back inside the table and the names.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

// A null value name marks an option that takes no value; otherwise it completes the message
// "option ... needs ...", while the metavar after it is what the help shows, so the two are set or
// left null together. A letter of 0 means there is only the long name, which each row must have.
// Row order shapes the help; lookups depend on it only if two rows shared a name.
const option_row option_rows[] = {
    {'l', "list", nullptr, nullptr, "report the songs that would be written; write nothing",
     help_section::main,
     [](option_context& c, const std::string&) {
         c.plan.settings.list_only = true;
         return true;
     }},
    {'o', "output-dir", "a folder name", "DIR",
     "write the songs into DIR (created when a song is written)", help_section::main,
     [](option_context& c, const std::string& value) {
         c.plan.settings.output_dir = value;
         return true;
     }},
    {'w', "whole", nullptr, nullptr, "also copy the branch data after each song's last track",
     help_section::main,
     [](option_context& c, const std::string&) {
         c.plan.settings.whole = true;
         return true;
     }},
    {'m', "midi", nullptr, nullptr, "also write each song as a Standard MIDI File (.mid)",
     help_section::main,
     [](option_context& c, const std::string&) {
         c.plan.settings.midi = true;
         return true;
     }},
    {'s', "min-size", "a number", "N", "skip songs shorter than N bytes (decimal digits)",
     help_section::main, apply_min_size},
    {'n', "no-clobber", nullptr, nullptr, "keep an existing file at a song's name",
     help_section::main,
     [](option_context& c, const std::string&) {
         c.plan.settings.no_clobber = true;
         return true;
     }},
    {'v', "verbose", nullptr, nullptr,
     "name every file written and every signature that gave no\nsong, and end with a summary",
     help_section::main,
     [](option_context& c, const std::string&) {
         // -v and -q each clear the other, so the last one typed wins.
         c.plan.verbose = true;
         c.plan.quiet = false;
         c.plan.settings.song_facts = true;  // tracks, tick rate and duration for people
         return true;
     }},
    {'q', "quiet", nullptr, nullptr, "no banner and no report lines; errors only",
     help_section::main,
     [](option_context& c, const std::string&) {
         c.plan.quiet = true;
         c.plan.verbose = false;
         return true;
     }},
    {'t', "type", "a list of formats", "LIST",
     "find only these formats: hmp, hmi or hmp,hmi (the default)", help_section::main, apply_type},
    {0, "name", "a prefix", "PREFIX", "name the songs PREFIX000.hmp, PREFIX001.hmi, ...",
     help_section::main, apply_name},
    {0, "numbered", nullptr, nullptr, "number the songs of an archive whose directory names them",
     help_section::main,
     [](option_context& c, const std::string&) {
         c.plan.settings.naming = song_naming::numbered;
         return true;
     }},
    {0, "json", nullptr, nullptr, "one JSON record per song, error and run on standard output",
     help_section::main, apply_json},
    {0, "dedupe", nullptr, nullptr, "write a song whose bytes were written before only once",
     help_section::main,
     [](option_context& c, const std::string&) {
         c.plan.settings.dedupe = true;
         return true;
     }},
    {0, "render", "a format (wav, flac, ogg or opus)", "FORMAT",
     "also render each song to audio: wav, flac, ogg or opus", help_section::main, apply_render},
    {0, "soundfont", "a file name", "FILE",
     "the SoundFont to render with (default: the system's GM one)", help_section::main,
     [](option_context& c, const std::string& value) {
         c.plan.settings.render.soundfont = value;
         c.plan.render_options_given = true;
         return true;
     }},
    {0, "synth", "a synthesis (soundfont, opl3 or opl2)", "SYNTH",
     "render with: soundfont (the default), opl3 or opl2, an emulated\n"
     "FM chip playing the songs' instrument banks",
     help_section::main, apply_synth},
    {0, "banks", "two files (MELODIC,DRUM)", "MELODIC,DRUM",
     "with --synth opl3 or opl2: the instrument banks (.bnk) to play with", help_section::main,
     apply_banks},
    {0, "loops", "a number", "N", "the song's loop sounds N times (default 2; 1: play once)",
     help_section::main, apply_loops},
    {0, "fade", "a number of seconds", "SECONDS",
     "then play on into the loop, fading out (default 8)", help_section::main, apply_fade},
    {0, "gain", "decibels", "DB", "the gain in dB (default 0); no peak passes -1 dBFS",
     help_section::main, apply_gain},
    {0, "pack", nullptr, nullptr,
     "with --render: the intro and one pass of the loop, with loop tags,\n"
     "for a source port that loops the file itself",
     help_section::main,
     [](option_context& c, const std::string&) {
         // Only a flag: that it needs --render and excludes --loops and --fade is checked in
         // `take_operands`, whatever the order typed.
         c.plan.settings.render.pack = true;
         return true;
     }},
    {0, "fm-twins", nullptr, nullptr,
     "with --pack: render the FM twins too (NAME.hmq beside NAME.hmp)", help_section::main,
     [](option_context& c, const std::string&) {
         c.plan.settings.render.fm_twins = true;
         return true;
     }},
    {0, "layout", "a layout (files, dxx-rebirth or daggerfall-unity)", "NAME",
     "where the files go: files (the default); dxx-rebirth (also a .dxa\n"
     "music add-on per HOG); daggerfall-unity (with --render ogg:\n"
     "Sound/song_<record>.ogg, as the port reads them)",
     help_section::main, apply_layout},
    {0, "device", "a sound card's name", "NAME",
     "--midi and --render keep only the tracks that sound card plays:\n"
     "general-midi, mpu401, fm, opl3, awe32, gus, ... or all",
     help_section::main, apply_device},
    {'j', "jobs", "a number", "N",
     "scan and convert to MIDI on N threads (default: cores, at most 8),\n"
     "and render on N threads (default: every core)",
     help_section::main, apply_jobs},
    {'h', "help", nullptr, nullptr, "show this help and exit", help_section::main,
     [](option_context& c, const std::string&) {
         // Returning false without a usage error ends the reading with this action set. Later
         // options are not applied and the combination checks are skipped, so `-h` works beside
         // options that would clash.
         c.plan.action = command_action::help;
         return false;
     }},
    {'V', "version", nullptr, nullptr, "show the version and the licence and exit",
     help_section::main,
     [](option_context& c, const std::string&) {
         c.plan.action = command_action::version;
         return false;
     }},
    {'r', "recursive", nullptr, nullptr,
     "every operand is an input; folders are walked in sorted order", help_section::many_inputs,
     [](option_context& c, const std::string&) {
         c.plan.recursive = true;
         return true;
     }},
    {'L', "follow", nullptr, nullptr, "also walk the symlinks to folders met in a walk",
     help_section::many_inputs,
     [](option_context& c, const std::string&) {
         c.plan.follow_links = true;
         return true;
     }},
    {0, "files-from", "a file name", "LIST",
     "read the inputs from LIST, one per line ('-': standard input)", help_section::many_inputs,
     [](option_context& c, const std::string& value) {
         c.plan.files_from = value;
         return true;
     }},
    {0, "null", nullptr, nullptr, "names in LIST end with a NUL byte (find -print0)",
     help_section::many_inputs,
     [](option_context& c, const std::string&) {
         c.plan.null_separated = true;
         return true;
     }},
};

// Counted here because the array's size is known only where its initialiser stands; code
// elsewhere, such as the help, loops up to this number.
const size_t option_row_count = sizeof(option_rows) / sizeof(option_rows[0]);

// Letters are case-sensitive: 'l' lists and 'L' follows links. The pointer leads into the constant
// table, so it stays valid for the whole run and nobody frees it.
const option_row* find_short_option(char letter) {
    for (size_t i = 0; i < option_row_count; ++i) {
        const option_row& row = option_rows[i];
        // Rows without a letter hold 0, and the first test keeps a letter of 0 from matching them.
        if (row.short_name != 0 && row.short_name == letter) return &row;
    }
    return nullptr;
}

// Accepts a full name or any prefix that fits one row alone: "verb" finds --verbose, while "ver"
// also fits --version and is ambiguous. Null with `ambiguous` false means no row fits at all, and
// the caller then looks for a near name.
const option_row* find_long_option(const std::string& name, bool& ambiguous) {
    const option_row* found = nullptr;
    int prefixed = 0;
    for (size_t i = 0; i < option_row_count; ++i) {
        const option_row& row = option_rows[i];
        // A full name wins at once, even over prefixes counted before it. This return leaves
        // `ambiguous` untouched, so the caller must set it to false first.
        if (name == row.long_name) return &row;
        // Compares only as many letters as were typed. A typed name longer than the row's fails at
        // the row's ending NUL, and an empty one, as in "--=x", fits every row and so is
        // ambiguous.
        if (std::strncmp(row.long_name, name.c_str(), name.size()) == 0) {
            found = &row;
            ++prefixed;
        }
    }
    ambiguous = prefixed > 1;
    return prefixed == 1 ? found : nullptr;
}

// Measures the name against every row and keeps the closest. If two rows are equally close it
// returns null, since naming either would be a guess.
const option_row* nearest_long_option(const std::string& name) {
    const option_row* nearest = nullptr;
    size_t best = 0;
    bool tied = false;
    for (size_t i = 0; i < option_row_count; ++i) {
        const size_t distance = edit_distance(name, option_rows[i].long_name);
        // The null test lets the first row in whatever its distance, as `best` has no meaning
        // before that. A strictly closer row also clears a tie among worse ones.
        if (nearest == nullptr || distance < best) {
            nearest = &option_rows[i];
            best = distance;
            tied = false;
        } else if (distance == best) {
            tied = true;
        }
    }
    // Two edits at most, and fewer than half the name: "reder" is --render, "ab" is nothing.
    if (nearest == nullptr || tied || best > 2 || best * 2 >= name.size()) return nullptr;
    // By that limit a name of three or four letters may be one edit off and one of five or more
    // letters two: "reder" is 1 away, and 1 * 2 is below 5.
    return nearest;
}
