// site-agent probe: finds the units on a serial line and the settings they answer
// at, times one whole sweep of each through the plug-in, and prints a
// configuration fragment for them. Progress and report on standard error, with
// the plug-in's own lines; the configuration alone on standard output.
#pragma once

#include "probe/probe_options.h"

namespace site {

// Exit status: 0 when a unit answered, 1 when none did or on an error.
int probe_line(const ProbeOptions& options);

} // namespace site
