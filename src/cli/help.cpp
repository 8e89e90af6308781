/*
 * Builds the help text as one string and prints it after the banner. The option lists come from
 * walking `option_rows` once per section, so a new row appears in the help without an edit here,
 * while the prose between the sections and the entry for `--` are written by hand. Nothing is
 * printed until `print_help` hands the finished string to standard output.
 */
#include "cli/help.h"

#include <cstdio>
#include <cstring>

#include "cli/option_table.h"

const char* const version_line = "Quorvel version 1.0";
const char* const licence_line =
    "Licence: MIT (free to use, copy, change and share; no warranty); see the LICENSE file";
const char* const credit_line =
    "Written by the Quorvel maintainers (maintainers@users.noreply.c-seed-88372aee.example)";
const char* const usage_line = "Usage: quorvel <file> [minsize]\n";
// `help_text` spells this same line again as its first usage line, so a change to one needs the
// same change in the other.
const char* const option_usage_line = "Usage: quorvel [options] <file> [minsize]\n";
const char* const try_line = "Try 'quorvel --help' for more information.\n";

namespace {

// The column where an option's help text begins; a longer label puts it on the next line.
constexpr size_t help_column = 24;

// One option's lines: "  -o, --output-dir DIR  write the songs ...", its text's further lines
// under the first.
void add_help_entry(std::string& text, const std::string& label, const char* help) {
    text += label;
    // Two blanks at least part the label from its text. "  -o, --output-dir DIR" has 22
    // characters, and 22 + 2 = 24 still fits; one of 23 moves its text to the next line. The test
    // also keeps the unsigned subtraction below from wrapping.
    if (label.size() + 2 > help_column) {
        text += "\n";
        text.append(help_column, ' ');
    } else {
        text.append(help_column - label.size(), ' ');
    }
    // Each '\n' inside the help text starts a new line indented to the column. The last line gets
    // its own line end here, so a text that ended in '\n' would add a line of blanks.
    for (const char* line = help;;) {
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) {
            text += line;
            text += "\n";
            return;
        }
        text.append(line, end);
        text += "\n";
        text.append(help_column, ' ');
        line = end + 1;
    }
}

void add_section(std::string& text, help_section section) {
    // Rows are printed in table order, so the order of `option_rows` is the order the user reads.
    for (size_t i = 0; i < option_row_count; ++i) {
        const option_row& row = option_rows[i];
        if (row.section != section) continue;
        std::string label = "  ";
        // The four blanks stand in for "-x, ", so long names line up whether or not a row has a
        // letter.
        label += row.short_name != 0 ? std::string("-") + row.short_name + ", " : "    ";
        label += std::string("--") + row.long_name;
        if (row.metavar != nullptr) label += std::string(" ") + row.metavar;
        add_help_entry(text, label, row.help);
    }
}

}  // namespace

std::string help_text() {
    std::string text =
        "Usage: quorvel [options] <file> [minsize]\n"
        "       quorvel -r [options] <file or folder>...\n"
        "Finds the HMP and HMI songs in <file> and writes each complete song of at least\n"
        "minsize bytes to a numbered file of its own (.hmp or .hmi). Without any option,\n"
        "HMP songs alone are found, as always.\n"
        "\n";
    add_section(text, help_section::main);
    // `--` is recognised before the table is searched and has no row there, so its entry is added
    // by hand, with six blanks to put it under the long names.
    add_help_entry(text, "      --", "end the options (for a file whose name begins with '-')");
    text +=
        "After an option, a <file> of '-' is standard input (songs named stdin000.hmp, ...).\n"
        "The songs of a Descent HOG or a TekWar or Witchaven song bank are named as its\n"
        "directory names them, in a folder named after the archive: -o music DEMO.HOG\n"
        "writes music/DEMO.HOG/descent.hmp, ...\n"
        "\n"
        "Several files:\n";
    add_section(text, help_section::many_inputs);
    text +=
        "  Each input's songs go into a folder of their own under the output folder (-o DIR,\n"
        "  else 'songs'), named by the input's path: -r -o out GAMES puts the songs of\n"
        "  GAMES/x/MUSIC.DAT into out/GAMES/x/MUSIC.DAT/MUSIC000.hmp, ... Each report line\n"
        "  begins with its input's path. An input that cannot be read is named with the\n"
        "  reason, the others are scanned, and the status is 1.\n";
    return text;
}

void print_banner() {
    std::printf("\n%s\n%s\n\n", version_line, credit_line);
}

void print_help() {
    print_banner();
    std::fputs(help_text().c_str(), stdout);
}
