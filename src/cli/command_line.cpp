/*
 * Turns argc and argv into a run_plan: an action, its settings and its operands, or a usage error.
 * Two forms are understood: a classic one of bare operands with a leniently read minimum size, and
 * an option form that a complete option switches on. parse_command_line applies the options that
 * come before the first operand, then reads the rest into tokens without applying them, since a
 * later argument can still change the form. In the option form those tokens then go through
 * apply_option in order, and take_operands checks the combination last, once all options are
 * known.
 */
#include "cli/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats/hmp/sound_devices.h"
#include "platform/platform.h"

// The classic form's lenient reader: it skips leading blanks, takes one sign, and stops at the
// first character that is no digit, so it cannot fail. "12k" gives 12 and "abc" gives 0. Too large
// a number wraps modulo 2^32: "4294967297" gives 1. The option form uses parse_strict_min_size
// instead.
uint32_t parse_min_size(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    // Unsigned negation wraps by definition, so "-1" becomes 4294967295.
    return negative ? 0u - value : value;
}

// Returns 0 for anything unusable: an empty text, a character that is no digit, zero itself, or a
// number above max_jobs. Callers therefore treat 0 as the error. apply_option reads --loops with
// it too and checks that option's own limit afterwards.
unsigned parse_jobs(const char* text) {
    unsigned value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Tested after each digit, so a long run of digits is refused as soon as it passes the
        // limit, before it can grow far enough to wrap.
        if (value > max_jobs) return 0;
    }
    return value;
}

// Writes `value` only on success; on failure the caller's number stays as it was and `error` holds
// the message.
bool parse_strict_min_size(const std::string& text, uint32_t& value, std::string& error) {
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            error = "invalid minimum size '" + text + "': decimal digits only";
            return false;
        }
        result = result * 10 + static_cast<uint64_t>(c - '0');
        // Checking inside the loop keeps `result` at or below UINT32_MAX before the next digit, so
        // the 64-bit product cannot overflow however long the text is. "4294967296" is refused at
        // its last digit.
        if (result > UINT32_MAX) {
            error = "minimum size '" + text + "' is larger than 4294967295";
            return false;
        }
    }
    // An empty text passes the loop untouched and would otherwise count as 0. It can arrive as an
    // empty second operand; an empty value of -s is already refused in read_argument.
    if (text.empty()) {
        error = "invalid minimum size '': decimal digits only";
        return false;
    }
    value = static_cast<uint32_t>(result);
    return true;
}

