#pragma once

#include <cstdint>
#include <string>

#include "settings/run_settings.h"

// Reads both forms of the command line into a run plan.
//
// The classic form has no option anywhere: `quorvel <file> [minsize]`, with the minimum size
// read by `parse_min_size` and counting only when exactly file and size are given; further
// arguments are ignored. An argument counts as an option only when it spells one of the tool's
// options completely (`-l`, `-lw`, `--list`, `-o DIR`, `--min-size=N`); `FILE abc`, `FILE -1`
// and `FILE -x` stay classic. A slip is a usage error of the classic form: a known option
// without its value (`FILE -o`) or a long option that is none (`FILE --reder ogg`, with the
// nearest long option as a hint).
//
// Any such option makes it the option form, GNU style: options anywhere (`--` ends them), at
// most two operands without -r (file and a strict minimum size), strict numbers, and usage
// errors for everything else. Options before the first operand are read as the classic tool
// always read them, so an unknown one there is an error with today's text, told in the option
// form's words when an option further on makes it the option form.
run_plan parse_command_line(int argc, char** argv);

// Parses a minimum size as the C library's strtoul would on a 32-bit unsigned long: leading
// blanks skipped, an optional sign, decimal digits accumulated with wrap-around, negated for
// '-' (so "-1" is 4294967295); no digits give 0.
uint32_t parse_min_size(const char* text);

// Parses a minimum size of the option form: decimal digits only, at most 4294967295. False with
// the reason (naming the text) in `error` otherwise.
bool parse_strict_min_size(const std::string& text, uint32_t& value, std::string& error);

// The most threads `-j` takes: far more than the scan can use, few enough that a mistyped value
// cannot exhaust memory with threads.
constexpr unsigned max_jobs = 1024;

// Parses the value of `-j`: decimal digits only, 1 to max_jobs; anything else gives 0.
unsigned parse_jobs(const char* text);

// The most times --loops lets a loop sound, and the longest --fade: far beyond any music pack's
// wish, small enough that a mistyped value cannot fill the disk with one song.
constexpr unsigned max_loops = 100;
constexpr double max_fade_seconds = 600;
constexpr double min_gain_db = -40;  // --gain
constexpr double max_gain_db = 20;
