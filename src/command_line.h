#pragma once

#include <cstdint>
#include <string>

#include "run_settings.h"

enum class command_action { run, help, version, usage_error };

struct command_line {
    command_action action = command_action::run;
    std::string error;  // with usage_error: what was wrong, naming the option
    bool has_input = false;
    std::string input;  // the input path as typed
    scan_settings settings;
};

// GNU-style options before the file (`--` ends them), then `<file> [minsize]`. The minimum size
// counts only when exactly file and size are given; further arguments are ignored.
command_line parse_command_line(int argc, char** argv);

// Parses a minimum size as the C library's strtoul would on a 32-bit unsigned long: leading
// blanks skipped, an optional sign, decimal digits accumulated with wrap-around, negated for
// '-' (so "-1" is 4294967295); no digits give 0.
uint32_t parse_min_size(const char* text);

// The most threads `-j` takes: far more than the scan can use, few enough that a mistyped value
// cannot exhaust memory with threads.
constexpr unsigned max_jobs = 1024;

// Parses the value of `-j`: decimal digits only, 1 to max_jobs; anything else gives 0.
unsigned parse_jobs(const char* text);
