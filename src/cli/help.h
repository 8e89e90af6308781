#pragma once

#include <string>

// The tool's fixed texts: its banner, --version, the usage lines and --help.
extern const char* const version_line;
extern const char* const licence_line;
extern const char* const credit_line;
extern const char* const usage_line;         // the classic form's, with its line end
extern const char* const option_usage_line;  // the option form's, with its line end
extern const char* const try_line;           // the option form's hint after a usage error

// --help's text after the banner: the usage lines, the options of `option_rows` and the prose
// around them.
std::string help_text();

// The banner on standard output: a blank line, the version and credit lines, a blank line.
void print_banner();

// The banner and help_text() on standard output.
void print_help();
