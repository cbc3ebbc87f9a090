// The site configuration: defaults, the worked example, and each key's checks.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

#include "config/site_config.h"

namespace site {
namespace {

// Non-fatal checks, because the function returns a value. Problems are listed even when the parser
// returns true, so a text that is accepted but still draws a complaint fails the test too.
SiteConfig parse_ok(const std::string& text) {
    SiteConfig config;
    std::vector<std::string> problems;
    EXPECT_TRUE(parse_site_config(text, "site.json", config, problems));
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    return config;
}

TEST(SiteConfigTest, OmittedKeysTakeTheirDocumentedDefaults) {
    // Only the keys without a default are given: a line's name and port, and a unit's line,
    // address and data id.
    const SiteConfig config = parse_ok(R"({"lines": [{"name": "a", "port": "/dev/ttyUSB0"}],
                                           "units": [{"line": "a", "address": 3, "data_id": 9}]})");
    ASSERT_EQ(config.lines.size(), 1u);
    const LineConfig& line = config.lines[0];
    EXPECT_EQ(line.baud, 0); // the device's own speed
    EXPECT_EQ(line.parity, 'N');
    EXPECT_EQ(line.data_bits, 8);
    EXPECT_EQ(line.stop_bits, 1);
    EXPECT_EQ(line.response_timeout_ms, 500);
    EXPECT_EQ(line.byte_timeout_ms, 100);
    EXPECT_EQ(line.pause_ms, 5);
    EXPECT_FALSE(line.rs485);
    EXPECT_FALSE(line.echo);
    EXPECT_EQ(line.retries, 2);
    EXPECT_TRUE(line.adaptive_timeout);
    EXPECT_EQ(line.answer_time_check, AnswerTimeCheck::Auto);
    EXPECT_FALSE(config.history_rollback_journal);
    ASSERT_EQ(config.units.size(), 1u);
    const UnitConfig& unit = config.units[0];
    // The parsed unit holds the index of its line in config.lines and not the name, so "a" becomes
    // 0.
    EXPECT_EQ(unit.line, 0u);
    EXPECT_EQ(unit.address, 3);
    EXPECT_EQ(unit.data_id, 9u);
    EXPECT_EQ(unit.interval_ms, 1000);
    EXPECT_EQ(unit.backoff_max_ms, 60000);
    // Both checks are needed, since empty() is also true for a null value; left-out settings must
    // come back as an object with no members.
    EXPECT_TRUE(unit.settings.isObject());
    EXPECT_TRUE(unit.settings.empty());
}

TEST(SiteConfigTest, EveryKeyIsReadWithItsValue) {
    // The values differ from the defaults, so a key that is ignored shows up as a wrong value. The
    // unit names the second line, "y", which must resolve to index 1 and not merely to the 0 of a
    // fresh field. The zeros for byte timeout, pause and retries are allowed values and must not
    // be taken for missing keys.
    const SiteConfig config = parse_ok(R"({
      "lines": [{"name": "x", "port": "/p0"},
                {"name": "y", "port": "/p1", "baud": 19200, "parity": "even", "data_bits": 7,
                 "stop_bits": 2, "response_timeout_ms": 80, "byte_timeout_ms": 0,
                 "pause_ms": 0, "rs485": true, "echo": true, "retries": 0,
                 "adaptive_timeout": false}],
      "history_journal": "delete",
      "units": [{"line": "y", "address": 247, "data_id": 4294967295, "interval_ms": 250,
                 "backoff_max_ms": 250, "settings": {"appSetting": {"b_mode": 3}}}]})");
    const LineConfig& line = config.lines.at(1);
    EXPECT_EQ(line.baud, 19200);
    EXPECT_EQ(line.parity, 'E');
    EXPECT_EQ(line.data_bits, 7);
    EXPECT_EQ(line.stop_bits, 2);
    EXPECT_EQ(line.response_timeout_ms, 80);
    EXPECT_EQ(line.byte_timeout_ms, 0);
    EXPECT_EQ(line.pause_ms, 0);
    EXPECT_TRUE(line.rs485);
    EXPECT_TRUE(line.echo);
    EXPECT_EQ(line.retries, 0);
    EXPECT_FALSE(line.adaptive_timeout);
    EXPECT_TRUE(config.history_rollback_journal);
    const UnitConfig& unit = config.units.at(0);
    EXPECT_EQ(unit.line, 1u);
    EXPECT_EQ(unit.address, 247);
    // The largest 32-bit unsigned value, which a signed 32-bit read would refuse or turn negative.
    EXPECT_EQ(unit.data_id, 4294967295u);
    EXPECT_EQ(unit.interval_ms, 250);
    // A cap equal to the interval is accepted; a refusal case further down covers one that lies
    // below it.
    EXPECT_EQ(unit.backoff_max_ms, 250);
    EXPECT_EQ(unit.settings["appSetting"]["b_mode"].asInt(), 3);
}