namespace {

// Ties a row of option_table to its case in apply_option. That switch has no default, so a
// compiler that checks switches over enums can point out an option without a case.
enum class option_id {
    help,
    version,
    list,
    output_dir,
    whole,
    midi,
    recursive,
    files_from,
    null_separated,
    min_size,
    verbose,
    quiet,
    no_clobber,
    name,
    json,
    jobs,
    follow,
    dedupe,
    render,
    soundfont,
    loops,
    fade,
    device,
    numbered,
    type,
};

// A row drives both reading and messages: a non-null value_name makes read_argument take a value,
// and the same text completes the error, as in "option '-o' needs a folder name".
struct option_entry {
    char short_name;         // 0: long form only
    const char* long_name;   // without the leading "--"
    const char* value_name;  // what the value is, for "needs ..." messages; nullptr: no value
    option_id id;
};

// Every option of the tool. A new option is one row here and one case in `apply_option`.
constexpr option_entry option_table[] = {
    {'h', "help", nullptr, option_id::help},
    {'V', "version", nullptr, option_id::version},
    {'l', "list", nullptr, option_id::list},
    {'o', "output-dir", "a folder name", option_id::output_dir},
    {'w', "whole", nullptr, option_id::whole},
    {'m', "midi", nullptr, option_id::midi},
    {'r', "recursive", nullptr, option_id::recursive},
    {0, "files-from", "a file name", option_id::files_from},
    {0, "null", nullptr, option_id::null_separated},
    {'s', "min-size", "a number", option_id::min_size},
    {'v', "verbose", nullptr, option_id::verbose},
    {'q', "quiet", nullptr, option_id::quiet},
    {'n', "no-clobber", nullptr, option_id::no_clobber},
    {0, "name", "a prefix", option_id::name},
    {0, "json", nullptr, option_id::json},
    {'j', "jobs", "a number", option_id::jobs},
    {'L', "follow", nullptr, option_id::follow},
    {0, "dedupe", nullptr, option_id::dedupe},
    {0, "render", "a format (wav, flac, ogg or opus)", option_id::render},
    {0, "soundfont", "a file name", option_id::soundfont},
    {0, "loops", "a number", option_id::loops},
    {0, "fade", "a number of seconds", option_id::fade},
    {0, "device", "a sound card's name", option_id::device},
    {0, "numbered", nullptr, option_id::numbered},
    {'t', "type", "a list of formats", option_id::type},
};

const option_entry* find_short(char letter) {
    for (const option_entry& entry : option_table) {
        // Rows without a short form hold 0, which must not count as a letter.
        if (entry.short_name != 0 && entry.short_name == letter) return &entry;
    }
    return nullptr;
}

// An exact long name, or a prefix of exactly one (as getopt_long allows). `ambiguous` tells
// a prefix of several apart from no match.
const option_entry* find_long(const std::string& name, bool& ambiguous) {
    // "vers" finds version, while "ver" also fits verbose and is ambiguous. An empty name, from an
    // argument such as "--=x", is a prefix of all rows and so is ambiguous too.
    const option_entry* found = nullptr;
    int prefixed = 0;
    for (const option_entry& entry : option_table) {
        // Returns without writing `ambiguous`, which the caller has to set to false beforehand.
        if (name == entry.long_name) return &entry;
        if (std::strncmp(entry.long_name, name.c_str(), name.size()) == 0) {
            found = &entry;
            ++prefixed;
        }
    }
    ambiguous = prefixed > 1;
    return prefixed == 1 ? found : nullptr;
}

// `entry` points into the constant option_table, so tokens can be copied and kept freely. `value`
// is empty for an option that takes none.
struct given_option {
    const option_entry* entry;
    std::string value;
};

enum class token_kind {
    options,         // one or more complete options (a group such as -lw)
    incomplete,      // a known option without its value: `error` says what it needs
    unknown,         // starts with '-' but spells no option: `error` says why
    end_of_options,  // "--"
    operand,
};

// One command-line argument as read in the option form, with the value it took.
struct token {
    // The default matters: read_argument returns a plain argument's token with it unchanged, and
    // parse_command_line relies on it for the arguments after "--".
    token_kind kind = token_kind::operand;
    std::vector<given_option> options;
    std::string error;
    int first = 0;  // the arguments it covers, [first, last]
    int last = 0;
};

// Reads the argument at `at` (and the value after it, when it takes one).
token read_argument(int argc, char** argv, int at) {
    // Reads without touching the plan, so that parse_command_line can look at arguments before it
    // knows whether they will count as options or operands.
    token result;
    result.first = result.last = at;
    const std::string arg = argv[at];
    if (arg == "--") {
        result.kind = token_kind::end_of_options;
        return result;
    }
    // A lone "-" and an empty argument are operands, not options.
    if (arg.size() < 2 || arg[0] != '-') return result;

    // The value of an option that takes one: the rest of the argument, else the next one.
    auto take_value = [&](const option_entry* entry, const std::string& typed, const char* rest,
                          bool has_rest) {
        std::string value;
        // `has_rest` separates "--name=", whose value is given but empty and is refused below,
        // from "--name", which goes on to the next argument.
        if (has_rest) {
            value = rest;
        } else if (at + 1 < argc) {
            // The next argument is taken whatever it looks like: "-o -l" names a folder "-l".
            // Moving `last` on marks it as used, so the caller's loop steps over it.
            value = argv[++result.last];
        } else {
            result.kind = token_kind::incomplete;
            result.error = "option '" + typed + "' needs " + entry->value_name;
            return;
        }
        if (value.empty()) {
            result.kind = token_kind::incomplete;
            result.error = "option '" + typed + "' needs " + entry->value_name;
            return;
        }
        result.options.push_back({entry, value});
    };

    // Set before any value is read, because take_value replaces it with `incomplete` when the
    // value is missing.
    result.kind = token_kind::options;
    if (arg[1] == '-') {
        const std::string::size_type equals = arg.find('=');
        // The length leaves out the two dashes: in "--min-size=500" the '=' is at 10, so the name
        // is the 8 characters from 2 on.
        const std::string name = arg.substr(2, equals == std::string::npos ? arg.npos : equals - 2);
        bool ambiguous = false;
        const option_entry* entry = find_long(name, ambiguous);
        if (entry == nullptr) {
            result.kind = token_kind::unknown;
            result.error = std::string(ambiguous ? "ambiguous" : "unknown") + " option '" +
                           arg.substr(0, equals) + "'";
        } else if (entry->value_name == nullptr) {
            // A flag written with '=' is refused even when nothing follows the sign. The message
            // gives the full name from the table, also when a prefix was typed.
            if (equals != std::string::npos) {
                result.kind = token_kind::unknown;
                result.error = "option '--" + std::string(entry->long_name) + "' takes no value";
            } else {
                result.options.push_back({entry, ""});
            }
        } else {
            // Without an '=', `equals` is npos and adding 1 wraps it to 0. The pointer is then
            // just the start of the argument, and take_value does not read it because `has_rest`
            // is false.
            take_value(entry, arg.substr(0, equals), arg.c_str() + (equals + 1),
                       equals != std::string::npos);
        }
        return result;
    }
    for (size_t i = 1; i < arg.size(); ++i) {
        const option_entry* entry = find_short(arg[i]);
        if (entry == nullptr) {
            result.kind = token_kind::unknown;
            result.error = std::string("unknown option '-") + arg[i] + "'";
            // One unknown letter voids the whole group: "-lx" does not list, and in the classic
            // form it can still be an operand.
            result.options.clear();
            return result;
        }
        if (entry->value_name != nullptr) {
            // The first letter that takes a value ends the group and gets the rest of the
            // argument: "-lwoout" is -l, -w and -o with "out". An '=' has no meaning here, so
            // "-s=500" passes on "=500", which the strict number reader refuses.
            take_value(entry, std::string("-") + arg[i], arg.c_str() + i + 1, i + 1 < arg.size());
            return result;
        }
        result.options.push_back({entry, ""});
    }
    return result;
}

// "-1", "+7": a number with a sign, which in the minimum size's place is an operand.
bool is_signed_number(const std::string& arg) {
    // Lets the option form treat "-1" after the first operand as an operand, so that the complaint
    // comes from the minimum size's reader and not as an unknown option.
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '+')) return false;
    return arg.find_first_not_of("0123456789", 1) == std::string::npos;
}

