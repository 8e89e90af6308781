// quorvel: finds HMP songs inside any file (a game archive, a disk image) and copies each
// complete song into a file of its own.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "command_line.h"
#include "extract.h"
#include "input_stream.h"
#include "messages.h"
#include "output_file.h"
#include "progress.h"
#include "report_json.h"
#include "report_text.h"

namespace {

constexpr const char* version_line = "Quorvel version 1.0";
constexpr const char* credit_line =
    "Written by the Quorvel maintainers (maintainers@users.noreply.c-seed-88372aee.example)";
constexpr const char* usage_line = "Usage: quorvel <file> [minsize]\n";

void print_banner() {
    std::printf("\n%s\n%s\n\n", version_line, credit_line);
}

void print_help() {
    print_banner();
    std::printf(
        "Usage: quorvel [options] <file> [minsize]\n"
        "Finds the HMP songs in <file> and writes each complete song of at least minsize bytes\n"
        "to a numbered file of its own.\n"
        "\n"
        "  -l, --list            report the songs that would be written; write nothing\n"
        "  -o, --output-dir DIR  write the songs into DIR (created if missing)\n"
        "  -w, --whole           also copy the branch data after each song's last track\n"
        "  -m, --midi            also write each song as a Standard MIDI File (.mid)\n"
        "      --name PREFIX     name the songs PREFIX000.hmp, PREFIX001.hmp, ...\n"
        "      --json            one JSON record per song, error and run on standard output\n"
        "  -h, --help            show this help and exit\n"
        "  -V, --version         show the version and exit\n"
        "      --                end the options (for a file whose name begins with '-')\n"
        "After an option, a <file> of '-' is standard input (songs named stdin000.hmp, ...).\n");
}

// Creates the output folder and the folders above it that are missing.
void make_folders(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && !std::filesystem::is_directory(folder, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        fail_about(folder, "cannot create the output folder: %s", error.message().c_str());
    }
}

void record_failure(const std::string& subject, const std::string& message) {
    json_error(subject, message);
    json_summary(1);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of standard output that goes away shows as EPIPE, which ends the run quietly
    // after removing any unfinished song (see flush_stdout_or_fail), instead of a signal that
    // would leave it.
    std::signal(SIGPIPE, SIG_IGN);
    const command_line command = parse_command_line(argc, argv);
    if (command.action == command_action::help) {
        print_help();
        flush_stdout_or_fail();
        return 0;
    }
    if (command.action == command_action::version) {
        std::printf("%s\n", version_line);
        flush_stdout_or_fail();
        return 0;
    }

    if (!command.json) print_banner();
    if (command.action == command_action::usage_error) {
        fail("quorvel: %s\n%s", command.error.c_str(), usage_line);
    }
    if (!command.has_input) fail("%s", usage_line);

    const scan_settings& settings = command.settings;
    if (command.json) {
        json_start(settings);
        json_input(command.input);
        on_failure(record_failure);
    }
    const bool from_stdin = command.option_form && command.input == "-";
    input_stream in;
    const input_error opened =
        from_stdin ? open_standard_input(in, "standard input") : open_input(in, command.input);
    switch (opened) {
        case input_error::none:
            break;
        case input_error::cannot_open:
            if (from_stdin)
                fail_about("standard input", "cannot be read: %s", std::strerror(errno));
            fail("Couldn't open file %s !\n", command.input.c_str());
        case input_error::is_directory:
            fail_about(in.path.empty() ? command.input : in.path, "is a directory, not a file");
        case input_error::is_terminal:
            fail_about("standard input", "is a terminal: pipe the input in, or name a file");
    }

    if (!settings.output_dir.empty() && !settings.list_only) make_folders(settings.output_dir);
    install_output_cleanup();
    progress_start(in.size, in.seekable);
    stream_on_refill(in, progress_update);
    // Songs from standard input are named as if the input were called "stdin".
    const std::string naming = from_stdin ? "stdin" : command.input;
    const bool json = command.json;
    scan_songs(in, naming, settings, [json](const scan_event& event) {
        progress_observe(event);
        if (!json) {
            report_text(event);
        } else {
            if (event.kind == scan_event_kind::song_note) report_text(event);
            json_observe(event);
        }
    });
    progress_clear();

    if (json) json_summary(0);
    flush_stdout_or_fail();
    return 0;
}
