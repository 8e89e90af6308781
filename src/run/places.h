#pragma once

// Where a run's files go, decided once before anything is written: the inputs and, per input,
// its place (the output folder, or in a run over several files the input's folder below it),
// the namer that names its songs there, the clashes between inputs that end the run first, and
// the empty place an input leaves behind.

#include <memory>
#include <string>
#include <vector>

#include "inputs/inputs.h"
#include "naming/song_names.h"
#include "report/report_text.h"
#include "run/input_walker.h"
#include "settings/run_settings.h"

struct place_plan {
    // A run over several files (-r, --files-from): each input has a place of its own under
    // `output_dir`, and no song is written over any input of the run.
    bool several = false;
    // The folder the songs go into: -o DIR, or a run over several files' `songs`; empty for a
    // single input without -o (its songs go beside it, or into the current folder).
    std::string output_dir;
    // A run over several files whose inputs are gathered as it goes (`stream_inputs`), so that a
    // list is scanned as it comes; `collection` stays empty. A listing run always streams; a run
    // that writes gathers its first names_gathered_first names, and streams the rest.
    bool streams = false;
    input_collection collection;  // the inputs in their order, and the names that gave none
    input_index run_inputs;       // with `several`: every input by identity
    // A run that writes over a list longer than the names gathered first: the walk, waiting to
    // be given the pool, its first names told and checked (`run_inputs` indexes them), and each
    // input past them checked as it is met.
    std::unique_ptr<input_walker> walker;
};

// The places of `plan`'s inputs. A single input is its operand as typed. In a run over several
// files that writes, the first names are gathered (inputs/inputs.h) and their lines told, and a
// clash between two of their places ends the run here, with nothing written; a list longer
// than them streams on (`walker`).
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
