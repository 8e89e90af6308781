#pragma once

#include "settings/run_settings.h"

// Threads for `jobs` = 0: one per processor this process may run on, at most 8.
unsigned default_jobs();

// The threads a run works with: its --jobs, else `default_jobs()`.
unsigned run_jobs(const scan_settings& settings);
