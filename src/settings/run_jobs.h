#pragma once

#include "settings/run_settings.h"

// Threads for `jobs` = 0: one per processor this process may run on, at most 8.
unsigned default_jobs();

// The threads a run scans and writes with, and converts songs to MIDI with (--midi): its --jobs,
// else `default_jobs()`.
unsigned run_jobs(const scan_settings& settings);

// The threads a run renders with: its --jobs, else one per processor this process may run on.
// Rendering is bound by the processors alone, so that every one of them is used.
unsigned render_jobs(const scan_settings& settings);

// Under a limit on the process's memory (`ulimit -v`, `ulimit -d`), makes each thread cost what
// it uses rather than what it reserves: at most 2 MiB of stack where the default is larger
// (8 MiB under the usual `ulimit -s`), and the one heap of the process shared, where each thread
// would reserve a heap of 64 MiB. A limit counts reservations in full, so that 8 threads took
// 64 MiB of stacks and up to 512 MiB of heaps, and a run under a limit failed at -j8 where it
// did not at -j1. Without a limit nothing changes. Called once, before any thread starts.
void fit_threads_to_memory_limit();
