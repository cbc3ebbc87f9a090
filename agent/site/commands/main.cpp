// site-agent: a bench stand-in for the site agent. It loads a device plug-in,
// creates the units of a site configuration and polls them over Modbus RTU lines,
// publishing records to a file and storing them as history; `show` decodes the
// stored records; `probe` finds the units on a line and their serial settings.
// Standard output belongs to the plug-in; the agent's own lines go to standard
// error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "base/agent_log.h"
#include "commands/cli_options.h"
#include "commands/run_command.h"
#include "commands/show_command.h"
#include "probe/probe_command.h"

int main(int argc, char** argv) {
    // Looked for before parsing, so that a bad command line is reported as asked.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-log-time") == 0) site::set_log_time(false);
    }
    site::CommandLine command_line;
    std::string error;
    if (!site::parse_command_line(argc, argv, command_line, error)) {
        if (command_line.unknown_option) {
            site::log_line("site-agent %s: %s", site::command_name(command_line.usage_of),
                           error.c_str());
        } else {
            site::log_line("site-agent: %s", error.c_str());
        }
        // The usage is no log line: no time stamps.
        std::fputs(site::usage_text(command_line.usage_of).c_str(), stderr);
        return 2;
    }
    site::set_log_time(command_line.log_time);
    try {
        switch (command_line.command) {
        case site::Command::Run: return site::run_site_agent(command_line.run);
        case site::Command::Show: return site::show_history(command_line.show);
        case site::Command::Probe: return site::probe_line(command_line.probe);
        case site::Command::Help:
            std::fputs(site::help_text(command_line.usage_of).c_str(), stdout);
            return 0;
        case site::Command::Version: std::fputs(site::version_text().c_str(), stdout); return 0;
        }
    } catch (const std::exception& failure) {
        site::log_line("site-agent: stopped by an error: %s", failure.what());
    }
    return 1;
}
