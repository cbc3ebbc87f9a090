// site-agent run: load the plug-in, create and restore the configured units, and
// poll them on their lines until the rounds are done or SIGINT/SIGTERM.
#pragma once

#include "commands/cli_options.h"

namespace site {

// Exit status: 0 after a clean stop; 1 on bad input (one line per problem on
// standard error, and nothing written) or a stop during start-up; 3 when any
// record could not be stored or written out; 4 when a stop (--duration, SIGINT or
// SIGTERM) came before every unit had completed the rounds --rounds asked for.
// SIGHUP reopens the publish file.
int run_site_agent(const RunOptions& options);

} // namespace site
