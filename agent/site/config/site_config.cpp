// Site configuration of site-agent. A worked example (every key shown with its
// default, except the required ones):
//
//   {
//     "lines": [
//       {
//         "name": "bench",                      required, unique
//         "port": "/dev/serial/by-id/usb-Serial_Adapter_0001-if00-port0",
//                                               required
//         "baud": 9600,                         default: the device's own speed
//         "parity": "none",                     "none", "even" or "odd"
//         "data_bits": 8,                       5..8
//         "stop_bits": 1,                       1 or 2
//         "response_timeout_ms": 500,           1..60000
//         "byte_timeout_ms": 100,               0..60000, 0: no byte timeout
//         "pause_ms": 5,                        0..60000, silence between requests
//         "rs485": false,                       kernel RS-485 mode of the adapter
//         "echo": false,                        the adapter hands back what is sent
//         "retries": 2,                         0..10, a read asked again after a lost answer
//         "adaptive_timeout": true,             wait after each unit's own answer times
//         "answer_time_check": "auto"           refuse an answer sooner than the wire allows:
//                                               "auto" on a serial port, not on a
//                                               pseudo-terminal; true or false force it
//       }
//     ],
//     "units": [
//       {
//         "line": "bench",                      required: a line's name
//         "address": 1,                         required: 1..247, unique on its line
//         "data_id": 1001,                      required: 0..4294967295, unique
//         "interval_ms": 1000,                  1..86400000
//         "backoff_max_ms": 60000,              interval_ms..86400000
//         "settings": {}                        object handed to InitSetting
//       }
//     ],
//     "history_journal": "wal"                  "wal" or "delete" (SQLite's rollback journal)
//   }
//
// Every problem is reported, each on its own line naming the place and the value;
// the configuration is refused if there is any.
#include "config/site_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>

#include "base/regular_file.h"
#include "near_option.h"
#include "printable.h"

