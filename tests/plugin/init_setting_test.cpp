// The model's settings step: the record id, then the agent's own reader.
#include <string>

#include <gtest/gtest.h>

#include "capture_stdout.h"
#include "kpx_device_fixture.h"
#include "parse_json.h"

namespace {

using ModelSettings = KpxDeviceTest;

// Follows InitSetting of this model: it copies data_id_ into the record, then calls the agent's
// reader and returns that result. The settings given here would fill the maps of a device using
// the template's reader, so the empty maps and empty output show that this model skips it.
TEST_F(ModelSettings, CopiesTheDataIdLittleEndianAndPassesOnTheAgentsResult) {
    device_->data_id_ = 0x80A1B2C3;
    agent_.settings_result = 7;
    int result = 0;
    const Json::Value settings = parse_json(R"({"appSetting":{"b_mode":"3"},
        "thresholdSetting":{"sig1":{"SignalName":"one","NMAlarmID":"1","ID":"2","SignalNumber":"3"}}})");
    const std::string printed = capture_stdout([&] {
        result = device_->InitSetting(settings);
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(agent_.events, std::vector<std::string>{"settings"});
    ASSERT_EQ(agent_.settings_seen.size(), 1u);
    // The address is compared, so the agent must receive the caller's own settings object and not
    // a copy.
    EXPECT_EQ(agent_.settings_seen[0], &settings);
    const RecordBytes bytes = record();
    EXPECT_EQ(bytes[0], 0xC3);
    EXPECT_EQ(bytes[1], 0xB2);
    EXPECT_EQ(bytes[2], 0xA1);
    EXPECT_EQ(bytes[3], 0x80);

    // This model reads none of the template's keys.
    EXPECT_EQ(printed, "");
    EXPECT_EQ(kpx_->b_mode_, 1);
    EXPECT_TRUE(kpx_->alarm_keys_.empty());
    EXPECT_TRUE(kpx_->signal_names_.empty());
    EXPECT_TRUE(device_->threshold_levels_.empty());
}

TEST_F(ModelSettings, IdSeenByTheAgentReaderIsAlreadyCopied) {
    struct IdProbe : RecordingAgent {
        KpxTemplate* device = nullptr;
        std::uint32_t id_at_call = 0;
        int apply_settings(SPModbus& d, const Json::Value& s) override {
            id_at_call = device->record_.id;
            return RecordingAgent::apply_settings(d, s);
        }
    } probe;
    probe.device = kpx_;
    probe.attach(*device_);
    device_->data_id_ = 1234;
    device_->InitSetting(Json::Value());
    EXPECT_EQ(probe.id_at_call, 1234u);
}

// Neither a null value nor an array holds any keys, yet the id is copied both times.
TEST_F(ModelSettings, EachCallRewritesTheId) {
    device_->data_id_ = 1;
    device_->InitSetting(Json::Value());
    device_->data_id_ = 2;
    device_->InitSetting(Json::Value(Json::arrayValue));
    EXPECT_EQ(kpx_->record_.id, 2u);
    EXPECT_EQ(agent_.settings_seen.size(), 2u);
}

} // namespace
