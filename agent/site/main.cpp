// site-agent: a bench stand-in for the site agent. It loads a device plug-in,
// creates the units of a site configuration and polls them over Modbus RTU lines,
// publishing records to a file and storing them as history; `show` decodes the
// stored records. Standard output belongs to the plug-in; the agent's own lines go
// to standard error.
#include <cstdio>
#include <exception>
#include <string>

#include "cli_options.h"
#include "run_command.h"
#include "show_command.h"

int main(int argc, char** argv) {
    site::CommandLine command_line;
    std::string error;
    if (!site::parse_command_line(argc, argv, command_line, error)) {
        std::fprintf(stderr, "site-agent: %s\n%s", error.c_str(), site::kUsage);
        return 2;
    }
    try {
        switch (command_line.command) {
        case site::Command::Run: return site::run_site_agent(command_line.run);
        case site::Command::Show: return site::show_history(command_line.show);
        case site::Command::Help: std::fputs(site::kUsage, stdout); return 0;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "site-agent: stopped by an error: %s\n", failure.what());
    }
    return 1;
}
