// The template's settings reader: appSetting.b_mode and, in mode 3, thresholdSetting.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "capture_stdout.h"
#include "parse_json.h"
#include "probe_device.h"
#include "recording_agent.h"

namespace {

// Feeds JSON settings to a ProbeDevice and checks what InitSetting prints, what it leaves in the
// device's maps and whether the agent's own reader is then called. The fixture attaches a
// RecordingAgent and sets data id 42, which shows up in the printed lines and in record_.id. Tests
// go through apply(), which parses the text, runs InitSetting under stdout capture and keeps its
// return value in result_. The printed trace is compared literally in many tests, so changing a
// message in the template breaks them even if the stored data stays right. The parameterized
// suites derive from the same fixture and start from a fresh device for each row.
class SettingsReader : public ::testing::Test {
protected:
    SettingsReader() {
        agent_.attach(device_);
        device_.data_id_ = 42;
    }
    // Applies the settings; returns what was printed.
    std::string apply(const std::string& json) {
        const Json::Value settings = parse_json(json);
        return capture_stdout([&] { result_ = device_.InitSetting(settings); });
    }
    ProbeDevice device_;
    RecordingAgent agent_;
    int result_ = -1;
};

TEST_F(SettingsReader, WorkedExample) {
    agent_.settings_result = 5;
    const std::string printed = apply(R"({
      "appSetting": { "b_mode": "3" },
      "thresholdSetting": {
        "sig1": { "SignalName": "Signal one", "NMAlarmID": "100", "ID": "7", "SignalNumber": "1" },
        "sig2": { "SignalName": "Signal two", "ID": "8" },
        "sig3": "not an object"
      }
    })");
    // The trace follows the table's members in key order. Each alarm key is NMAlarmID, ID and
    // SignalNumber, each followed by a semicolon: sig1 gives "100;7;1;", while sig2 has only an ID
    // and gives ";8;;" after two missing-part lines. sig3 is announced, but as a string it gets no
    // further.
    EXPECT_EQ(printed,
              "InitSetting 42 b_mode_:3\n"
              "here 1\n"
              "here 2\n"
              "here sig1\n"
              "mobile:sig1:100;7;1; level:0 value:0\n"
              "here sig2\n"
              "42 NMAlarmID is missing\n"
              "42 SignalNumber is missing\n"
              "mobile:sig2:;8;; level:0 value:0\n"
              "here sig3\n");
    EXPECT_EQ(device_.b_mode_, 3);
    const std::map<std::string, std::string> names = {{"sig1", "Signal one"}, {"sig2", "Signal two"}};
    const std::map<std::string, std::string> keys = {{"sig1", "100;7;1;"}, {"sig2", ";8;;"}};
    EXPECT_EQ(device_.signal_names_, names);
    EXPECT_EQ(device_.alarm_keys_, keys);
    // The settings carry no level or value, yet both object entries end up with a zero in each
    // map. sig3 has no entry in either.
    EXPECT_EQ(device_.threshold_levels_, (std::map<std::string, int>{{"sig1", 0}, {"sig2", 0}}));
    EXPECT_EQ(device_.threshold_values_,
              (std::map<std::string, float>{{"sig1", 0.0f}, {"sig2", 0.0f}}));
    EXPECT_EQ(device_.record_.id, 42u);
    EXPECT_EQ(agent_.events, std::vector<std::string>{"settings"});
    // The 5 comes from the agent's settings_result, so InitSetting hands back what the agent's
    // reader returned.
    EXPECT_EQ(result_, 5);
}

