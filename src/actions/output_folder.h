#pragma once

#include <memory>
#include <string>

#include "console/run_failure.h"
#include "platform/platform.h"

// Makes the folder a song goes into: the output folder `root` (the user's own: made with the
// folders above it, and followed if it is a link, once, when first opened), then each folder of
// the input's place `below` it (empty for a single input) without following links, so that a
// link planted inside the output folder cannot send songs anywhere else. Called when a song is
// about to be written there, so that a run that writes nothing leaves no empty folder; a folder
// made before costs nothing. Any thread. False with the reason in `failure`: a link inside the
// output folder (link_in_output), or a folder that cannot be made (no_folder). `made`, when
// given, is set true when the place's folder was made in this run, so that nothing in it was
// there before.
// The place's folder is then held open (see `held_folder`), and every file of it is made
// relative to it: a folder renamed, or a link swapped in, at any moment of the run redirects
// nothing; its songs go on into the folder that was opened. The output folders stay open for
// the run; of the places below them, the most recently used ones (`max_held_places`) do, and
// one made again after that is opened again from its output folder, never through a link.
// Relative paths are taken in the current folder as it is when they are first made: a program
// that changes its current folder calls `forget_output_places` then.
bool make_output_place(const std::string& root, const std::string& below, scan_failure& failure,
                       bool* made = nullptr);

// More than a run has inputs in flight at once (the input pool keeps at most 64 ahead), so that
// no place is let go of while its songs are written; few enough to leave descriptors to spare.
constexpr size_t max_held_places = 256;

// The place made by make_output_place that holds the file `name` (the place's folder, as the
// namer joins it, joined with a file name), for as long as the caller keeps it; empty where no
// place holds it, and the name is then a path.
std::shared_ptr<const held_folder> output_place_of(const std::string& name);

// Removes the place's folder `folder` (as output_place_of takes it) if it is empty, relative to
// the folder above it where that is held: the place is no longer held open for songs to come.
void remove_empty_place(const std::string& folder);

// Lets go of every place held (files being written keep theirs until they end): the next
// make_output_place opens its folders anew.
void forget_output_places();
