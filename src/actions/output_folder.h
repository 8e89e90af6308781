#pragma once

#include <string>

// Creates `folder` and the folders above it that are missing, or ends the run with
// "quorvel: FOLDER: cannot create the output folder: REASON". Called when a song is about to be
// written there, so that a run that writes nothing leaves no empty folder; a folder made before
// costs nothing.
void make_output_folder(const std::string& folder);
