#pragma once

#include <cstdint>
#include <string>

#include "run_settings.h"

enum class command_action { run, help, version, usage_error };

struct command_line {
    command_action action = command_action::run;
    std::string error;  // with usage_error: what was wrong, naming the option
    bool has_input = false;
    std::string input;         // the input path as typed
    bool option_form = false;  // something came before the input: `-` then names standard input
    bool json = false;         // --json: JSON records on standard output, no banner
    scan_settings settings;
};

// GNU-style options before the file (`--` ends them), then `<file> [minsize]`. The minimum size
// counts only when exactly file and size are given; further arguments are ignored.
command_line parse_command_line(int argc, char** argv);

// Parses a minimum size as the C library's strtoul would on a 32-bit unsigned long: leading
// blanks skipped, an optional sign, decimal digits accumulated with wrap-around, negated for
// '-' (so "-1" is 4294967295); no digits give 0.
uint32_t parse_min_size(const char* text);
