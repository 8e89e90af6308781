#pragma once

// Where a run's files go, decided once before anything is written: the inputs and, per input,
// its place (the output folder, or in a run over several files the input's folder below it),
// the namer that names its songs there, the clashes between inputs that end the run first, and
// the empty place an input leaves behind.

#include <string>
#include <vector>

#include "inputs/inputs.h"
#include "naming/song_names.h"
#include "report/report_text.h"
#include "settings/run_settings.h"

struct place_plan {
    // A run over several files (-r, --files-from): each input has a place of its own under
    // `output_dir`, and no song is written over any input of the run.
    bool several = false;
    // The folder the songs go into: -o DIR, or a run over several files' `songs`; empty for a
    // single input without -o (its songs go beside it, or into the current folder).
    std::string output_dir;
    // A listing run over several files: its inputs are gathered as it goes
    // (`stream_inputs`), so that a list is scanned as it comes; `collection` stays empty. A run
    // that writes gathers them all first, to check their places before writing anything.
    bool streams = false;
    input_collection collection;  // the inputs in their order, and the names that gave none
    input_index run_inputs;       // with `several`: every input by identity
};

// The places of `plan`'s inputs. A single input is its operand as typed. In a run over several
// files the inputs are gathered (inputs/inputs.h), unless the run streams them, and unless only
// listing, a clash between two inputs' places ends the run here, with nothing written.
place_plan plan_places(const run_plan& plan);

// The name under which the songs of `input` are named: standard input's as if the input were
// a file called "stdin" (not in the classic form, where "-" is a file's name).
std::string naming_name(const run_plan& plan, const input_entry& input);

// The namer of `input`'s songs, in its place.
song_namer place_namer(const place_plan& places, const run_plan& plan, const input_entry& input);

// Two different inputs whose songs would go into one place, or nullptr for both when there are
// none.
struct shared_place {
    const input_entry* first = nullptr;
    const input_entry* second = nullptr;
};
shared_place find_shared_place(const std::vector<input_entry>& inputs);

// After an input's songs are told (`before` and `after` the run's counts around them): an input
// all of whose songs repeated songs written before leaves no empty place behind, as its folder
// `folder` was made for files that --dedupe then did not put there. Only an empty folder goes.
void drop_empty_place(const std::string& folder, const run_summary& before,
                      const run_summary& after);