// This key takes either a word or a boolean. The value is pasted into the document as raw JSON, so
// "auto" brings its own quotes while true and false stand bare.
TEST(SiteConfigTest, TheAnswerTimeCheckIsAutoOrForcedEitherWay) {
    const struct {
        const char* value;
        AnswerTimeCheck check;
    } cases[] = {{R"("auto")", AnswerTimeCheck::Auto},
                 {"true", AnswerTimeCheck::Held},
                 {"false", AnswerTimeCheck::Off}};
    for (const auto& c : cases) {
        const SiteConfig config =
            parse_ok(std::string(R"({"lines": [{"name": "a", "port": "/p", "answer_time_check": )") +
                     c.value + R"(}], "units": [{"line": "a", "address": 1, "data_id": 1}]})");
        EXPECT_EQ(config.lines.at(0).answer_time_check, c.check) << c.value;
    }
}

// The usual default of 60000 would lie below an interval of 120000, which is refused when written
// out, so the default has to rise to the interval.
TEST(SiteConfigTest, ALongIntervalRaisesTheDefaultCap) {
    const SiteConfig config = parse_ok(R"({"lines": [{"name": "a", "port": "/p"}],
        "units": [{"line": "a", "address": 1, "data_id": 1, "interval_ms": 120000}]})");
    EXPECT_EQ(config.units.at(0).backoff_max_ms, 120000);
}

struct Refusal {
    const char* name;
    const char* line_keys; // JSON object whose keys replace those of a valid line
    const char* unit_keys; // the same for a valid unit
    const char* expected;  // the one problem reported
};

// Works on its own copy of the base. A key already there has its whole value replaced, not merged
// deeper, and a new one is added, which is how an unknown key such as "baudrate" gets in. "{}"
// changes nothing.
Json::Value merged(Json::Value base, const char* keys) {
    Json::Value changes;
    std::istringstream stream(keys);
    // Keys that are not valid JSON fail here with their text, so that a mistake in the table is
    // not mistaken for a refusal by the parser under test.
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &changes, nullptr)) << keys;
    for (const std::string& key : changes.getMemberNames()) base[key] = changes[key];
    return base;
}

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class SiteConfigRefusalTest : public ::testing::TestWithParam<Refusal> {};

// Starts from the smallest valid line and unit and changes one side of it, so the problem reported
// can only come from the keys of the case. The result is written out as text again, and the parser
// reads it as it would a file.
TEST_P(SiteConfigRefusalTest, ReportsTheOneProblemNamingItsValue) {
    const Refusal& refusal = GetParam();
    Json::Value line(Json::objectValue);
    line["name"] = "a";
    line["port"] = "/p";
    Json::Value unit(Json::objectValue);
    unit["line"] = "a";
    unit["address"] = 1;
    unit["data_id"] = 1;
    Json::Value site(Json::objectValue);
    site["lines"].append(merged(line, refusal.line_keys));
    site["units"].append(merged(unit, refusal.unit_keys));
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), site);

    SiteConfig config;
    std::vector<std::string> problems;
    EXPECT_FALSE(parse_site_config(text, "site.json", config, problems));
    // Exactly one problem: a fault must not set off follow-up complaints about the same value.
    // Being fatal, the check also guards the index below.
    ASSERT_EQ(problems.size(), 1u) << text;
    // A search, not a full match: a pattern without ^ or $ accepts more text around it, while one
    // with both fixes the whole message.
    EXPECT_TRUE(std::regex_search(problems[0], std::regex(refusal.expected))) << problems[0];
}

