#pragma once

#include <string>

#include "console/run_failure.h"

// Makes the folder a song goes into: the output folder `root` (the user's own: made with the
// folders above it, and followed if it is a link), then each folder of the input's place
// `below` it (empty for a single input) without following links, so that a link planted
// inside the output folder cannot send songs anywhere else. Called when a song is about to be
// written there, so that a run that writes nothing leaves no empty folder; a folder made before
// costs nothing. Any thread. False with the reason in `failure`: a link inside the output
// folder (link_in_output), or a folder that cannot be made (no_folder). `made`, when given, is
// set true when the place's folder was made in this run, so that nothing in it was there before.
bool make_output_place(const std::string& root, const std::string& below, scan_failure& failure,
                       bool* made = nullptr);
