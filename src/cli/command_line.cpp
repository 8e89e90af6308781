#include "cli/command_line.h"

#include <cstring>
#include <string>
#include <vector>

#include "cli/option_table.h"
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

struct given_option {
    const option_row* entry;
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
    token result;
    result.first = result.last = at;
    const std::string arg = argv[at];
    if (arg == "--") {
        result.kind = token_kind::end_of_options;
        return result;
    }
    if (arg.size() < 2 || arg[0] != '-') return result;

    // The value of an option that takes one: the rest of the argument, else the next one.
    auto take_value = [&](const option_row* entry, const std::string& typed, const char* rest,
                          bool has_rest) {
        std::string value;
        if (has_rest) {
            value = rest;
        } else if (at + 1 < argc) {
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

    result.kind = token_kind::options;
    if (arg[1] == '-') {
        const std::string::size_type equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? arg.npos : equals - 2);
        bool ambiguous = false;
        const option_row* entry = find_long_option(name, ambiguous);
        if (entry == nullptr) {
            result.kind = token_kind::unknown;
            result.error = std::string(ambiguous ? "ambiguous" : "unknown") + " option '" +
                           arg.substr(0, equals) + "'";
            const option_row* meant = ambiguous ? nullptr : nearest_long_option(name);
            if (meant != nullptr) {
                result.error += std::string("; did you mean '--") + meant->long_name + "'?";
            }
        } else if (entry->value_name == nullptr) {
            if (equals != std::string::npos) {
                result.kind = token_kind::unknown;
                result.error = "option '--" + std::string(entry->long_name) + "' takes no value";
            } else {
                result.options.push_back({entry, ""});
            }
        } else {
            take_value(entry, arg.substr(0, equals), arg.c_str() + (equals + 1),
                       equals != std::string::npos);
        }
        return result;
    }
    for (size_t i = 1; i < arg.size(); ++i) {
        const option_row* entry = find_short_option(arg[i]);
        if (entry == nullptr) {
            result.kind = token_kind::unknown;
            result.error = std::string("unknown option '-") + arg[i] + "'";
            result.options.clear();
            return result;
        }
        if (entry->value_name != nullptr) {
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

// The operands of the option form: inputs with -r or --files-from, else a file and a strict
// minimum size.
void take_operands(run_plan& plan, bool min_size_given) {
    if (plan.device_given && !plan.settings.midi &&
        plan.settings.render.format == audio_format::none) {
        set_usage_error(plan, "option '--device' goes with --midi or --render");
        return;
    }
    if (plan.settings.render.gain_given && plan.settings.render.format == audio_format::none) {
        set_usage_error(plan, "option '--gain' goes with --render");
        return;
    }
    if (plan.render_options_given && plan.settings.render.format == audio_format::none) {
        set_usage_error(plan, "options '--soundfont', '--loops' and '--fade' go with --render");
        return;
    }
    const render_settings& render = plan.settings.render;
    if ((render.synth != synth_kind::soundfont || !render.melodic_bank.empty()) &&
        render.format == audio_format::none) {
        set_usage_error(plan, "options '--synth' and '--banks' go with --render");
        return;
    }
    if (render.synth == synth_kind::soundfont && !render.melodic_bank.empty()) {
        set_usage_error(plan, "option '--banks' goes with --synth opl3 or opl2");
        return;
    }
    if (render.synth != synth_kind::soundfont && !render.soundfont.empty()) {
        set_usage_error(plan, "option '--soundfont' goes with --synth soundfont");
        return;
    }
    if (plan.settings.render.pack && plan.settings.render.format == audio_format::none) {
        set_usage_error(plan, "option '--pack' goes with --render");
        return;
    }
    if (plan.settings.render.fm_twins && !plan.settings.render.pack) {
        set_usage_error(plan, "option '--fm-twins' goes with --pack");
        return;
    }
    // A pack file holds one pass of the loop and no fade: the port plays the loop itself.
    if (plan.settings.render.pack && plan.loop_options_given) {
        set_usage_error(plan, "options '--loops' and '--fade' do not go with --pack");
        return;
    }
    // The port reads Ogg Vorbis alone.
    if (plan.settings.layout == port_layout::daggerfall_unity &&
        plan.settings.render.format != audio_format::ogg) {
        set_usage_error(plan, "option '--layout daggerfall-unity' goes with --render ogg");
        return;
    }
    // The port plays Ogg Vorbis, FLAC, MP3 and MIDI files.
    const audio_format format = plan.settings.render.format;
    if (plan.settings.layout == port_layout::dxx_rebirth &&
        (format == audio_format::wav || format == audio_format::opus ||
         (format == audio_format::none && !plan.settings.midi))) {
        set_usage_error(plan,
                        "option '--layout dxx-rebirth' goes with --render ogg or flac, or --midi");
        return;
    }
    if (plan.many_inputs()) {
        if (plan.operands.empty() && plan.files_from.empty()) {
            set_usage_error(plan, "no file or folder given");
        }
        return;
    }
    if (plan.null_separated) {
        set_usage_error(plan, "option '--null' goes with --files-from");
        return;
    }
    if (plan.operands.empty()) {
        set_usage_error(plan, "");  // just the usage line
    } else if (plan.operands.size() > 2) {
        set_usage_error(plan, std::to_string(plan.operands.size()) +
                                  " operands given; to scan several files, use -r");
    } else if (plan.operands.size() == 2) {
        if (min_size_given) {
            set_usage_error(plan, "the minimum size is given twice");
            return;
        }
        std::string error;
        if (!parse_strict_min_size(plan.operands[1], plan.settings.min_size, error)) {
            // A second operand that names a file was meant as a second input.
            file_status st;
            if (status_of(plan.operands[1], st)) error += "; to scan several files, use -r";
            set_usage_error(plan, error);
            return;
        }
        plan.operands.pop_back();
    }
}

// Whether an argument from `from` on spells an option completely, as one of the option form.
bool option_follows(int argc, char** argv, int from) {
    for (int i = from; i < argc; ++i) {
        const token t = read_argument(argc, argv, i);
        if (t.kind == token_kind::end_of_options) return false;
        if (t.kind == token_kind::options) return true;
        i = t.last;
    }
    return false;
}

// A slip on a command line that is otherwise classic: a known option without its value
// (`FILE -o`), or a long option that is none (`FILE --reder ogg`). Read as operands, they would
// write the songs somewhere the user never meant; "-1" and "abc" stay operands, as they always
// were.
bool is_slip(const token& t, char** argv) {
    if (t.kind == token_kind::incomplete) return true;
    return t.kind == token_kind::unknown && std::strncmp(argv[t.first], "--", 2) == 0;
}

// Applies the options of one argument; false when the run ends here.
bool apply_options(option_context& context, const token& t) {
    for (const given_option& option : t.options) {
        if (!option.entry->apply(context, option.value)) return false;
    }
    return true;
}

}  // namespace

run_plan parse_command_line(int argc, char** argv) {
    run_plan plan;
    option_context context{plan};

    // Before the first operand, options are read as the classic tool read them: an unknown or
    // incomplete one ends the run at once, told in the classic form's words unless an option
    // further on makes it the option form.
    int at = 1;
    bool options_ended = false;
    while (at < argc) {
        token t = read_argument(argc, argv, at);
        if (t.kind == token_kind::operand) break;
        at = t.last + 1;
        if (t.kind == token_kind::end_of_options) {
            options_ended = true;
            break;
        }
        if (t.kind != token_kind::options) {
            if (option_follows(argc, argv, at)) plan.form = command_form::options;
            set_usage_error(plan, t.error);
            return plan;
        }
        plan.form = command_form::options;
        if (!apply_options(context, t)) return plan;
    }

    // After it, an argument is an option only if it spells one completely; otherwise it is an
    // operand, unless the line turns out to be the option form.
    std::vector<token> rest;
    for (int i = at; i < argc; ++i) {
        token t;
        if (options_ended) {
            t.first = t.last = i;
        } else {
            t = read_argument(argc, argv, i);
            if (t.kind == token_kind::end_of_options) options_ended = true;
            if (t.kind == token_kind::options) plan.form = command_form::options;
        }
        i = t.last;
        rest.push_back(t);
    }

    if (plan.form == command_form::classic) {
        for (const token& t : rest) {
            if (is_slip(t, argv)) {
                set_usage_error(plan, t.error);
                return plan;
            }
        }
        // Every argument left is an operand, "--" included, exactly as before.
        for (int i = at; i < argc; ++i) plan.operands.emplace_back(argv[i]);
        if (plan.operands.size() == 2) plan.settings.min_size = parse_min_size(argv[at + 1]);
        if (plan.operands.size() > 1) plan.operands.resize(1);
        return plan;
    }

    plan.settings.explain_errors = true;
    plan.settings.read_directories = true;
    for (const token& t : rest) {
        switch (t.kind) {
            case token_kind::options:
                if (!apply_options(context, t)) return plan;
                break;
            case token_kind::incomplete:
                set_usage_error(plan, t.error);
                return plan;
            case token_kind::unknown:
                if (!is_signed_number(argv[t.first])) {
                    set_usage_error(plan, t.error);
                    return plan;
                }
                plan.operands.emplace_back(argv[t.first]);
                break;
            case token_kind::end_of_options:
                break;
            case token_kind::operand:
                plan.operands.emplace_back(argv[t.first]);
                break;
        }
    }
    // The option form finds both formats unless -t narrows them.
    if (!context.types_given) plan.settings.formats = song_formats{true, true};
    take_operands(plan, context.min_size_given);
    return plan;
}
