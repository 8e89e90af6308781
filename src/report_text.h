#pragma once

#include "scan_events.h"

// The plain account of a scan, as an observer of its events: the report line of every accepted
// song on standard output, and every note on standard error as "quorvel: NAME: NOTE".
void report_text(const scan_event& event);
