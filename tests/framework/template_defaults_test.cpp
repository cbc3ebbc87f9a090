// What a model gets from UniDataDevice and the framework's inline defaults.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "capture_stdout.h"
#include "probe_device.h"
#include "recording_agent.h"
#include "refusal_of.h"

namespace {

// Pins down what a model gets when it overrides nothing but process_payload: a zeroed record,
// refused queries, a cache length taken from its own record type and the fixed order of a
// completed round. ProbeDevice stands for such a model, and HookedProbeDevice adds overrides that
// log when the template calls them. The RecordingAgent has to be attached before a round or a
// cache load, as both publish through it.
TEST(TemplateDefaults, ConstructorZeroesTheRecordOfItsOwnSize) {
    ProbeDevice device;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&device.record_);
    for (std::size_t i = 0; i < sizeof(probe_Data_t); ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(device.b_mode_, 1);
}

TEST(TemplateDefaults, GetValueIsNeverReady) {
    ProbeDevice device;
    RecordingAgent agent;
    agent.attach(device);
    EXPECT_EQ(refusal_of(device, 9, "any"), "数据未就绪");
    capture_stdout([&] { device.RoundDone(); });
    EXPECT_TRUE(device.data_ready_);
    // The inherited query still refuses with the same text after a finished round has set
    // data_ready_, so a model must override it to answer otherwise.
    EXPECT_EQ(refusal_of(device), "数据未就绪");
}

TEST(TemplateDefaults, OnErrorOnlySaysSo) {
    ProbeDevice device;
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = device.on_error(); }), "SPModbus get error\n");
    EXPECT_EQ(result, 0);
}

TEST(TemplateDefaults, CacheLengthIsTheModelsRecordSize) {
    ProbeDevice device;
    RecordingAgent agent;
    agent.attach(device);
    // The packed probe record is 4 + 5 + 7 = 16 bytes; the array has one more so that the too-long
    // length stays within it.
    const unsigned char bytes[sizeof(probe_Data_t) + 1] = {7, 0, 0, 0, 1, 2, 3, 4, 5};
    EXPECT_FALSE(device.LoadFromCache(bytes, sizeof(probe_Data_t) + 1));
    EXPECT_FALSE(device.LoadFromCache(bytes, 851));
    capture_stdout([&] { EXPECT_TRUE(device.LoadFromCache(bytes, sizeof(probe_Data_t))); });
    ASSERT_EQ(agent.published.size(), 1u);
    EXPECT_EQ(agent.published[0].type, kProbeRecordTypeId);
    EXPECT_EQ(agent.published[0].length, sizeof(probe_Data_t));
    EXPECT_EQ(device.record_.id, 7u);
}

// The agent sees a publish although the device's own SendSP logs nothing, so the round does not go
// through that override.
TEST(TemplateDefaults, HookRunsAfterTheResetAndOwnSendSpIsBypassed) {
    HookedProbeDevice device;
    RecordingAgent agent;
    agent.attach(device);
    device.ao_names_ = {"v"};
    device.ao_values_ = {{"v", 1.0f}};
    capture_stdout([&] { device.RoundDone(); });
    EXPECT_EQ(device.calls, (std::vector<std::string>{"reset", "hook"}));
    const std::vector<std::string> expected = {"publish", "reset", "ao:v", "threshold:v", "batch",
                                               "history"};
    EXPECT_EQ(agent.events, expected);
}

TEST(FrameworkDefaults, StringCacheGoesToTheByteForm) {
    ProbeDevice device;
    RecordingAgent agent;
    agent.attach(device);
    // The explicit count gives a string of full record length made of zero bytes; its length
    // counts, not a terminator.
    std::string bytes(sizeof(probe_Data_t), '\0');
    capture_stdout([&] { EXPECT_TRUE(device.LoadFromCache(bytes)); });
    EXPECT_FALSE(device.LoadFromCache(std::string()));
    EXPECT_EQ(agent.published.size(), 1u);
}

} // namespace
