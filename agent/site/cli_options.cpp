#include "cli_options.h"

#include <cerrno>
#include <cstdlib>
#include <map>

namespace site {

namespace {

bool parse_count(const std::string& text, unsigned long long high, unsigned long long& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value > high) return false;
    out = value;
    return true;
}

bool is_help(const std::string& word) { return word == "--help" || word == "-h"; }

// Collects "--name value" and "--name=value" pairs; each option at most once. A
// value that looks like an option means the real value was left out.
bool collect(int argc, char** argv, std::map<std::string, std::string>& values,
             std::string& error) {
    for (int i = 2; i < argc; ++i) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0) {
            error = "unexpected argument \"" + name + "\"";
            return false;
        }
        std::string value;
        const auto equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        if (value.rfind("--", 0) == 0) {
            error = name + " needs a value, not the option \"" + value + "\"";
            return false;
        }
        if (!values.emplace(name, value).second) {
            error = name + " given twice";
            return false;
        }
    }
    return true;
}

bool take(std::map<std::string, std::string>& values, const char* name, std::string& out) {
    const auto found = values.find(name);
    if (found == values.end()) return false;
    out = found->second;
    values.erase(found);
    return true;
}

} // namespace

bool parse_command_line(int argc, char** argv, CommandLine& line, std::string& error) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (is_help(command) || command == "help") {
        line.command = Command::Help;
        return true;
    }
    if (command != "run" && command != "show") {
        error = command.empty() ? "no command given" : "unknown command \"" + command + "\"";
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        if (is_help(argv[i])) {
            line.command = Command::Help;
            return true;
        }
    }
    std::map<std::string, std::string> values;
    if (!collect(argc, argv, values, error)) return false;
    std::string text;
    unsigned long long number = 0;
    if (command == "run") {
        line.command = Command::Run;
        RunOptions& run = line.run;
        if (!take(values, "--plugin", run.plugin) || run.plugin.empty()) {
            error = "run needs --plugin PATH";
            return false;
        }
        if (!take(values, "--config", run.config) || run.config.empty()) {
            error = "run needs --config FILE";
            return false;
        }
        take(values, "--publish", run.publish);
        take(values, "--history", run.history);
        if (take(values, "--rounds", text)) {
            if (!parse_count(text, 1000000000ull, number) || number == 0) {
                error = "--rounds: \"" + text + "\" should be a whole number from 1";
                return false;
            }
            run.rounds = static_cast<unsigned long>(number);
        }
    } else {
        line.command = Command::Show;
        ShowOptions& show = line.show;
        if (!take(values, "--history", show.history) || show.history.empty()) {
            error = "show needs --history FILE";
            return false;
        }
        if (take(values, "--data-id", text)) {
            if (!parse_count(text, 4294967295ull, number)) {
                error = "--data-id: \"" + text + "\" should be a data id from 0 to 4294967295";
                return false;
            }
            show.data_id = static_cast<std::uint32_t>(number);
        }
        if (take(values, "--last", text)) {
            if (!parse_count(text, 1000000000ull, number) || number == 0) {
                error = "--last: \"" + text + "\" should be a whole number from 1";
                return false;
            }
            show.last = static_cast<long long>(number);
        }
    }
    if (!values.empty()) {
        error = "unknown option " + values.begin()->first + " for " + command;
        return false;
    }
    return true;
}

} // namespace site
