// site-agent show: the stored records, decoded, on standard output.
#pragma once

#include "cli_options.h"

namespace site {

// Exit status: 0 when records were shown, 1 when none or on an error (one line on
// standard error).
int show_history(const ShowOptions& options);

} // namespace site