namespace site {

namespace {

// Both the check in is_supported_baud and the list in read_line's refusal come from here, so a
// speed added to this table reaches both.
constexpr long kSupportedBauds[] = {1200,  2400,   4800,   9600,   19200, 38400,
                                    57600, 115200, 230400, 460800, 921600};

std::string show_value(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// Going through the JSON writer escapes quotes and control characters, so a name with a line break
// in it cannot split a message.
std::string quoted(const std::string& text) { return show_value(Json::Value(text)); }

// What a value is, for a refusal that wanted another kind: ", not a string".
std::string not_a(const Json::Value& value) {
    // Numbers are told apart by value: 3 and 3.0 give ", not a number", for callers that wanted
    // another kind, while 3.5 gives ", not a fraction", for those that wanted an integer.
    switch (value.type()) {
    case Json::nullValue: return ", not null";
    case Json::booleanValue: return ", not true or false";
    case Json::stringValue: return ", not a string";
    case Json::arrayValue: return ", not an array";
    case Json::objectValue: return ", not an object";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return value.isIntegral() ? ", not a number" : ", not a fraction";
    }
    return "";
}

// The end of a refusal of `value` among `names`: its near miss, if it is text.
std::string meant_among(const Json::Value& value, const std::vector<std::string>& names) {
    return value.isString() ? cli::did_you_mean(value.asString(), names) : "";
}

// Reads the members of one JSON object, noting every problem under `where`.
class ObjectReader {
public:
    // `top`: the document itself, whose keys are named after "origin: ".
    ObjectReader(const Json::Value& object, std::string where, std::vector<std::string>& problems,
                 std::vector<std::string> known, bool top = false)
        : object_(object), where_(std::move(where)), problems_(problems), top_(top) {
        // Unknown keys are noted before any value is read, so a misspelt optional key is refused
        // instead of quietly leaving its default. `known` must therefore list every key the caller
        // reads. Callers make sure first that the value is an object, since JsonCpp lists member
        // names only for an object or null.
        for (const std::string& key : object_.getMemberNames()) {
            if (std::find(known.begin(), known.end(), key) == known.end()) {
                problem("", "unknown key " + quoted(key) + cli::did_you_mean(key, known));
            }
        }
    }

    // With `where` as "a.json: units[2]", the key "address" gives "a.json: units[2].address: ...",
    // and an empty key blames the object itself: "a.json: units[2]: ...". At the top level the key
    // follows a colon: "a.json: history_journal: ...".
    void problem(const std::string& key, const std::string& text) {
        problems_.push_back(where_ + (key.empty() ? "" : (top_ ? ": " : ".") + key) + ": " + text);
    }

    // Tells an absent key from one that was present but refused; the readers below return false
    // for both.
    bool has(const char* key) const { return object_.isMember(key); }

    // True only when `out` was set. An absent optional key returns false without a problem, a
    // refused value returns false with one, and in both cases `out` keeps what the caller put
    // there, which is how defaults survive. The other readers work the same way.
    bool text(const char* key, bool required, std::string& out) {
        if (!present(key, required)) return false;
        const Json::Value& value = object_[key];
        if (!value.isString() || value.asString().empty()) {
            problem(key, show_value(value) + " should be a non-empty string" +
                             (value.isString() ? "" : not_a(value)));
            return false;
        }
        out = value.asString();
        return true;
    }

    bool integer(const char* key, bool required, long long low, long long high,
                 long long& out) {
        if (!present(key, required)) return false;
        const Json::Value& value = object_[key];
        // JsonCpp counts 3.0 as integral too; 3.5, true and "3" are not.
        const long long number = value.isInt64() ? value.asInt64() : 0;
        // The kind must be tested besides the range: anything that is no 64-bit integer was read
        // as 0 above, and 0 is within range for keys such as retries.
        if (!value.isInt64() || number < low || number > high) {
            // An integer out of range is no other kind: only the range is said.
            const bool integer_kind = value.isIntegral() && value.isNumeric();
            // For an address, 300 gives "300 should be an integer from 1 to 247", and the text "5"
            // gets ", not a string" added.
            problem(key, show_value(value) + " should be an integer from " + std::to_string(low) +
                             " to " + std::to_string(high) + (integer_kind ? "" : not_a(value)));
            return false;
        }
        out = number;
        return true;
    }

    bool boolean(const char* key, bool& out) {
        if (!present(key, false)) return false;
        const Json::Value& value = object_[key];
        // Only JSON's true and false pass; 0, 1 and "true" are refused.
        if (!value.isBool()) {
            problem(key, show_value(value) + " should be true or false" + not_a(value));
            return false;
        }
        out = value.asBool();
        return true;
    }

    // The value at `key`, for a check of its own; null when absent.
    const Json::Value* value(const char* key) {
        // The pointer leads into the parsed document and is good only as long as that document is.
        return present(key, false) ? &object_[key] : nullptr;
    }

    bool object(const char* key, Json::Value& out) {
        if (!present(key, false)) return false;
        const Json::Value& value = object_[key];
        if (!value.isObject()) {
            problem(key, show_value(value) + " should be an object" + not_a(value));
            return false;
        }
        // A deep copy, so the settings outlive the parsed document, which goes when
        // parse_site_config returns.
        out = value;
        return true;
    }

private:
    // The one place where a missing required key is noted, so each reader gives up quietly after a
    // false.
    bool present(const char* key, bool required) {
        if (object_.isMember(key)) return true;
        if (required) problem(key, "missing");
        return false;
    }

    // Held by reference, like the problem list: both must outlive the reader.
    const Json::Value& object_;
    std::string where_;
    std::vector<std::string>& problems_;
    bool top_;
};

// "* Line 3, Column 7\n  Missing ',' or '}' in object declaration\n..." -> one line.
std::string first_parse_error(const std::string& errors) {
    unsigned line = 0;
    unsigned column = 0;
    int consumed = 0;
    if (std::sscanf(errors.c_str(), "* Line %u, Column %u%n", &line, &column, &consumed) == 2) {
        std::string message = errors.substr(static_cast<std::size_t>(consumed));
        const auto start = message.find_first_not_of(" \n");
        message = start == std::string::npos ? "" : message.substr(start);
        // Keeps the first line of the message only; further errors the parser lists are dropped.
        message = message.substr(0, message.find('\n'));
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
    }
    // Text in another form is kept whole, with its line breaks turned into blanks so that it still
    // makes one problem line.
    std::string flat = errors;
    for (char& c : flat) {
        if (c == '\n') c = ' ';
    }
    return flat;
}

// Three outcomes share one key: true gives Held, false gives Off and the text "auto" gives Auto.
// An absent or refused value leaves `check` as it was.
void read_answer_time_check(ObjectReader& reader, AnswerTimeCheck& check) {
    const Json::Value* value = reader.value("answer_time_check");
    if (value == nullptr) return;
    if (value->isBool()) {
        check = value->asBool() ? AnswerTimeCheck::Held : AnswerTimeCheck::Off;
    } else if (value->isString() && value->asString() == "auto") {
        check = AnswerTimeCheck::Auto;
    } else {
        // The text "true" is not the boolean true and is refused, but the near-miss hint is
        // offered the boolean words as well.
        reader.problem("answer_time_check",
                       show_value(*value) + " should be \"auto\", true or false" +
                           (value->isString() ? meant_among(*value, {"auto", "true", "false"})
                                              : not_a(*value)));
    }
}

// Goes on after a refused key, so one run lists every problem of the line. Refused and absent keys
// leave the LineConfig field at its default.
void read_line(const Json::Value& entry, const std::string& where, LineConfig& line,
               std::vector<std::string>& problems) {
    // Returning here leaves the name empty, which parse_site_config takes as a line that cannot be
    // referred to.
    if (!entry.isObject()) {
        problems.push_back(where + ": " + show_value(entry) + " should be an object" +
                           not_a(entry));
        return;
    }
    ObjectReader reader(entry, where, problems,
                        {"name", "port", "baud", "parity", "data_bits", "stop_bits",
                         "response_timeout_ms", "byte_timeout_ms", "pause_ms", "rs485", "echo",
                         "retries", "adaptive_timeout", "answer_time_check"});
    reader.text("name", true, line.name);
    reader.text("port", true, line.port);
    // Shared by all the integer keys below; it may be used only right after integer() returned
    // true, or it would still hold an earlier key's number.
    long long number = 0;
    // Checked in two steps: the range keeps the number small enough for a long, then the table
    // decides. 9601 passes the first and is refused by the second, with the supported speeds
    // listed.
    if (reader.integer("baud", false, 1, 4000000, number)) {
        if (is_supported_baud(static_cast<long>(number))) {
            line.baud = static_cast<long>(number);
        } else {
            std::string list;
            for (long baud : kSupportedBauds) list += (list.empty() ? "" : ", ") + std::to_string(baud);
            reader.problem("baud", std::to_string(number) + " is not a supported speed (" + list + ")");
        }
    }
    std::string parity;
    if (reader.text("parity", false, parity)) {
        // parse_parity writes to line.parity only on a match, so a refused word leaves the
        // default.
        if (!parse_parity(parity, line.parity)) {
            reader.problem("parity", quoted(parity) + " should be \"none\", \"even\" or \"odd\"" +
                                         cli::did_you_mean(parity, {"none", "even", "odd"}));
        }
    }
    if (reader.integer("data_bits", false, 5, 8, number)) line.data_bits = static_cast<int>(number);
    if (reader.integer("stop_bits", false, 1, 2, number)) line.stop_bits = static_cast<int>(number);
    if (reader.integer("response_timeout_ms", false, 1, 60000, number)) {
        line.response_timeout_ms = static_cast<int>(number);
    }
    if (reader.integer("byte_timeout_ms", false, 0, 60000, number)) {
        line.byte_timeout_ms = static_cast<int>(number);
    }
    if (reader.integer("pause_ms", false, 0, 60000, number)) line.pause_ms = static_cast<int>(number);
    reader.boolean("rs485", line.rs485);
    reader.boolean("echo", line.echo);
    if (reader.integer("retries", false, 0, 10, number)) line.retries = static_cast<int>(number);
    reader.boolean("adaptive_timeout", line.adaptive_timeout);
    read_answer_time_check(reader, line.answer_time_check);
}

constexpr long long kMaxIntervalMs = 86400000; // a day

// Which of a unit's identifying keys were read without a problem.
struct UnitKeys {
    // parse_site_config looks for duplicates only among keys marked here. Without the marks, two
    // units that both lack a data_id would share the default value and be reported as duplicates
    // too.
    bool line = false;
    bool address = false;
    bool data_id = false;
};

// Needs the finished line_index, so the lines have to be read before the units.
UnitKeys read_unit(const Json::Value& entry, const std::string& where,
                   const std::map<std::string, std::size_t>& line_index, UnitConfig& unit,
                   std::vector<std::string>& problems) {
    UnitKeys keys;
    if (!entry.isObject()) {
        problems.push_back(where + ": " + show_value(entry) + " should be an object" +
                           not_a(entry));
        return keys;
    }
    ObjectReader reader(entry, where, problems,
                        {"line", "address", "data_id", "interval_ms", "backoff_max_ms",
                         "settings"});
    std::string line;
    if (reader.text("line", true, line)) {
        const auto found = line_index.find(line);
        if (found == line_index.end()) {
            std::vector<std::string> names;
            for (const auto& known : line_index) names.push_back(known.first);
            reader.problem("line",
                           "no line named " + quoted(line) + cli::did_you_mean(line, names));
        } else {
            // The unit keeps the line's position in config.lines, not its name.
            unit.line = found->second;
            keys.line = true;
        }
    }
    long long number = 0;
    // Modbus gives single devices the addresses 1 to 247; 0 is the broadcast address, which no
    // device answers.
    if (reader.integer("address", true, 1, 247, number)) {
        unit.address = static_cast<int>(number);
        keys.address = true;
    }
    // The upper limit is the largest 32-bit unsigned number, so the cast below loses nothing.
    if (reader.integer("data_id", true, 0, 4294967295LL, number)) {
        unit.data_id = static_cast<std::uint32_t>(number);
        keys.data_id = true;
    }
    // Must be read before backoff_max_ms, which is compared with it.
    if (reader.integer("interval_ms", false, 1, kMaxIntervalMs, number)) {
        unit.interval_ms = static_cast<long>(number);
    }
    // A cap given below the interval is refused, while an absent one is raised to fit: with an
    // interval of 120000 and the default cap of 60000, the cap becomes 120000. A cap that
    // integer() refused is not raised, as has() still finds the key; its problem is noted already.
    if (reader.integer("backoff_max_ms", false, 1, kMaxIntervalMs, number)) {
        unit.backoff_max_ms = static_cast<long>(number);
        if (unit.backoff_max_ms < unit.interval_ms) {
            reader.problem("backoff_max_ms", std::to_string(number) +
                                                 " is below interval_ms " +
                                                 std::to_string(unit.interval_ms));
        }
    } else if (!reader.has("backoff_max_ms") && unit.backoff_max_ms < unit.interval_ms) {
        unit.backoff_max_ms = unit.interval_ms; // a long interval needs no smaller cap
    }
    reader.object("settings", unit.settings);
    return keys;
}

} // namespace

// Appends to `problems` and returns true only if this call added none; entries from before do not
// count. After a false return `config` may be untouched or partly filled, so it must not be used.
bool parse_site_config(const std::string& text, const std::string& origin, SiteConfig& config,
                       std::vector<std::string>& problems) {
    const std::size_t problems_before = problems.size();
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    // Without this JsonCpp would accept a repeated key and silently drop one of its values.
    builder["rejectDupKeys"] = true;
    // Refuses text that follows the end of the document.
    builder["failIfExtra"] = true;
    builder["strictRoot"] = true;
    Json::Value parsed;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Text that does not parse has no values to check, so this problem is reported alone.
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
        // The parser quotes the input (a duplicate key) as it stands.
        problems.push_back(cli::printable(origin + ": " + first_parse_error(errors)));
        return false;
    }
    // Read through a const reference: operator[] would add every key it looks up.
    const Json::Value& root = parsed;
    // strictRoot still lets an array through as the top level, so an object has to be asked for
    // here.
    if (!root.isObject()) {
        problems.push_back(origin + ": the top level should be an object");
        return false;
    }
    // Gathers the problems of the whole document, written to by the readers and by array_problem;
    // they join the caller's list at the end.
    std::vector<std::string> found;
    ObjectReader top(root, origin, found, {"lines", "units", "history_journal"}, true);
    // Starts from the defaults, so nothing from an earlier use of `config` is mixed in.
    config = SiteConfig{};
    std::string journal;
    if (top.text("history_journal", false, journal)) {
        if (journal == "delete") {
            config.history_rollback_journal = true;
        } else if (journal != "wal") {
            found.push_back(origin + ": history_journal: " + quoted(journal) +
                            " should be \"wal\" or \"delete\"" +
                            cli::did_you_mean(journal, {"wal", "delete"}));
        }
    }
    // Words the three ways an array can be wrong: an absent key is "missing", an empty array
    // "should be a non-empty array", and any other value also gets its kind named.
    const auto array_problem = [&](const char* key) {
        found.push_back(origin + ": " + key + ": " +
                        (root.isMember(key) ? show_value(root[key]) + " should be a non-empty array" +
                                                  (root[key].isArray() ? "" : not_a(root[key]))
                                            : std::string("missing")));
    };

