#pragma once

#include <string>

// Creates `folder` and the folders above it that are missing, or ends the run with
// "quorvel: FOLDER: cannot create the output folder: REASON". Called when a song is about to be
// written there, so that a run that writes nothing leaves no empty folder; a folder made before
// costs nothing. For a run over one input, whose `-o DIR` is the user's own and may be a link.
void make_output_folder(const std::string& folder);

// Creates the place of an input in a run over several: the output folder `root` as
// make_output_folder does, then each folder of `below` (the place relative to `root`) without
// following a link, so that no song goes outside the output folder. A link inside it ends the
// run with "quorvel: FOLDER: a symbolic link inside the output folder; not followed", anything
// else in the way with "quorvel: FOLDER: cannot create the output folder: REASON", FOLDER
// naming the folder refused. A place made before by the same thread costs nothing; safe to call
// from several threads at once.
void make_output_place(const std::string& root, const std::string& below);
