// What each command of site-agent takes, said once: the parser checks option names
// against it, and the usage and help texts are made from it.
#pragma once

#include <string>
#include <vector>

namespace site {

enum class Command { Run, Show, Probe, Help, Version };

struct OptionHelp {
    const char* name;    // "--rounds"
    const char* value;   // "N"; nullptr: a flag that takes no value
    bool repeatable;     // may be given more than once
    const char* meaning; // one line for -h
};

// The options of run, show or probe, those every command takes included.
const std::vector<OptionHelp>& options_of(Command command);
const OptionHelp* find_option(Command command, const std::string& name);

// "run", "show", "probe".
const char* command_name(Command command);

// The command's usage lines; for Help (or Version) the overview of all commands.
std::string usage_text(Command command);
// The usage and then one line per option saying what it does.
std::string help_text(Command command);

// The plug-in run and probe load without --plugin: the installed one.
const char* default_plugin_path();

// "site-agent 1.0.0": the project's version.
std::string version_text();

} // namespace site
