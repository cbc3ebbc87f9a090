// parse_site_config on arbitrary bytes, against a model of the format written
// from the key table below (not from the reader's code):
// - the text is refused exactly when the model finds a problem: a key with a value
//   of the wrong kind or out of range, an unknown or missing key, a repeated line
//   name, data id or address on a line, or text that is not one JSON object;
// - every key the model finds wrong has a refusal that names its path, e.g.
//   "origin: lines[0].retries: ..." (never a silent default);
// - every refusal is one line and begins with a place in the document;
// - an accepted configuration holds every key given, as given, and the default of
//   every key left out.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "config/site_config.h"
#include "fuzz_support.h"

namespace {

// Given to the parser as the document's name and put at the front of each expected prefix in
// Check. The place pattern in the entry point spells the same name with its dot escaped, so the
// two must change together.
const std::string kOrigin = "site.json";

enum class Kind { Text, Integer, Boolean, TimeCheck, Parity, Baud, Object, LineName };

// low and high are inclusive and read only for Kind::Integer; rows of other kinds carry zeros that
// mean nothing.
struct Key {
    const char* name;
    Kind kind;
    long long low;
    long long high;
    bool required;
};

const Key kLineKeys[] = {
    {"name", Kind::Text, 0, 0, true},
    {"port", Kind::Text, 0, 0, true},
    {"baud", Kind::Baud, 0, 0, false},
    {"parity", Kind::Parity, 0, 0, false},
    {"data_bits", Kind::Integer, 5, 8, false},
    {"stop_bits", Kind::Integer, 1, 2, false},
    {"response_timeout_ms", Kind::Integer, 1, 60000, false},
    {"byte_timeout_ms", Kind::Integer, 0, 60000, false},
    {"pause_ms", Kind::Integer, 0, 60000, false},
    {"rs485", Kind::Boolean, 0, 0, false},
    {"echo", Kind::Boolean, 0, 0, false},
    {"retries", Kind::Integer, 0, 10, false},
    {"adaptive_timeout", Kind::Boolean, 0, 0, false},
    {"answer_time_check", Kind::TimeCheck, 0, 0, false},
};

// The entry point reads rows 0 to 4 by position (line, address, data_id, interval_ms,
// backoff_max_ms) for its checks across keys and units, so a row inserted or moved here must be
// matched there. kLineKeys has no such tie to its order.
const Key kUnitKeys[] = {
    {"line", Kind::LineName, 0, 0, true},
    {"address", Kind::Integer, 1, 247, true},
    {"data_id", Kind::Integer, 0, 4294967295LL, true},
    {"interval_ms", Kind::Integer, 1, 86400000, false},
    {"backoff_max_ms", Kind::Integer, 1, 86400000, false},
    {"settings", Kind::Object, 0, 0, false},
};

// The type is tested first because JsonCpp's asString also converts numbers: without the test the
// number 5 would pass as the text "5".
bool good_text(const Json::Value& value) { return value.isString() && !value.asString().empty(); }

// Judges one value by itself. line_names matters only for Kind::LineName, so the names must have
// been gathered from the lines before a unit is judged.
bool good_value(const Key& key, const Json::Value& value,
                const std::map<std::string, std::size_t>& line_names) {
    static const std::set<long long> bauds = {1200,  2400,   4800,   9600,   19200, 38400,
                                              57600, 115200, 230400, 460800, 921600};
    switch (key.kind) {
    case Kind::Text: return good_text(value);
    case Kind::Integer:
        // isInt64 comes first because asInt64 throws on a value it cannot convert. JsonCpp also
        // counts a real without a fraction as an integer, so data_bits 8.0 passes like 8, while
        // 8.5 fails here and 9 fails the range.
        return value.isInt64() && value.asInt64() >= key.low && value.asInt64() <= key.high;
    case Kind::Boolean: return value.isBool();
    case Kind::TimeCheck: return value.isBool() || (value.isString() && value.asString() == "auto");
    case Kind::Parity:
        return value.isString() &&
               (value.asString() == "none" || value.asString() == "even" || value.asString() == "odd");
    case Kind::Baud: return value.isInt64() && bauds.count(value.asInt64()) == 1;
    case Kind::Object: return value.isObject();
    case Kind::LineName: return good_text(value) && line_names.count(value.asString()) == 1;
    }
    return false;
}

class Check {
public:
    // Keeps a reference to the list, not a copy, so the list must outlive the Check and already
    // hold the parser's refusals.
    Check(const std::vector<std::string>& problems) : problems_(problems) {}

