// quorvel: finds HMP songs inside any file (a game archive, a disk image) and copies each
// complete song into a file of its own.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "command_line.h"
#include "input_stream.h"
#include "messages.h"
#include "output_file.h"
#include "progress.h"
#include "report_text.h"
#include "scan_input.h"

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
        "  -j, --jobs N          scan a large input with N threads (default: cores, at most 8)\n"
        "  -h, --help            show this help and exit\n"
        "  -V, --version         show the version and exit\n"
        "      --                end the options (for a file whose name begins with '-')\n");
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

}  // namespace

int main(int argc, char** argv) {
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

    print_banner();
    if (command.action == command_action::usage_error) {
        fail("quorvel: %s\n%s", command.error.c_str(), usage_line);
    }
    if (!command.has_input) fail("%s", usage_line);

    input_stream in;
    switch (open_input(in, command.input)) {
        case input_error::none:
            break;
        case input_error::cannot_open:
            fail("Couldn't open file %s !\n", command.input.c_str());
        case input_error::is_directory:
            fail_about(command.input, "is a directory, not a file");
        case input_error::not_seekable:
            fail_about(command.input,
                       "cannot be read as a file (a pipe, socket or terminal cannot seek)");
    }

    const scan_settings& settings = command.settings;
    if (!settings.output_dir.empty() && !settings.list_only) make_folders(settings.output_dir);
    install_output_cleanup();
    progress_start(in.size);
    stream_on_refill(in, progress_update);
    scan_input(in, command.input, settings, [](const scan_event& event) {
        progress_observe(event);
        report_text(event);
    });
    progress_clear();

    flush_stdout_or_fail();
    return 0;
}
