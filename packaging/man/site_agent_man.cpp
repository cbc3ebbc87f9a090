// site-agent-man OUT VERSION DOCDIR: writes site-agent's manual page, its
// synopsis and options taken from the tables that site-agent's -h prints.
#include <cstdio>
#include <string>

#include "commands/cli_usage.h"
#include "roff.h"

namespace {

using site::Command;

// What each command does, before its options.
const char* purpose(Command command) {
    // There is no default label, so a compiler that checks enum switches can point out a Command
    // added later without a text.
    switch (command) {
    case Command::Run:
        return "Loads the device plug-in, polls the units of the site configuration on their "
               "serial lines until it is stopped or has the rounds asked for, and publishes and "
               "stores each record.";
    case Command::Show: return "Prints the records stored in a history file.";
    case Command::Probe:
        return "Scans a serial port for a unit: the addresses, speeds, parities and stop bits "
               "given, and prints a site configuration for the unit it finds.";
    // These two have no section of their own, and main never asks for them: its list holds Run,
    // Show and Probe.
    case Command::Help:
    case Command::Version: break;
    }
    return "";
}

// A usage as the synopsis shows it: without the leading "usage: " and its indent.
std::string synopsis(Command command) {
    const std::string usage = site::usage_text(command);
    std::string out;
    std::size_t start = 0;
    while (start < usage.size()) {
        std::size_t end = usage.find('\n', start);
        // The last line may lack a newline; it then runs to the end of the text, and start moves
        // past the size, which ends the loop.
        if (end == std::string::npos) end = usage.size();
        const std::string line = usage.substr(start, end - start);
        // "usage: " is seven characters, so "usage: site-agent run" becomes "site-agent run", and
        // the lines below lose seven columns of indent to stay aligned. A line of seven characters
        // or fewer becomes an empty line.
        out += (line.size() > 7 ? line.substr(7) : "") + "\n";
        start = end + 1;
    }
    return out;
}

} // namespace

// Assembles the whole page in memory and opens OUT only in the last step, so a wrong argument
// count leaves an existing page untouched. The exit status is 2 for wrong usage, 1 if the page
// cannot be written and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: site-agent-man OUT VERSION DOCDIR\n");
        return 2;
    }
    const std::string version = argv[2];
    const std::string docdir = argv[3];
    // This list drives both the synopsis and the COMMANDS section, in this order; a command
    // missing from it appears in neither.
    const Command commands[] = {Command::Run, Command::Show, Command::Probe};

    // Text from outside goes through man::text even inside a macro's arguments: a version "1.0-2"
    // is written as "1.0\-2".
    std::string page = ".TH SITE-AGENT 1 \"\" \"site-agent " + man::text(version) +
                       "\" \"User Commands\"\n";
    page += ".SH NAME\nsite-agent \\- bench agent for KPX7040_R4 units over Modbus RTU\n";
    page += ".SH SYNOPSIS\n";
    std::string usages;
    for (Command command : commands) usages += synopsis(command);
    usages += "site-agent [COMMAND] -h|--help\nsite-agent --version\n";
    // The usages are still plain text up to here; verbatim escapes them once and keeps their line
    // breaks, which roff would otherwise fill into paragraphs.
    page += man::verbatim(usages);
    page += ".SH DESCRIPTION\n" +
            man::text("site-agent loads a device plug-in and polls units with it over Modbus RTU "
                      "serial lines, as the site's agent does, writing a publish file and an "
                      "SQLite history; it shows what a history holds, and finds the address and "
                      "line settings of an unknown unit.") +
            "\n";
    page += ".SH COMMANDS\n";
    for (Command command : commands) {
        page += ".SS " + man::text(site::command_name(command)) + "\n";
        page += man::text(purpose(command)) + "\n";
        for (const site::OptionHelp& each : site::options_of(command)) {
            page += man::option(each.name, each.value, each.meaning);
        }
        // The default path is shown only under commands whose own option table has --plugin. The
        // .PP ends the indented option list, so the sentence stands at the section's margin.
        if (site::find_option(command, "--plugin") != nullptr) {
            page += ".PP\n" + man::text(std::string("Without --plugin: ") +
                                        site::default_plugin_path()) + "\n";
        }
    }
    page += ".SH OPTIONS\n";
    page += man::option("-h, --help", nullptr,
                        "the usage of all commands; after a command, what each of its options does");
    page += man::option("--version", nullptr, "the program's version");
    page += ".SH FILES\n";
    // man::option serves for files too: the path becomes the bold tag, and the null value leaves
    // out the italic part.
    page += man::option(site::default_plugin_path(), nullptr,
                        "the installed plug-in, which run and probe load without --plugin");
    page += man::option(docdir + "/examples/", nullptr,
                        "example site configurations: a simulated unit (site.json) and a "
                        "USB-serial adapter (site-usb.json)");
    page += man::option(docdir + "/bench-agent.md", nullptr,
                        "the guide: the configuration's keys, the records, the history and probe");
    // Raw roff, not passed through man::text, so the hyphen is escaped by hand and the font
    // changes keep their backslashes.
    page += ".SH SEE ALSO\n\\fBunit\\-sim\\fR(1)\n";
    return man::write("site-agent-man", argv[1], page) ? 0 : 1;
}
