#pragma once

// The run: one loop over the inputs of a command line, whatever its form. The classic form,
// one input, many inputs and many inputs scanned ahead by a pool of workers are settings of
// this loop; each input's songs get their context in one place, and every event goes to the
// run's reports (report/run_report.h).

#include "settings/run_settings.h"

// Runs `plan`, a checked command line whose action is `run`, and returns the exit status. A
// failure that ends the run ends the process (console/messages.h), its reports told first.
int run_inputs(const run_plan& plan);
