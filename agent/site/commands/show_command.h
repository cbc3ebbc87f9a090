// site-agent show: the stored records on standard output, as register grids or
// as CSV or JSON lines for other tools.
#pragma once

#include "commands/cli_options.h"

namespace site {

// Exit status: 0 when records were shown, 1 when none or on an error (one line on
// standard error).
int show_history(const ShowOptions& options);

} // namespace site