    // The model's verdict on one place: a refusal must name it.
    void wrong(const std::string& path) {
        wrong_ = true;
        // The closing colon makes the path match whole: a refusal beginning "site.json:
        // lines[0].name:" does not count as one for "lines" or for "lines[0]".
        const std::string prefix = kOrigin + ": " + path + ":";
        for (const std::string& problem : problems_) {
            if (problem.compare(0, prefix.size(), prefix) == 0) return;
        }
        std::fprintf(stderr, "no refusal names %s\n", path.c_str());
        for (const std::string& problem : problems_) std::fprintf(stderr, "  %s\n", problem.c_str());
        fuzz::violated("a wrong key is refused by its path");
    }
    // An unknown key of the entry at `path` ("" for the top level).
    void unknown(const std::string& path) {
        wrong_ = true;
        // For the top level this gives "site.json: unknown key ", for an entry "site.json:
        // lines[2]: unknown key ". The match ends before the key's own name.
        const std::string prefix = kOrigin + ": " + (path.empty() ? "" : path + ": ") + "unknown key ";
        for (const std::string& problem : problems_) {
            if (problem.compare(0, prefix.size(), prefix) == 0) return;
        }
        fuzz::violated("an unknown key is refused by its entry's path");
    }
    bool any_wrong() const { return wrong_; }

private:
    const std::vector<std::string>& problems_;
    bool wrong_ = false;
};

// The keys of one entry: unknown, missing and wrong ones are noted.
void check_keys(const Json::Value& entry, const std::string& where, const Key* keys,
                std::size_t count, const std::map<std::string, std::size_t>& line_names, Check& check) {
    std::set<std::string> known;
    for (std::size_t i = 0; i < count; ++i) known.insert(keys[i].name);
    // getMemberNames needs an object, which the callers make sure of before they come here.
    for (const std::string& name : entry.getMemberNames()) {
        if (known.count(name) == 0) check.unknown(where);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Key& key = keys[i];
        // A key given as null is still a member, so it goes to good_value and is wrong there; only
        // a key that is not written at all counts as left out.
        if (!entry.isMember(key.name)) {
            if (key.required) check.wrong(where + "." + key.name);
        } else if (!good_value(key, entry[key.name], line_names)) {
            check.wrong(where + "." + key.name);
        }
    }
}

// Meant for entries the model has already passed: the value is then known to be an integer, and
// asInt64 cannot throw.
long long integer_or(const Json::Value& entry, const char* name, long long fallback) {
    return entry.isMember(name) ? entry[name].asInt64() : fallback;
}
bool boolean_or(const Json::Value& entry, const char* name, bool fallback) {
    return entry.isMember(name) ? entry[name].asBool() : fallback;
}

// An accepted configuration against the document it came from.
void check_taken(const Json::Value& root, const site::SiteConfig& config,
                 const std::map<std::string, std::size_t>& line_names) {
    const Json::Value& lines = root["lines"];
    const Json::Value& units = root["units"];
    // The sizes are compared first because the loops below index the configuration by the
    // document's positions.
    FUZZ_CHECK(config.lines.size() == lines.size());
    FUZZ_CHECK(config.units.size() == units.size());
    // A default-built LineConfig supplies the expected values of left-out keys, so changing a
    // default in the struct needs no change here. Parity is the exception: its default is written
    // out below as "none", which becomes 'N'.
    const site::LineConfig line_default;
    for (Json::ArrayIndex i = 0; i < lines.size(); ++i) {
        const Json::Value& entry = lines[i];
        const site::LineConfig& line = config.lines[i];
        FUZZ_CHECK(line.name == entry["name"].asString());
        FUZZ_CHECK(line.port == entry["port"].asString());
        FUZZ_CHECK(line.baud == integer_or(entry, "baud", line_default.baud));
        const std::string parity = entry.isMember("parity") ? entry["parity"].asString() : "none";
        FUZZ_CHECK(line.parity == (parity == "even" ? 'E' : parity == "odd" ? 'O' : 'N'));
        FUZZ_CHECK(line.data_bits == integer_or(entry, "data_bits", line_default.data_bits));
        FUZZ_CHECK(line.stop_bits == integer_or(entry, "stop_bits", line_default.stop_bits));
        FUZZ_CHECK(line.response_timeout_ms ==
                   integer_or(entry, "response_timeout_ms", line_default.response_timeout_ms));
        FUZZ_CHECK(line.byte_timeout_ms ==
                   integer_or(entry, "byte_timeout_ms", line_default.byte_timeout_ms));
        FUZZ_CHECK(line.pause_ms == integer_or(entry, "pause_ms", line_default.pause_ms));
        FUZZ_CHECK(line.rs485 == boolean_or(entry, "rs485", line_default.rs485));
        FUZZ_CHECK(line.retries == integer_or(entry, "retries", line_default.retries));
        FUZZ_CHECK(line.adaptive_timeout ==
                   boolean_or(entry, "adaptive_timeout", line_default.adaptive_timeout));
        FUZZ_CHECK(line.echo == boolean_or(entry, "echo", line_default.echo));
        site::AnswerTimeCheck check = line_default.answer_time_check;
        if (entry.isMember("answer_time_check")) {
            const Json::Value& given = entry["answer_time_check"];
            // A string can only be "auto" at this point, since good_value refuses any other; true
            // then stands for Held and false for Off.
            check = given.isString() ? site::AnswerTimeCheck::Auto
                    : given.asBool() ? site::AnswerTimeCheck::Held
                                     : site::AnswerTimeCheck::Off;
        }
        FUZZ_CHECK(line.answer_time_check == check);
    }
    const site::UnitConfig unit_default;
    for (Json::ArrayIndex i = 0; i < units.size(); ++i) {
        const Json::Value& entry = units[i];
        const site::UnitConfig& unit = config.units[i];
        // A unit holds its line as an index, not a name: with lines "a" and "b", a unit on "b"
        // must hold 1. at() finds the name because the model has passed the unit's line key.
        FUZZ_CHECK(unit.line == line_names.at(entry["line"].asString()));
        FUZZ_CHECK(unit.address == entry["address"].asInt64());
        FUZZ_CHECK(unit.data_id == entry["data_id"].asInt64());
        const long long interval = integer_or(entry, "interval_ms", unit_default.interval_ms);
        FUZZ_CHECK(unit.interval_ms == interval);
        // Left out, the cap is the default or the interval, whichever is longer.
        const long long cap = std::max<long long>(unit_default.backoff_max_ms, interval);
        FUZZ_CHECK(unit.backoff_max_ms == integer_or(entry, "backoff_max_ms", cap));
        // Compared as JSON values, so spacing and the order of keys in the text make no
        // difference.
        FUZZ_CHECK(unit.settings == (entry.isMember("settings") ? entry["settings"] : unit_default.settings));
    }
    const std::string journal = root.isMember("history_journal") ? root["history_journal"].asString() : "wal";
    FUZZ_CHECK(config.history_rollback_journal == (journal == "delete"));
}

} // namespace

