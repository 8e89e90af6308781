// quorvel: finds HMP songs inside any file (a game archive, a disk image) and copies each
// complete song into a file of its own.

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "console/messages.h"
#include "platform/platform.h"
#include "run/driver.h"
#include "settings/run_jobs.h"

namespace {

constexpr const char* version_line = "Quorvel version 1.0";
constexpr const char* licence_line =
    "Licence: MIT (free to use, copy, change and share; no warranty); see the LICENSE file";
constexpr const char* credit_line =
    "Written by the Quorvel maintainers (maintainers@users.noreply.c-seed-88372aee.example)";
constexpr const char* usage_line = "Usage: quorvel <file> [minsize]\n";
constexpr const char* option_usage_line = "Usage: quorvel [options] <file> [minsize]\n";
constexpr const char* try_line = "Try 'quorvel --help' for more information.\n";

void print_banner() {
    std::printf("\n%s\n%s\n\n", version_line, credit_line);
}

void print_help() {
    print_banner();
    std::printf(
        "Usage: quorvel [options] <file> [minsize]\n"
        "       quorvel -r [options] <file or folder>...\n"
        "Finds the HMP and HMI songs in <file> and writes each complete song of at least\n"
        "minsize bytes to a numbered file of its own (.hmp or .hmi). Without any option,\n"
        "HMP songs alone are found, as always.\n"
        "\n"
        "  -l, --list            report the songs that would be written; write nothing\n"
        "  -o, --output-dir DIR  write the songs into DIR (created when a song is written)\n"
        "  -w, --whole           also copy the branch data after each song's last track\n"
        "  -m, --midi            also write each song as a Standard MIDI File (.mid)\n"
        "  -s, --min-size N      skip songs shorter than N bytes (decimal digits)\n"
        "  -n, --no-clobber      keep an existing file at a song's name\n"
        "  -v, --verbose         name every file written and every signature that gave no\n"
        "                        song, and end with a summary\n"
        "  -q, --quiet           no banner and no report lines; errors only\n"
        "  -t, --type LIST       find only these formats: hmp, hmi or hmp,hmi (the default)\n"
        "      --name PREFIX     name the songs PREFIX000.hmp, PREFIX001.hmi, ...\n"
        "      --numbered        number the songs of an archive whose directory names them\n"
        "      --json            one JSON record per song, error and run on standard output\n"
        "      --dedupe          write a song whose bytes were written before only once\n"
        "      --render FORMAT   also render each song to audio: wav, flac, ogg or opus\n"
        "      --soundfont FILE  the SoundFont to render with (default: the system's GM one)\n"
        "      --loops N         the song's loop sounds N times (default 2; 1: play once)\n"
        "      --fade SECONDS    then play on into the loop, fading out (default 8)\n"
        "      --device NAME     --midi and --render keep only the tracks of one sound card:\n"
        "                        fm, opl3, mpu401, gus, awe32, ... or all (the default)\n"
        "  -j, --jobs N          scan a large input with N threads (default: cores, at most 8)\n"
        "  -h, --help            show this help and exit\n"
        "  -V, --version         show the version and the licence and exit\n"
        "      --                end the options (for a file whose name begins with '-')\n"
        "After an option, a <file> of '-' is standard input (songs named stdin000.hmp, ...).\n"
        "The songs of a Descent HOG or a TekWar or Witchaven song bank are named as its\n"
        "directory names them, in a folder named after the archive: -o music DEMO.HOG\n"
        "writes music/DEMO.HOG/descent.hmp, ...\n"
        "\n"
        "Several files:\n"
        "  -r, --recursive       every operand is an input; folders are walked in sorted order\n"
        "  -L, --follow          also walk the symlinks to folders met in a walk\n"
        "      --files-from LIST\n"
        "                        read the inputs from LIST, one per line ('-': standard input)\n"
        "      --null            names in LIST end with a NUL byte (find -print0)\n"
        "  Each input's songs go into a folder of their own under the output folder (-o DIR,\n"
        "  else 'songs'), named by the input's path: -r -o out GAMES puts the songs of\n"
        "  GAMES/x/MUSIC.DAT into out/GAMES/x/MUSIC.DAT/MUSIC000.hmp, ... Each report line\n"
        "  begins with its input's path. An input that cannot be read is named with the\n"
        "  reason, the others are scanned, and the status is 1.\n");
}

int run_command(int argc, char** argv) {
    std::vector<std::string> arguments = program_arguments(argc, argv);  // UTF-8
    std::vector<char*> argument_pointers;
    argument_pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argument_pointers.push_back(argument.data());
    argument_pointers.push_back(nullptr);
    const run_plan plan =
        parse_command_line(static_cast<int>(arguments.size()), argument_pointers.data());
    if (plan.action == command_action::help) {
        print_help();
        flush_stdout_or_fail();
        return 0;
    }
    if (plan.action == command_action::version) {
        std::printf("%s\n%s\n", version_line, licence_line);
        flush_stdout_or_fail();
        return 0;
    }

    const bool classic = plan.form == command_form::classic;
    // A usage error of the option form is told alone, whatever else the command line held:
    // no banner, the option form's usage line and the hint.
    if (plan.action == command_action::usage_error && !classic) {
        if (plan.error.empty()) fail("%s%s", option_usage_line, try_line);
        fail("quorvel: %s\n%s%s", plan.error.c_str(), option_usage_line, try_line);
    }
    if (!plan.quiet && !plan.json) print_banner();
    if (plan.action == command_action::usage_error) {
        if (plan.error.empty()) fail("%s", usage_line);
        fail("quorvel: %s\n%s", plan.error.c_str(), usage_line);
    }
    if (classic && plan.operands.empty()) fail("%s", usage_line);
    return run_inputs(plan);
}

}  // namespace

int main(int argc, char** argv) {
    fit_threads_to_memory_limit();
    // Memory runs out only on a hostile input or a tiny limit: said, never an abort.
    try {
        return run_command(argc, argv);
    } catch (const std::bad_alloc&) {
        fail("quorvel: not enough memory\n");
    }
}