// Brackets, dots and question marks in the messages are escaped because these are regular
// expressions. The numeric cases mostly sit one step outside a range, such as 9 data bits for 5 to
// 8 or address 248 for 1 to 247. The cap case sets two keys, so that the 500 in its message comes
// from the case and not from a default.
const Refusal kRefusals[] = {
    {"baud_unsupported", R"({"baud": 14400})", "{}", R"(^site\.json: lines\[0\]\.baud: 14400 is not a supported speed)"},
    {"baud_not_a_number", R"({"baud": "fast"})", "{}", R"(lines\[0\]\.baud: "fast" should be an integer)"},
    {"baud_string", R"({"baud": "9600"})", "{}",
     R"(^site\.json: lines\[0\]\.baud: "9600" should be an integer from 1 to 4000000, not a string$)"},
    {"baud_key_near", R"({"baudrate": 9600})", "{}",
     R"(^site\.json: lines\[0\]: unknown key "baudrate" \(did you mean "baud"\?\)$)"},
    {"parity_near", R"({"parity": "evn"})", "{}",
     R"(^site\.json: lines\[0\]\.parity: "evn" should be "none", "even" or "odd" \(did you mean "even"\?\)$)"},
    {"parity_unknown", R"({"parity": "N"})", "{}", R"(lines\[0\]\.parity: "N" should be "none", "even" or "odd")"},
    {"data_bits_too_many", R"({"data_bits": 9})", "{}", R"(lines\[0\]\.data_bits: 9 should be an integer from 5 to 8)"},
    {"stop_bits_three", R"({"stop_bits": 3})", "{}", R"(lines\[0\]\.stop_bits: 3 should be an integer from 1 to 2)"},
    {"response_timeout_zero", R"({"response_timeout_ms": 0})", "{}", R"(lines\[0\]\.response_timeout_ms: 0 should be an integer from 1)"},
    {"byte_timeout_fraction", R"({"byte_timeout_ms": 1.5})", "{}", R"(lines\[0\]\.byte_timeout_ms: 1.5 should be an integer from 0 to 60000, not a fraction$)"},
    {"rs485_not_boolean", R"({"rs485": "yes"})", "{}", R"(lines\[0\]\.rs485: "yes" should be true or false, not a string$)"},
    {"answer_time_check_word", R"({"answer_time_check": "on"})", "{}",
     R"(^site\.json: lines\[0\]\.answer_time_check: "on" should be "auto", true or false$)"},
    {"answer_time_check_case", R"({"answer_time_check": "Auto"})", "{}",
     R"(lines\[0\]\.answer_time_check: "Auto" should be "auto", true or false \(did you mean "auto"\?\)$)"},
    {"answer_time_check_number", R"({"answer_time_check": 1})", "{}",
     R"(lines\[0\]\.answer_time_check: 1 should be "auto", true or false, not a number$)"},
    {"echo_not_boolean", R"({"echo": 1})", "{}", R"(lines\[0\]\.echo: 1 should be true or false)"},
    {"retries_too_many", R"({"retries": 11})", "{}", R"(lines\[0\]\.retries: 11 should be an integer from 0 to 10)"},
    {"port_empty", R"({"port": ""})", "{}", R"(lines\[0\]\.port: "" should be a non-empty string)"},
    {"address_too_high", "{}", R"({"address": 248})", R"(units\[0\]\.address: 248 should be an integer from 1 to 247$)"},
    {"data_id_negative", "{}", R"({"data_id": -1})", R"(units\[0\]\.data_id: -1 should be an integer from 0 to 4294967295)"},
    {"unit_unknown_key", "{}", R"({"colour": 1})", R"(units\[0\]: unknown key "colour"$)"},
    {"interval_zero", "{}", R"({"interval_ms": 0})", R"(units\[0\]\.interval_ms: 0 should be an integer from 1)"},
    {"cap_below_interval", "{}", R"({"interval_ms": 500, "backoff_max_ms": 100})",
     R"(units\[0\]\.backoff_max_ms: 100 is below interval_ms 500)"},
    {"settings_not_an_object", "{}", R"({"settings": []})", R"(units\[0\]\.settings: \[\] should be an object, not an array$)"},
};