// Runs the parser first and checks the form of its refusals, then reads the same text with JsonCpp
// and judges it by the key tables. The two verdicts must agree, and only a configuration both
// accept is compared value by value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    site::SiteConfig config;
    std::vector<std::string> problems;
    const bool accepted = site::parse_site_config(text, kOrigin, config, problems);
    FUZZ_CHECK(accepted == problems.empty());

    // Each refusal is one line that starts at a place in the document.
    static const std::regex place(
        "site\\.json: (line [0-9]+, column [0-9]+: .+|the top level should be an object"
        "|unknown key .+|(lines|units|history_journal): .+"
        "|(lines|units)\\[[0-9]+\\](\\.[a-z_0-9]+)?: .+)");
    for (const std::string& problem : problems) {
        FUZZ_CHECK(problem.find('\n') == std::string::npos);
        // regex_match must take in the whole refusal, so the place has to stand at its start.
        // "site.json: units[3].address: ..." fits the last alternative, and so does "site.json:
        // lines[0]: unknown key ...", where the key part is left out.
        if (!std::regex_match(problem, place)) {
            std::fprintf(stderr, "refusal: %s\n", problem.c_str());
            fuzz::violated("a refusal names a place in the document");
        }
    }

    // These settings decide which texts the model counts as JSON, so they must agree with what
    // parse_site_config takes. A repeated key or text after the closing brace fails the whole
    // parse, and the model then expects a single refusal.
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["rejectDupKeys"] = true;
    builder["failIfExtra"] = true;
    builder["strictRoot"] = true;
    Json::Value parsed;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // strictRoot still lets an array through as the root, hence the separate isObject test.
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors) || !parsed.isObject()) {
        // Not a JSON object: one refusal for the whole text.
        FUZZ_CHECK(!accepted && problems.size() == 1);
        return 0;
    }
    // Reading through a const reference matters: operator[] on a const Value gives null for a
    // missing key, while on a non-const one it would insert the key and change the document being
    // judged.
    const Json::Value& root = parsed;
    Check check(problems);
    for (const std::string& name : root.getMemberNames()) {
        if (name != "lines" && name != "units" && name != "history_journal") check.unknown("");
    }
    if (root.isMember("history_journal")) {
        const Json::Value& journal = root["history_journal"];
        if (!journal.isString() || (journal.asString() != "wal" && journal.asString() != "delete")) {
            check.wrong("history_journal");
        }
    }
    // Maps a name to its index in the document. It is filled while the lines are checked and then
    // used to judge and resolve each unit's line, so lines must be handled before units.
    std::map<std::string, std::size_t> line_names; // the first line of each good name
    const Json::Value& lines = root["lines"];
    // A missing "lines" reads as null, which is no array, so it is refused under the same path as
    // an empty or mistyped one.
    if (!lines.isArray() || lines.empty()) {
        check.wrong("lines");
    } else {
        for (Json::ArrayIndex i = 0; i < lines.size(); ++i) {
            const std::string where = "lines[" + std::to_string(i) + "]";
            const Json::Value& entry = lines[i];
            if (!entry.isObject()) {
                check.wrong(where);
                continue;
            }
            check_keys(entry, where, kLineKeys, std::size(kLineKeys), line_names, check);
            // emplace keeps the first entry of a name: with lines "a", "b", "a" the third is
            // refused at lines[2].name and "a" stays 0. A name is recorded even when other keys of
            // its line are wrong, so units on that line are not blamed for them. An empty or
            // mistyped name was already noted by check_keys.
            if (entry.isMember("name") && good_text(entry["name"]) &&
                !line_names.emplace(entry["name"].asString(), i).second) {
                check.wrong(where + ".name");
            }
        }
    }
    const Json::Value& units = root["units"];
    if (!units.isArray() || units.empty()) {
        check.wrong("units");
    } else {
        std::set<long long> data_ids;
        std::set<std::pair<std::size_t, long long>> addresses;
        for (Json::ArrayIndex i = 0; i < units.size(); ++i) {
            const std::string where = "units[" + std::to_string(i) + "]";
            const Json::Value& entry = units[i];
            if (!entry.isObject()) {
                check.wrong(where);
                continue;
            }
            check_keys(entry, where, kUnitKeys, std::size(kUnitKeys), line_names, check);
            // True only for a key that is present and right by itself, so the checks below never
            // convert a bad value or compare one that was left out.
            const auto good = [&](std::size_t index) {
                const Key& key = kUnitKeys[index];
                return entry.isMember(key.name) && good_value(key, entry[key.name], line_names);
            };
            if (good(2) && !data_ids.insert(entry["data_id"].asInt64()).second) {
                check.wrong(where + ".data_id");
            }
            // good(0) has to come before at(), which throws for a name that is not in line_names.
            if (good(0) && good(1) &&
                !addresses.emplace(line_names.at(entry["line"].asString()), entry["address"].asInt64())
                     .second) {
                check.wrong(where + ".address");
            }
            if (good(4)) {
                // When interval_ms is left out or itself refused, the cap is measured against
                // 1000: a backoff_max_ms of 999 is then wrong and 1000 is right. The number must
                // stay equal to the default in UnitConfig, which check_taken uses for the same
                // key.
                const long long interval = good(3) ? entry["interval_ms"].asInt64() : 1000;
                if (entry["backoff_max_ms"].asInt64() < interval) check.wrong(where + ".backoff_max_ms");
            }
        }
    }
    // Each wrong place has already been matched to a refusal, so only the overall verdict is left
    // to check. Returning here also keeps check_taken away from values of the wrong type.
    if (check.any_wrong()) {
        FUZZ_CHECK(!accepted);
        return 0;
    }
    // The opposite disagreement: the model found nothing wrong, so the refusals are printed to
    // show which rule the two sides see differently.
    if (!accepted) {
        for (const std::string& problem : problems) std::fprintf(stderr, "refusal: %s\n", problem.c_str());
        fuzz::violated("a configuration the model finds right is accepted");
    }
    check_taken(root, config, line_names);
    return 0;
}
