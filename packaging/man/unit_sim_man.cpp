// unit-sim-man OUT VERSION: writes unit-sim's manual page, its synopsis and
// options taken from the table that unit-sim's --help prints.
#include <cstdio>
#include <string>

#include "roff.h"
#include "sim_options.h"

// Like site-agent-man, writes nothing until the page is complete, and returns 2 for wrong usage
// and 1 for a failed write.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: unit-sim-man OUT VERSION\n");
        return 2;
    }
    std::string usage = unit_sim::kSimUsage;
    // Without the leading "usage: " and its indent.
    std::string synopsis;
    // The body advances start itself, to just past each newline. For "ab\ncd" it takes 0 to 2,
    // then 3 to 5, and start becomes 6, which ends the loop.
    for (std::size_t start = 0; start < usage.size();) {
        std::size_t end = usage.find('\n', start);
        if (end == std::string::npos) end = usage.size();
        const std::string line = usage.substr(start, end - start);
        // Seven characters go from each line whatever they are, so continuation lines in kSimUsage
        // must be indented by at least seven or they lose text.
        synopsis += (line.size() > 7 ? line.substr(7) : "") + "\n";
        start = end + 1;
    }

    std::string page = ".TH UNIT-SIM 1 \"\" \"unit-sim " + man::text(argv[2]) +
                       "\" \"User Commands\"\n";
    page += ".SH NAME\nunit\\-sim \\- simulated KPX7040_R4 units on a pseudo\\-terminal\n";
    // The collected lines are plain text; verbatim does the escaping.
    page += ".SH SYNOPSIS\n" + man::verbatim(synopsis);
    page += ".SH DESCRIPTION\n" +
            man::text("unit-sim serves one or more simulated KPX7040_R4 units as a Modbus RTU "
                      "server on a pseudo-terminal, and links the terminal's device at the path "
                      "--link names, so that site-agent can poll them as it polls a serial line. "
                      "It can answer late, drop requests, or corrupt answers at the rates given.") +
            "\n";
    page += ".SH OPTIONS\n";
    // Options appear in the order of the table, so reordering that table reorders the page.
    for (const unit_sim::SimOptionHelp& each : unit_sim::sim_option_help()) {
        page += man::option(each.name, each.value, each.text);
    }
    page += ".SH SIGNALS\n";
    // Signals borrow the option layout: name in bold, no value, meaning indented below.
    page += man::option("SIGUSR1", nullptr,
                        "the units fall silent (those of --silence-address, or all); the next "
                        "one makes them answer again");
    page += man::option("SIGINT, SIGTERM", nullptr, "unit-sim stops, with a summary on standard error");
    page += ".SH SEE ALSO\n\\fBsite\\-agent\\fR(1)\n";
    // man::write has already reported a failure on standard error, so only the exit status is left
    // to set.
    return man::write("unit-sim-man", argv[1], page) ? 0 : 1;
}