struct ModeCase {
    const char* name;
    const char* b_mode; // JSON text of the b_mode value
    int want;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class SettingsMode : public SettingsReader, public ::testing::WithParamInterface<ModeCase> {};

// The row's text is pasted in as raw JSON, so it can be a quoted string or a bare number. Only the
// first line is compared, because mode 3 goes on to print the table trace.
TEST_P(SettingsMode, ConvertsTheTextLikeAtoi) {
    const std::string printed = apply(std::string(R"({"appSetting":{"b_mode":)") +
                                      GetParam().b_mode + "}}");
    EXPECT_EQ(device_.b_mode_, GetParam().want);
    const std::string line = "InitSetting 42 b_mode_:" + std::to_string(GetParam().want) + "\n";
    EXPECT_EQ(printed.substr(0, line.size()), line);
}

// Conversion skips leading blanks and stops at the first character that is no digit: "3.9" gives 3
// and " 3" gives 3. Text without leading digits, such as "x3" or an empty string, gives 0 and not
// an error. The last row is a JSON number and is accepted as well.
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsMode,
    ::testing::Values(ModeCase{"three", R"("3")", 3}, ModeCase{"leading_zero", R"("03")", 3},
                      ModeCase{"fraction", R"("3.9")", 3}, ModeCase{"leading_blank", R"(" 3")", 3},
                      ModeCase{"negative", R"("-1")", -1}, ModeCase{"empty", R"("")", 0},
                      ModeCase{"letter_first", R"("x3")", 0}, ModeCase{"number", "2", 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoModeCase {
    const char* name;
    const char* settings;
};

void PrintTo(const NoModeCase& c, std::ostream* out) { *out << c.name; }

class SettingsWithoutMode : public SettingsReader,
                            public ::testing::WithParamInterface<NoModeCase> {};

// Mode 1 is the value the device was constructed with. The mode line is printed only when a b_mode
// was found, so the output must be empty here, while the id copy and the agent's reader still take
// place.
TEST_P(SettingsWithoutMode, KeepsTheModeSilentlyAndStillCallsTheAgent) {
    EXPECT_EQ(apply(GetParam().settings), "");
    EXPECT_EQ(device_.b_mode_, 1);
    EXPECT_EQ(device_.record_.id, 42u);
    EXPECT_EQ(agent_.events, std::vector<std::string>{"settings"});
    EXPECT_TRUE(device_.alarm_keys_.empty());
}

// The rows lose b_mode at different depths: no appSetting, an appSetting that is null or no
// object, an object without the key, and a null value. All of them must be told apart from b_mode
// "" in the suite above, which does set the mode, to 0.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsWithoutMode,
    ::testing::Values(NoModeCase{"empty_object", "{}"}, NoModeCase{"null", "null"},
                      NoModeCase{"app_null", R"({"appSetting":null})"},
                      NoModeCase{"app_string", R"({"appSetting":"3"})"},
                      NoModeCase{"app_array", R"({"appSetting":[3]})"},
                      NoModeCase{"app_without_mode", R"({"appSetting":{"mode":"3"}})"},
                      NoModeCase{"mode_null", R"({"appSetting":{"b_mode":null}})"},
                      // Settings that are not an object read as holding no keys.
                      NoModeCase{"settings_array", R"([{"appSetting":{"b_mode":"3"}}])"},
                      NoModeCase{"settings_string", R"("appSetting")"},
                      NoModeCase{"settings_number", "3"}),
    [](const auto& info) { return std::string(info.param.name); });

// 0x80000001 is 2147483649 as unsigned; printed as a signed 32-bit number it would come out as
// -2147483647.
TEST_F(SettingsReader, PrintsADataIdWithTheTopBitAsUnsigned) {
    device_.data_id_ = 0x80000001u;
    EXPECT_EQ(apply(R"({"appSetting":{"b_mode":"1"}})"), "InitSetting 2147483649 b_mode_:1\n");
}

struct TableCase {
    const char* name;
    const char* table; // JSON of thresholdSetting, or nullptr for none
    const char* printed_after_mode;
};

void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }

class SettingsTable : public SettingsReader, public ::testing::WithParamInterface<TableCase> {};

// "here 1" marks mode 3, "here 2" a table that is present and not null, and "here <key>" each
// member, whatever its type. The maps must stay empty, since no row has a member that is an
// object.
TEST_P(SettingsTable, WalksOnlyObjectEntries) {
    std::string json = R"({"appSetting":{"b_mode":"3"})";
    if (GetParam().table != nullptr) json += std::string(R"(,"thresholdSetting":)") + GetParam().table;
    json += "}";
    EXPECT_EQ(apply(json), std::string("InitSetting 42 b_mode_:3\n") + GetParam().printed_after_mode);
    EXPECT_TRUE(device_.signal_names_.empty());
    EXPECT_TRUE(device_.alarm_keys_.empty());
    EXPECT_TRUE(device_.threshold_levels_.empty());
    EXPECT_TRUE(device_.threshold_values_.empty());
    EXPECT_EQ(agent_.events, std::vector<std::string>{"settings"});
}

// A null table stops after "here 1" just like an absent one. Arrays, strings and numbers get as
// far as "here 2" and then yield no members, even when the array holds an object.
INSTANTIATE_TEST_SUITE_P(
    Tables, SettingsTable,
    ::testing::Values(
        TableCase{"absent", nullptr, "here 1\n"}, TableCase{"null", "null", "here 1\n"},
        TableCase{"empty", "{}", "here 1\nhere 2\n"},
        TableCase{"scalar_members", R"({"a":"text","b":5,"c":[1],"d":null})",
                  "here 1\nhere 2\nhere a\nhere b\nhere c\nhere d\n"},
        // Tables that are not objects have no entries.
        TableCase{"array", R"([{"SignalName":"x"}])", "here 1\nhere 2\n"},
        TableCase{"string", R"("sig1")", "here 1\nhere 2\n"},
        TableCase{"number", "12", "here 1\nhere 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An object entry with nothing usable in it is still stored. Its three empty parts keep their
// separators, so the key is ";;;" and not an empty string.
TEST_F(SettingsReader, EmptyEntryReportsAllThreeMissingParts) {
    const std::string printed =
        apply(R"({"appSetting":{"b_mode":"3"},"thresholdSetting":{"s":{"SignalName":null}}})");
    EXPECT_EQ(printed,
              "InitSetting 42 b_mode_:3\nhere 1\nhere 2\nhere s\n"
              "42 NMAlarmID is missing\n42 ID is missing\n42 SignalNumber is missing\n"
              "mobile:s:;;; level:0 value:0\n");
    EXPECT_EQ(device_.alarm_keys_.at("s"), ";;;");
    EXPECT_TRUE(device_.signal_names_.empty()) << "a null SignalName is missing";
    // count() looks without inserting; operator[] would create the entry that is being checked
    // for.
    EXPECT_EQ(device_.threshold_levels_.count("s"), 1u);
    EXPECT_EQ(device_.threshold_values_.count("s"), 1u);
}

// Levels and values that are already in the maps must survive reading the settings; the zeros seen
// in the other tests apply only to signals that had none yet.
TEST_F(SettingsReader, PrintsTheAgentsExistingLevelAndValueWithoutChangingThem) {
    device_.threshold_levels_["s"] = 4;
    device_.threshold_values_["s"] = 2.5f;
    const std::string printed = apply(
        R"({"appSetting":{"b_mode":"3"},"thresholdSetting":{"s":{"NMAlarmID":"1","ID":"2","SignalNumber":"3"}}})");
    EXPECT_NE(printed.find("mobile:s:1;2;3; level:4 value:2.5\n"), std::string::npos) << printed;
    EXPECT_EQ(device_.threshold_levels_.at("s"), 4);
    EXPECT_EQ(device_.threshold_values_.at("s"), 2.5f);
}

// Reading merges into the maps instead of replacing them. The second table names only "a" and
// gives it no SignalName, so its alarm key changes to "9;9;9;" while the name "A1" and everything
// about "b" stay.
TEST_F(SettingsReader, LaterCallsOverwriteTheirKeysAndKeepTheRest) {
    apply(R"({"appSetting":{"b_mode":"3"},"thresholdSetting":{
        "a":{"SignalName":"A1","NMAlarmID":"1"},"b":{"SignalName":"B1","ID":"2"}}})");
    // No b_mode: mode 3 stays and the table is read again.
    const std::string printed =
        apply(R"({"thresholdSetting":{"a":{"NMAlarmID":"9","ID":"9","SignalNumber":"9"}}})");
    // "here 1\n" is seven characters long. Finding it at the very start shows that no mode line
    // was printed, although the earlier mode 3 still opened the table.
    EXPECT_EQ(printed.substr(0, 7), "here 1\n");
    EXPECT_EQ(device_.signal_names_,
              (std::map<std::string, std::string>{{"a", "A1"}, {"b", "B1"}}));
    EXPECT_EQ(device_.alarm_keys_,
              (std::map<std::string, std::string>{{"a", "9;9;9;"}, {"b", ";2;;"}}));
    EXPECT_EQ(agent_.events.size(), 2u);
}

// The table here has a valid entry, so empty maps can only come from the mode check.
TEST_F(SettingsReader, OtherModesLeaveTheTableUnread) {
    EXPECT_EQ(apply(R"({"appSetting":{"b_mode":"2"},"thresholdSetting":{"s":{"ID":"1"}}})"),
              "InitSetting 42 b_mode_:2\n");
    EXPECT_TRUE(device_.alarm_keys_.empty());
    EXPECT_TRUE(device_.threshold_levels_.empty());
    EXPECT_EQ(agent_.events, std::vector<std::string>{"settings"});
}

// JsonCpp cannot turn an object into a string and throws. The id is copied before the mode is
// read, so it is already 42, whereas b_mode_ keeps 1 and the agent's reader is not reached.
TEST_F(SettingsReader, ValueWithoutTextEndsTheReaderBeforeTheAgentsReader) {
    const Json::Value settings = parse_json(R"({"appSetting":{"b_mode":{"nested":1}}})");
    EXPECT_THROW(device_.InitSetting(settings), Json::Exception);
    EXPECT_EQ(device_.b_mode_, 1);
    EXPECT_TRUE(agent_.events.empty());
    EXPECT_EQ(device_.record_.id, 42u);
}

} // namespace