// The case name becomes the last part of the test name, which allows only letters, digits and
// underscores and must be unique within the table.
INSTANTIATE_TEST_SUITE_P(Keys, SiteConfigRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// For faults that replacing keys in a line or a unit cannot produce: broken syntax, repeated or
// missing top-level keys, and clashes between entries.
struct Whole {
    const char* name;
    const char* text;
    const char* expected;
};

void PrintTo(const Whole& whole, std::ostream* out) { *out << whole.name; }

class SiteConfigDocumentTest : public ::testing::TestWithParam<Whole> {};

// Only the first problem is matched, so its place in the list matters. Further ones are allowed,
// unlike in the refusals by key, because a fault in the document as a whole may affect other
// parts: without lines, for instance, a unit's line name has nothing to refer to.
TEST_P(SiteConfigDocumentTest, IsRefusedNamingTheProblem) {
    SiteConfig config;
    std::vector<std::string> problems;
    EXPECT_FALSE(parse_site_config(GetParam().text, "site.json", config, problems));
    ASSERT_FALSE(problems.empty());
    EXPECT_TRUE(std::regex_search(problems[0], std::regex(GetParam().expected))) << problems[0];
}

// Columns count from 1: in the trailing text case the closing brace is column 26 and the stray x
// is 28, and the repeated "lines" key starts at column 15. The two carriage return cases differ in
// form. In the ordinary string literal the character itself is in the document, while in the raw
// literal it is a JSON escape that the parser decodes. Both patterns expect a backslash followed
// by r in the message.
const Whole kDocuments[] = {
    {"empty", "", R"(site\.json: line 1, column 1: )"},
    {"top_level_array", "[]", R"(site\.json: the top level should be an object)"},
    {"trailing_text", R"({"lines": [], "units": []} x)", R"(site\.json: line 1, column 28: )"},
    {"duplicate_key", R"({"lines": [], "lines": []})", R"(site\.json: line 1, column 15: Duplicate key: 'lines')"},
    {"no_lines", R"({"units": [{"line": "a", "address": 1, "data_id": 1}]})", R"(site\.json: lines: missing)"},
    {"empty_units", R"({"lines": [{"name": "a", "port": "/p"}], "units": []})",
     R"(site\.json: units: \[\] should be a non-empty array)"},
    {"duplicate_line_name",
     R"({"lines": [{"name": "a", "port": "/p"}, {"name": "a", "port": "/q"}],
         "units": [{"line": "a", "address": 1, "data_id": 1}]})",
     R"(site\.json: lines\[1\]\.name: "a" is already the name of lines\[0\])"},
    {"history_journal_unknown",
     R"({"lines": [{"name": "a", "port": "/p"}], "units": [{"line": "a", "address": 1, "data_id": 1}],
         "history_journal": "memory"})",
     R"(site\.json: history_journal: "memory" should be "wal" or "delete")"},
    // Found by the fuzzer: a top-level key was named "site.json.history_journal".
    {"history_journal_not_text",
     R"({"lines": [{"name": "a", "port": "/p"}], "units": [{"line": "a", "address": 1, "data_id": 1}],
         "history_journal": 7})",
     R"(^site\.json: history_journal: 7 should be a non-empty string, not a number$)"},
    {"history_journal_near",
     R"({"lines": [{"name": "a", "port": "/p"}], "units": [{"line": "a", "address": 1, "data_id": 1}],
         "history_journal": "WAL"})",
     R"(^site\.json: history_journal: "WAL" should be "wal" or "delete" \(did you mean "wal"\?\)$)"},
    {"unit_line_near",
     R"({"lines": [{"name": "bench", "port": "/p"}], "units": [{"line": "bench1", "address": 1, "data_id": 1}]})",
     R"(^site\.json: units\[0\]\.line: no line named "bench1" \(did you mean "bench"\?\)$)"},
    // Found by the fuzzer: a name the parser or a near miss quotes keeps the
    // refusal one line (a raw carriage return would not).
    {"duplicate_key_with_a_carriage_return", "{\"\rlines\": [], \"\rlines\": []}",
     R"(^site\.json: line \d+, column \d+: Duplicate key: '\\rlines'$)"},
    {"near_line_with_a_carriage_return",
     R"({"lines": [{"name": "bench\r", "port": "/p"}], "units": [{"line": "bench", "address": 1, "data_id": 1}]})",
     R"(^site\.json: units\[0\]\.line: no line named "bench" \(did you mean "bench\\r"\?\)$)"},
    {"lines_not_an_array",
     R"({"lines": {"name": "a", "port": "/p"}, "units": [{"line": "a", "address": 1, "data_id": 1}]})",
     R"(^site\.json: lines: \{"name":"a","port":"/p"\} should be a non-empty array, not an object$)"},
};

// Documents are named the same way as the refusals by key, so one case can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Documents, SiteConfigDocumentTest, ::testing::ValuesIn(kDocuments),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace site