    // Maps a name to its position in config.lines. As every entry is pushed, even a refused one,
    // that position equals the index in the document, and "lines[N]" in a message points at the
    // right entry.
    std::map<std::string, std::size_t> line_index;
    // A lookup of an absent key on a const value yields null, which fails the array test below.
    const Json::Value& lines = root["lines"];
    if (!lines.isArray() || lines.empty()) {
        array_problem("lines");
    } else {
        for (Json::ArrayIndex i = 0; i < lines.size(); ++i) {
            const std::string where = origin + ": lines[" + std::to_string(i) + "]";
            LineConfig line;
            read_line(lines[i], where, line, found);
            // A nameless line cannot be indexed or checked for a duplicate name, but is still
            // pushed to keep the positions in step.
            if (line.name.empty()) {
                config.lines.push_back(line);
                continue;
            }
            // emplace keeps the entry that came first, so a repeated name still leads to the
            // earlier line, the one the message names. The size is taken before the push and is
            // thus this line's own position.
            if (!line_index.emplace(line.name, config.lines.size()).second) {
                found.push_back(where + ".name: " + quoted(line.name) + " is already the name of lines[" +
                                std::to_string(line_index[line.name]) + "]");
            }
            config.lines.push_back(line);
        }
    }

    const Json::Value& units = root["units"];
    if (!units.isArray() || units.empty()) {
        array_problem("units");
    } else {
        // Both maps hold the index of the first unit that used the key, so a third duplicate is
        // also reported against the first.
        std::map<std::uint32_t, Json::ArrayIndex> data_ids;
        std::map<std::pair<std::size_t, int>, Json::ArrayIndex> addresses;
        for (Json::ArrayIndex i = 0; i < units.size(); ++i) {
            const std::string where = origin + ": units[" + std::to_string(i) + "]";
            UnitConfig unit;
            const UnitKeys keys = read_unit(units[i], where, line_index, unit, found);
            if (keys.data_id) {
                const auto known = data_ids.emplace(unit.data_id, i);
                if (!known.second) {
                    found.push_back(where + ".data_id: " + std::to_string(unit.data_id) +
                                    " is already used by units[" + std::to_string(known.first->second) + "]");
                }
            }
            if (keys.line && keys.address) {
                const auto known = addresses.emplace(std::make_pair(unit.line, unit.address), i);
                if (!known.second) {
                    found.push_back(where + ".address: " + std::to_string(unit.address) +
                                    " is already used on line " + quoted(config.lines[unit.line].name) +
                                    " by units[" + std::to_string(known.first->second) + "]");
                }
            }
            config.units.push_back(unit);
        }
    }
    problems.insert(problems.end(), found.begin(), found.end());
    // Compares counts instead of asking for an empty list, since the caller may have passed one
    // that already held problems.
    return problems.size() == problems_before;
}

bool is_supported_baud(long baud) {
    for (long supported : kSupportedBauds) {
        if (baud == supported) return true;
    }
    return false;
}

namespace {
constexpr struct {
    // One table serves both directions, parse_parity from name to letter and parity_name back.
    const char* name;
    char parity;
} kParities[] = {{"none", 'N'}, {"even", 'E'}, {"odd", 'O'}};
} // namespace

// The match is exact, capitals included: "Even" returns false and leaves `parity` unchanged.
bool parse_parity(const std::string& name, char& parity) {
    for (const auto& known : kParities) {
        if (name == known.name) {
            parity = known.parity;
            return true;
        }
    }
    return false;
}

const char* parity_name(char parity) {
    for (const auto& known : kParities) {
        if (parity == known.parity) return known.name;
    }
    // A letter not in the table is shown as no parity.
    return "none";
}

namespace {

// Two lines on one device would mix their requests on the wire. Ports are compared
// as devices (links followed); a port that is not there yet by its path.
void check_distinct_ports(const SiteConfig& config, const std::string& origin,
                          std::vector<std::string>& problems) {
    // Each line is compared with the ones before it, so a pair is looked at once.
    for (std::size_t i = 0; i < config.lines.size(); ++i) {
        struct stat mine {};
        // stat follows links, so a by-id link and the device node it leads to give the same
        // st_rdev. A failure is no problem here: the port may not be plugged in yet.
        const bool mine_known = stat(config.lines[i].port.c_str(), &mine) == 0;
        for (std::size_t j = 0; j < i; ++j) {
            struct stat other {};
            const bool other_known = stat(config.lines[j].port.c_str(), &other) == 0;
            // Equal paths are enough, whether the port exists or not. Otherwise both must be
            // character devices, because st_rdev identifies a device only for device nodes.
            const bool same =
                config.lines[i].port == config.lines[j].port ||
                (mine_known && other_known && S_ISCHR(mine.st_mode) && S_ISCHR(other.st_mode) &&
                 mine.st_rdev == other.st_rdev);
            if (same) {
                problems.push_back(origin + ": lines[" + std::to_string(i) + "].port: " +
                                   quoted(config.lines[i].port) + " is the same device as lines[" +
                                   std::to_string(j) + "].port " + quoted(config.lines[j].port));
                // One match is enough: a third line on the same port is reported once, not once
                // for each earlier line.
                break;
            }
        }
    }
}

// Appends the whole file to `text`. On false, `reason` tells why and `text` may hold a part of the
// file.
bool read_file(const std::string& path, std::string& text, std::string& reason) {
    const int fd = open_regular(path, O_RDONLY, 0, reason);
    if (fd < 0) return false;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    // Taken before the close, which could overwrite errno.
    if (got < 0) reason = std::strerror(errno);
    ::close(fd);
    // 0 from read means the end of the file was reached; a read error leaves -1 and returns false.
    return got == 0;
}

} // namespace

bool load_site_config(const std::string& path, SiteConfig& config,
                      std::vector<std::string>& problems) {
    std::string text;
    std::string reason;
    if (!read_file(path, text, reason)) {
        // A reason that starts with "is " completes the sentence by itself; others follow "cannot
        // be read: ".
        problems.push_back("configuration " + path + " " +
                           (reason.rfind("is ", 0) == 0 ? reason : "cannot be read: " + reason));
        return false;
    }
    // The port check looks at the file system and runs only on a configuration without problems,
    // where every line is known to have a port. parse_site_config itself works on the text alone.
    if (!parse_site_config(text, path, config, problems)) return false;
    const std::size_t before = problems.size();
    check_distinct_ports(config, path, problems);
    return problems.size() == before;
}

} // namespace site
