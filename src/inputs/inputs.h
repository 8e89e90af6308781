#pragma once

// The inputs of a run over several files (-r, --files-from): operands and list entries become
// inputs, folders are walked in sorted order, and each input gets its place, the folder under
// the output folder where its songs go. Naming is decided here, once.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_identity.h"
#include "settings/run_settings.h"

struct input_entry {
    std::string path;         // as typed, or the operand joined with the names walked below it
    std::string place;        // the folder its songs go into: the output folder, place_below
    std::string place_below;  // that folder relative to the output folder (`GAMES/x/MUSIC.DAT`)
    file_identity identity;
    bool regular = false;  // a regular file when walked (not a device)
};

// A name met while gathering the inputs that gives no input: one that could not be read, or
// one skipped (a FIFO met in a walk, a dangling link), for the account of the run.
struct input_passed_over {
    std::string path;
    bool failed = false;  // could not be read; else skipped
    std::string reason;   // without "skipped: "
    size_t before = 0;    // met before inputs[before]
    // Given to an `input_sink` only, which tells it in its turn: the line for standard error
    // (without "quorvel: PATH: "), empty for none, and whether it is a record of the run (a
    // note only -v shows is not).
    std::string line;
    bool recorded = true;
    bool ends_run = false;  // the list cannot be read on: `line` ends the run, about `path`
};

struct input_collection {
    std::vector<input_entry> inputs;             // each file once, in the order found
    std::vector<input_passed_over> passed_over;  // in the order met
    int failures = 0;  // operands, list entries and folders that could not be read (each told)
    // Files named by the user but not scanned, as they lie inside the output folder: no song
    // is written over them either.
    std::vector<input_entry> inside_output;
};

// The place of the input `path` under `output_dir`: the path as typed, without its empty, `.`
// and `..` parts (so never outside `output_dir`), as a folder inside `output_dir`.
std::string input_place(const std::string& output_dir, const std::string& path);

// Gathers the inputs of `plan`: its operands, then the names in its --files-from list. Folders
// are walked with -r in byte order of their names; symlinks to folders are not followed, a
// folder is walked once however often it is reached, and the output folder never. FIFOs,
// sockets and character devices met in a walk, and FIFOs named in the list, are skipped with a
// note. A file reached twice is kept once, and the later name noted as a folder reached again is.
// Problems are told on standard error as they are met; a list that cannot be read ends the run.
input_collection collect_inputs(const run_plan& plan, const std::string& output_dir);

// Where `stream_inputs` gives each input, and each name that gave none, as it is met. Either
// returns false to end the gathering.
struct input_sink {
    std::function<bool(input_entry&&)> input;
    std::function<bool(input_passed_over&&)> passed_over;
    // When set, a file named inside the output folder, after its passed-over name: no song
    // is written over it either.
    std::function<void(input_entry&&)> inside_output;
};

// Gathers the inputs of `plan` as `collect_inputs` does, each given to `sink` as it is met (the
// place set), so that a list is read as it comes, in bounded memory: nothing is printed here and
// nothing ends the run; the sink's user tells the lines and ends the run in order.
void stream_inputs(const run_plan& plan, const std::string& output_dir, const input_sink& sink);

// The run's inputs by identity, so that no song is ever written over one of them.
struct input_index {
    std::map<std::pair<uint64_t, uint64_t>, const input_entry*> by_file;  // device, inode
};
input_index index_inputs(const input_collection& collection);

// The input of the run that `identity` is, or nullptr.
const input_entry* input_of_run(const input_index& index, const file_identity& identity);