// Only records the error; the caller must return by itself so that nothing later overwrites it.
void usage_error(run_plan& plan, const std::string& error) {
    plan.action = command_action::usage_error;
    plan.error = error;
}

#if defined(QUORVEL_HAVE_RENDER)
bool parse_audio_format(const std::string& text, audio_format& format) {
    static const std::pair<const char*, audio_format> formats[] = {
        {"wav", audio_format::wav},
        {"flac", audio_format::flac},
        {"ogg", audio_format::ogg},
        {"opus", audio_format::opus},
    };
    // Names match exactly and in lower case, so "WAV" is refused; `format` is then left alone.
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
    const std::string::size_type point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digits = [](const std::string& part) {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    // `digits` accepts an empty string, so empty parts are tested separately: ".5" fails on its
    // whole part and "8." on its fraction. "1.2.3" fails because its fraction, "2.3", holds a
    // point.
    if (whole.empty() || !digits(whole) || !digits(fraction) || whole.size() > 6 ||
        (point != std::string::npos && fraction.empty())) {
        return false;
    }
    // After the checks above the text has no sign, exponent or "inf" for strtod to accept.
    // `seconds` is written even when it is above the limit, in which case the caller ends the run.
    seconds = std::strtod(text.c_str(), nullptr);
    return seconds <= max_fade_seconds;
}

// What was given once already, of the options that may not be given twice or change a default.
struct given_so_far {
    // Seen by apply_option for a second -s, and by take_operands for a size given both by -s and
    // as an operand.
    bool min_size = false;
    bool types = false;
};

// The formats of -t: "hmp", "hmi" or both, comma-separated, each at most once.
bool parse_types(const std::string& text, song_formats& formats, std::string& error) {
    // Both start false, so a slot already true means a repeated name: "hmp,hmp" is refused. So is
    // "hmp,", whose second name is empty. A second -t starts afresh and replaces the first.
    formats = song_formats{false, false};
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type comma = text.find(',', from);
        const std::string name =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        bool* slot = name == "hmp" ? &formats.hmp : name == "hmi" ? &formats.hmi : nullptr;
        if (slot == nullptr || *slot) {
            error = "option '-t' takes hmp, hmi or hmp,hmi, not '" + text + "'";
            return false;
        }
        *slot = true;
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// Applies one option; false when the run ends here (help, version, an error).
bool apply_option(run_plan& plan, const given_option& option, given_so_far& given) {
    // Options take effect in the order given, so for most of them a repeat replaces the earlier
    // value. Where this returns false, plan.action has been set already and the caller returns the
    // plan as it stands.
    switch (option.entry->id) {
        case option_id::help:
            plan.action = command_action::help;
            return false;
        case option_id::version:
            plan.action = command_action::version;
            return false;
        case option_id::list:
            plan.settings.list_only = true;
            break;
        case option_id::output_dir:
            plan.settings.output_dir = option.value;
            break;
        case option_id::whole:
            plan.settings.whole = true;
            break;
        case option_id::midi:
            plan.settings.midi = true;
            break;
        case option_id::recursive:
            plan.recursive = true;
            break;
        case option_id::follow:
            plan.follow_links = true;
            break;
        case option_id::dedupe:
            plan.settings.dedupe = true;
            break;
        case option_id::numbered:
            plan.settings.naming = song_naming::numbered;
            break;
        case option_id::files_from:
            plan.files_from = option.value;
            break;
        case option_id::null_separated:
            plan.null_separated = true;
            break;
        case option_id::min_size: {
            if (given.min_size) {
                usage_error(plan, "the minimum size is given twice");
                return false;
            }
            std::string error;
            if (!parse_strict_min_size(option.value, plan.settings.min_size, error)) {
                usage_error(plan, error);
                return false;
            }
            given.min_size = true;
            break;
        }
        case option_id::type: {
            std::string error;
            if (!parse_types(option.value, plan.settings.formats, error)) {
                usage_error(plan, error);
                return false;
            }
            given.types = true;
            break;
        }
        case option_id::verbose:
            plan.verbose = true;
            plan.quiet = false;
            plan.settings.song_facts = true;  // tracks, tick rate and duration for people
            break;
        case option_id::quiet:
            plan.quiet = true;
            plan.verbose = false;
            break;
        case option_id::no_clobber:
            plan.settings.no_clobber = true;
            break;
        case option_id::name:
            plan.settings.name_prefix = option.value;
            break;
        case option_id::json:
#if defined(QUORVEL_HAVE_JSON)
            plan.json = true;
            plan.settings.song_facts = true;
            break;
#else
            // The option stays in the table in such a build, so the user learns what is lacking
            // instead of reading "unknown option".
            usage_error(plan,
                        "option '--json' is not in this build (it needs OpenSSL's libcrypto and "
                        "nlohmann-json)");
            return false;
#endif
        case option_id::render:
#if defined(QUORVEL_HAVE_RENDER)
            if (!parse_audio_format(option.value, plan.settings.render.format)) {
                usage_error(plan, "option '--render' needs wav, flac, ogg or opus, not '" +
                                      option.value + "'");
                return false;
            }
            break;
#else
            usage_error(plan,
                        "option '--render' is not in this build (it needs FluidSynth and "
                        "libsndfile)");
            return false;
#endif
        case option_id::soundfont:
            plan.settings.render.soundfont = option.value;
            // Remembered rather than checked here, since --render may still follow later in the
            // line; take_operands decides.
            plan.render_options_given = true;
            break;
        case option_id::loops: {
            const unsigned loops = parse_jobs(option.value.c_str());
            if (loops == 0 || loops > max_loops) {
                usage_error(plan, "option '--loops' needs a number from 1 to " +
                                      std::to_string(max_loops) + ", not '" + option.value + "'");
                return false;
            }
            plan.settings.render.loops = loops;
            plan.render_options_given = true;
            break;
        }
        case option_id::fade:
            if (!parse_seconds(option.value, plan.settings.render.fade_seconds)) {
                usage_error(plan, "option '--fade' needs seconds from 0 to " +
                                      std::to_string(static_cast<int>(max_fade_seconds)) +
                                      " (decimal digits, a fraction after a '.'), not '" +
                                      option.value + "'");
                return false;
            }
            plan.render_options_given = true;
            break;
        case option_id::device:
            // Kept apart from the device itself, because "all" leaves that empty and so could not
            // show that the option was given.
            plan.device_given = true;
            if (option.value == "all") {
                plan.settings.device.reset();
            } else if (const std::optional<uint32_t> id = sound_device_id(option.value)) {
                plan.settings.device = *id;
            } else {
                std::string names = "all";
                for (const sound_device& device : sound_devices)
                    names += std::string(", ") + device.name;
                usage_error(plan, "option '--device' needs one of " + names + ", not '" +
                                      option.value + "'");
                return false;
            }
            break;
        case option_id::jobs:
            plan.settings.jobs = parse_jobs(option.value.c_str());
            if (plan.settings.jobs == 0) {
                usage_error(plan, "option '-j' needs a number from 1 to " +
                                      std::to_string(max_jobs) + ", not '" + option.value + "'");
                return false;
            }
            break;
    }
    return true;
}

// The operands of the option form: inputs with -r or --files-from, else a file and a strict
// minimum size.
void take_operands(run_plan& plan, bool min_size_given) {
    // These checks wait until all options are applied, so the order in which they were typed does
    // not matter.
    if (plan.device_given && !plan.settings.midi &&
        plan.settings.render.format == audio_format::none) {
        usage_error(plan, "option '--device' goes with --midi or --render");
        return;
    }
    if (plan.render_options_given && plan.settings.render.format == audio_format::none) {
        usage_error(plan, "options '--soundfont', '--loops' and '--fade' go with --render");
        return;
    }
    // With many inputs the operands stay as they are, in any number, and none is read as a minimum
    // size. An empty list is fine when --files-from supplies the names.
    if (plan.many_inputs()) {
        if (plan.operands.empty() && plan.files_from.empty()) {
            usage_error(plan, "no file or folder given");
        }
        return;
    }
    if (plan.null_separated) {
        usage_error(plan, "option '--null' goes with --files-from");
        return;
    }
    if (plan.operands.empty()) {
        usage_error(plan, "");  // just the usage line
    } else if (plan.operands.size() > 2) {
        usage_error(plan, std::to_string(plan.operands.size()) +
                              " operands given; to scan several files, use -r");
    } else if (plan.operands.size() == 2) {
        if (min_size_given) {
            usage_error(plan, "the minimum size is given twice");
            return;
        }
        std::string error;
        if (!parse_strict_min_size(plan.operands[1], plan.settings.min_size, error)) {
            // A second operand that names a file was meant as a second input.
            file_status st;
            if (status_of(plan.operands[1], st)) error += "; to scan several files, use -r";
            usage_error(plan, error);
            return;
        }
        // The size has moved into the settings, leaving the file as the sole operand.
        plan.operands.pop_back();
    }
}

}  // namespace

run_plan parse_command_line(int argc, char** argv) {
    run_plan plan;
    given_so_far given;

    // Before the first operand, options are read as the classic tool read them: an unknown or
    // incomplete one ends the run at once.
    int at = 1;
    bool options_ended = false;
    while (at < argc) {
        token t = read_argument(argc, argv, at);
        if (t.kind == token_kind::operand) break;
        // Steps past the value as well, when the option took one from the next argument.
        at = t.last + 1;
        if (t.kind == token_kind::end_of_options) {
            options_ended = true;
            break;
        }
        if (t.kind != token_kind::options) {
            usage_error(plan, t.error);
            return plan;
        }
        plan.form = command_form::options;
        for (const given_option& option : t.options) {
            if (!apply_option(plan, option, given)) return plan;
        }
    }

    // After it, an argument is an option only if it spells one completely; otherwise it is an
    // operand, unless the line turns out to be the option form.
    std::vector<token> rest;
    // This pass only records tokens and the form. For "song -s" the option lacks its value, so the
    // line stays classic and "-s" is an operand; for "song 100 -l" the -l makes it the option
    // form, and 100 is read strictly.
    for (int i = at; i < argc; ++i) {
        token t;
        if (options_ended) {
            t.first = t.last = i;
        } else {
            t = read_argument(argc, argv, i);
            if (t.kind == token_kind::end_of_options) options_ended = true;
            if (t.kind == token_kind::options) plan.form = command_form::options;
        }
        // Skips a value taken from the next argument, which would otherwise be read again as an
        // operand.
        i = t.last;
        rest.push_back(t);
    }

    if (plan.form == command_form::classic) {
        // Every argument left is an operand, "--" included, exactly as before.
        for (int i = at; i < argc; ++i) plan.operands.emplace_back(argv[i]);
        // The operands start at argv[at], so the second is argv[at + 1]. With three or more the
        // size keeps its default, and the next line drops all but the first.
        if (plan.operands.size() == 2) plan.settings.min_size = parse_min_size(argv[at + 1]);
        if (plan.operands.size() > 1) plan.operands.resize(1);
        return plan;
    }

    plan.settings.explain_errors = true;
    plan.settings.read_directories = true;
    // `given` carries over from the first loop, so "-s 5 song -s 6" is still caught as a size
    // given twice.
    for (const token& t : rest) {
        switch (t.kind) {
            case token_kind::options:
                for (const given_option& option : t.options) {
                    if (!apply_option(plan, option, given)) return plan;
                }
                break;
            case token_kind::incomplete:
                usage_error(plan, t.error);
                return plan;
            case token_kind::unknown:
                if (!is_signed_number(argv[t.first])) {
                    usage_error(plan, t.error);
                    return plan;
                }
                plan.operands.emplace_back(argv[t.first]);
                break;
            case token_kind::end_of_options:
                // Here the marker is dropped, while the classic form keeps a "--" that follows the
                // first operand as an operand.
                break;
            case token_kind::operand:
                plan.operands.emplace_back(argv[t.first]);
                break;
        }
    }
    // The option form finds both formats unless -t narrows them.
    if (!given.types) plan.settings.formats = song_formats{true, true};
    take_operands(plan, given.min_size);
    return plan;
}
