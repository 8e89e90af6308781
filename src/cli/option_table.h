#pragma once

#include <cstddef>
#include <string>

#include "settings/run_settings.h"

// What the options read so far have decided, beyond the plan itself.
struct option_context {
    run_plan& plan;
    bool min_size_given = false;  // -s may be given once
    bool types_given = false;     // -t replaces the option form's default of both formats
};

// Where an option is told in --help.
enum class help_section {
    main,         // the options of any run
    many_inputs,  // "Several files:"
};

// One option of the tool: its names, its value, its line in --help and what it does. A new
// option is one row of `option_rows`; --help, the manual page's check and the parser follow.
struct option_row {
    char short_name;         // 0: long form only
    const char* long_name;   // without the leading "--"
    const char* value_name;  // what the value is, for "needs ..." messages; nullptr: no value
    const char* metavar;     // the value in --help ("DIR"); nullptr: no value
    const char* help;        // its --help text; a '\n' starts a line under the text's column
    help_section section;
    // Applies the option with its value (empty when it takes none). False when the run ends
    // here: help, version, or a usage error set on the plan.
    bool (*apply)(option_context& context, const std::string& value);
};

// Every option, in the order --help lists them.
extern const option_row option_rows[];
extern const size_t option_row_count;

// The row of a short option, or nullptr.
const option_row* find_short_option(char letter);

// The row of an exact long name, or of a prefix of exactly one (as getopt_long allows), else
// nullptr; `ambiguous` then tells a prefix of several apart from no match.
const option_row* find_long_option(const std::string& name, bool& ambiguous);

// The long option nearest to a mistyped name (edit distance, a swap of neighbours counting
// once), when it is close enough to be the one meant and no other is as close; else nullptr.
const option_row* nearest_long_option(const std::string& name);

// Ends the run with a usage error that names what was wrong.
void set_usage_error(run_plan& plan, const std::string& error);
