// While one lives, whatever the process writes to standard output (the plug-in's
// printf, puts and std::cout lines) goes to standard error, in order with the
// agent's own lines; the standard output the process was started with is kept
// aside for what belongs there alone.
#pragma once

#include <string>

namespace site {

class StdoutToStderr {
public:
    StdoutToStderr();
    ~StdoutToStderr(); // standard output is put back
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

    // Writes `text` whole to the original standard output, after everything
    // written before; on failure false, with the reason in `error`.
    bool write_original(const std::string& text, std::string& error);

private:
    int original_ = -1;
};

} // namespace site
