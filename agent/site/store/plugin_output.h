// The plug-in's standard output during a run: its lines ("rvSize is 0") keep their
// order with the agent's log on standard error, and a reader that has gone away
// (`site-agent run ... | head -1`) never stops the agent.
#pragma once

#include <string>

namespace site {

// Line-buffers standard output and ignores SIGPIPE: a write to a closed pipe
// fails (EPIPE) and is dropped.
void keep_plugin_output_in_step();

// Points standard output at `path`: a regular file, appended to and made if
// missing, or a character device such as /dev/null. False with one line in
// `error` if it cannot be opened.
bool send_plugin_output_to(const std::string& path, std::string& error);

} // namespace site
