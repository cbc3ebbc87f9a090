// A KPX7040_R4 device under arbitrary sequences of the agent's calls: polls
// (RefreshStatus), answers (process_payload with arbitrary payload bytes,
// lengths and table kinds), failures (on_error), cache restores (both forms of
// LoadFromCache, arbitrary lengths and bytes), queries (Get_Value) and settings.
// A model of the sweep runs beside the device and checks after every call:
// - nothing outside the record is written: every byte of the device object and
//   of the guard zones around it is unchanged, except the record, the sweep's
//   block index, the Modbus layer's read bookkeeping and the round's own members;
// - the record equals the model's, and the reads and publications are the ones
//   the sweep issues;
// - every record a sweep completes holds the twelve blocks of that sweep in
//   order (each answer carries its sweep and block number in its first bytes);
//   once a round is complete, by its last block or a cache restore, answers are
//   ignored until the next poll;
// - a refused cache changes nothing at all, and is never read past its length;
// - Get_Value always throws std::out_of_range with one of its three messages,
//   the right one for the device's state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "agent/device_services.h"
#include "agent/modbus_transport.h"
#include "compact_time.h"
#include "fuzz_support.h"
#include "kpx7040_r4.h"
#include "value_refusal.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::second_clock;
using Device = fuzz::Guarded<KPX7040_R4>;

constexpr std::size_t kRecordSize = sizeof(kpx7040_r4_Data_t);
constexpr std::size_t kTimeOffset = offsetof(kpx7040_r4_Data_t, round_time);
constexpr int kMaxCalls = 400;
constexpr std::uint8_t kTagMark = 0x5A;

struct Read {
    int start;
    int count;
};

struct Publication {
    int type;
    const unsigned char* data;
    unsigned int length;
    bool urgent;
    std::vector<std::uint8_t> bytes;
};

class Agent : public DeviceServices, public ModbusTransport {
public:
    int submit_read(SPModbus&, int start, int count) override {
        reads.push_back({start, count});
        return 0;
    }
    int publish(SMDVDevice&, int type, const unsigned char* data, unsigned int length,
                bool urgent) override {
        published.push_back({type, data, length, urgent, {data, data + length}});
        return 0;
    }
    int save_history(SMDVDevice&, const unsigned char* data, unsigned int length) override {
        stored.push_back({0, data, length, false, {data, data + length}});
        return 0;
    }
    void reset(SMDVDevice&) override { ++resets; }
    int apply_settings(SPModbus&, const Json::Value&) override { return 1; }

    std::vector<Read> reads;
    std::vector<Publication> published;
    std::vector<Publication> stored;
    int resets = 0;
};

// What the device must hold and have done, kept apart from the device.
struct Model {
    std::vector<std::uint8_t> record = std::vector<std::uint8_t>(kRecordSize, 0);
    int block = 0;             // the block index the device must hold
    std::uint16_t sweep = 0;   // polls so far: the sweep the answers belong to
    bool open = false;         // a poll opened the sweep and no round has completed since
    std::size_t reads = 0;
    std::size_t rounds = 0;
};

class Harness {
public:
    Harness() {
        device_->services_ = &agent_;
        device_->transport_ = &agent_;
        // Allowed to change: the record, the block index, the Modbus layer's read
        // bookkeeping (after transport_, up to the template's members), the
        // sweep's bound and the members a round completion sets.
        const std::size_t bookkeeping = device_.offset_of(&device_->transport_) + sizeof(void*);
        const std::size_t record = device_.offset_of(&device_->record_);
        allowed_ = {
            {record, kRecordSize},
            {bookkeeping, record - bookkeeping},
            {device_.offset_of(&device_->block_index_), sizeof device_->block_index_},
            {device_.offset_of(&device_->sweep_blocks_), sizeof device_->sweep_blocks_},
            {device_.offset_of(&device_->data_ready_), sizeof device_->data_ready_},
            {device_.offset_of(&device_->last_update_), sizeof device_->last_update_},
            {device_.offset_of(&device_->round_status_), sizeof device_->round_status_},
            {device_.offset_of(&device_->report_pending_), sizeof device_->report_pending_},
        };
    }

    void run(fuzz::Input& input) {
        for (int call = 0; call < kMaxCalls && !input.empty(); ++call) {
            switch (input.u8() % 8) {
            case 0: poll(); break;
            case 1: answer(input); break;
            case 2: failure(input); break;
            case 3: restore_bytes(input); break;
            case 4: restore_string(input); break;
            case 5: query(input); break;
            case 6: age(input); break;
            case 7: settings(input); break;
            }
            FUZZ_CHECK(device_.guards_intact());
            FUZZ_CHECK(device_->block_index_ == model_.block);
            FUZZ_CHECK(agent_.reads.size() == model_.reads);
            FUZZ_CHECK(agent_.published.size() == model_.rounds);
            FUZZ_CHECK(agent_.stored.size() == model_.rounds);
            FUZZ_CHECK(agent_.resets == static_cast<int>(model_.rounds));
            FUZZ_CHECK(std::memcmp(record_bytes(), model_.record.data(), kRecordSize) == 0);
        }
    }

private:
    const std::uint8_t* record_bytes() const {
        return reinterpret_cast<const std::uint8_t*>(&device_->record_);
    }

    void expect_read(int start) {
        ++model_.reads;
        FUZZ_CHECK(agent_.reads.back().start == start);
        FUZZ_CHECK(agent_.reads.back().count == kKpxBlockRegisters);
    }

    // After a call that completed a round at local time in [earliest, latest].
    void expect_round(const ptime& earliest, const ptime& latest) {
        ++model_.rounds;
        FUZZ_CHECK(device_->data_ready_);
        FUZZ_CHECK(device_->round_status_ == 1);
        FUZZ_CHECK(device_->last_update_ >= earliest && device_->last_update_ <= latest);
        const TTime stamp = get_ttime(device_->last_update_);
        std::memcpy(model_.record.data() + kTimeOffset, stamp.bytes, sizeof stamp.bytes);

        const Publication& sent = agent_.published.back();
        FUZZ_CHECK(sent.type == kKpxRecordTypeId && sent.length == kRecordSize && !sent.urgent);
        FUZZ_CHECK(sent.data == record_bytes()); // published in place, never copied
        FUZZ_CHECK(sent.bytes == model_.record);
        const Publication& kept = agent_.stored.back();
        FUZZ_CHECK(kept.data == record_bytes() && kept.length == kRecordSize);
        FUZZ_CHECK(kept.bytes == model_.record);
    }

    // Every block of a record completed by a sweep is that sweep's, in its place.
    void expect_one_sweep(const std::vector<std::uint8_t>& record) const {
        for (int block = 1; block <= kKpxBlockCount; ++block) {
            const std::uint8_t* tag = record.data() + 4 + kKpxBlockBytes * (block - 1);
            FUZZ_CHECK(tag[0] == block);
            FUZZ_CHECK(tag[1] == (model_.sweep & 0xFF) && tag[2] == (model_.sweep >> 8));
            FUZZ_CHECK(tag[3] == kTagMark);
        }
    }

    void poll() {
        const auto before = device_.snapshot();
        FUZZ_CHECK(device_->RefreshStatus() == 1);
        ++model_.sweep;
        model_.block = 1;
        model_.open = true;
        expect_read(0x0100);
        FUZZ_CHECK(device_.unchanged_outside(before, allowed_));
    }

    void answer(fuzz::Input& input) {
        const auto table = static_cast<SPModbus::tab_type>(input.u8() % 4);
        const unsigned int length = input.u32();
        // The Modbus layer's buffer: this answer's tag, then fuzz bytes, then a
        // filler that must never reach the record.
        std::uint8_t* payload = device_->payload_;
        const std::size_t tail = sizeof device_->payload_ - 4;
        for (std::size_t i = 0; i < tail; ++i) payload[4 + i] = static_cast<std::uint8_t>(0xE0 ^ i);
        input.bytes(payload + 4, input.u8() % (tail + 1));
        payload[0] = static_cast<std::uint8_t>(model_.block);
        payload[1] = static_cast<std::uint8_t>(model_.sweep & 0xFF);
        payload[2] = static_cast<std::uint8_t>(model_.sweep >> 8);
        payload[3] = kTagMark;

        const int block = model_.block;
        const auto before = device_.snapshot();
        const ptime earliest = second_clock::local_time();
        const int result = device_->process_payload(table, length);
        const ptime latest = second_clock::local_time();
        FUZZ_CHECK(device_.unchanged_outside(before, allowed_));

        // An answer before any poll, or after the round completed.
        if (!model_.open || block < 1 || block > kKpxBlockCount) {
            FUZZ_CHECK(result == 0);
            FUZZ_CHECK(device_.snapshot() == before);
            return;
        }
        std::memcpy(model_.record.data() + 4 + kKpxBlockBytes * (block - 1), payload,
                    kKpxBlockBytes);
        if (block < kKpxBlockCount) {
            FUZZ_CHECK(result == 1);
            model_.block = block + 1;
            expect_read(model_.block << 8);
            return;
        }
        FUZZ_CHECK(result == 0);
        model_.open = false;
        expect_round(earliest, latest);
        expect_one_sweep(agent_.published.back().bytes);
    }

    void failure(fuzz::Input& input) {
        device_->modbus_error_ = static_cast<std::int32_t>(input.u32());
        const auto before = device_.snapshot();
        FUZZ_CHECK(device_->on_error() == 0);
        FUZZ_CHECK(device_.snapshot() == before);
    }

    // A cache of `length` bytes in a block of exactly its size: the device
    // refuses every length but the record's, and must not read a refused one.
    void restore(const unsigned char* data, int length, bool accepted) {
        const auto before = device_.snapshot();
        const ptime earliest = second_clock::local_time();
        const bool result = restore_call(data, length);
        const ptime latest = second_clock::local_time();
        if (!accepted) {
            FUZZ_CHECK(!result);
            FUZZ_CHECK(device_.snapshot() == before);
            return;
        }
        FUZZ_CHECK(result);
        FUZZ_CHECK(device_.unchanged_outside(before, allowed_));
        model_.record.assign(data, data + kRecordSize);
        model_.open = false;
        expect_round(earliest, latest);
    }

    bool restore_call(const unsigned char* data, int length) {
        if (string_form_) {
            const std::string cached(reinterpret_cast<const char*>(data),
                                     static_cast<std::size_t>(length));
            return device_->LoadFromCache(cached);
        }
        return device_->LoadFromCache(data, length);
    }

    void restore_bytes(fuzz::Input& input) {
        string_form_ = false;
        const int length = (input.u8() & 1) ? static_cast<int>(kRecordSize)
                                            : static_cast<int>(input.u32());
        const std::size_t held = length == static_cast<int>(kRecordSize)
                                     ? kRecordSize
                                     : std::min<std::size_t>(input.u8(), length < 0 ? 0 : length);
        std::vector<std::uint8_t> cache(held);
        input.bytes(cache.data(), held);
        restore(cache.data(), length, length == static_cast<int>(kRecordSize));
    }

    void restore_string(fuzz::Input& input) {
        string_form_ = true;
        const int length = (input.u8() & 1) ? static_cast<int>(kRecordSize) : input.u16() % 1200;
        std::vector<std::uint8_t> cache(static_cast<std::size_t>(length));
        input.bytes(cache.data(), cache.size());
        restore(cache.data(), length, length == static_cast<int>(kRecordSize));
    }

    void query(fuzz::Input& input) {
        const unsigned int index = input.u32();
        std::string name(input.u8() % 24, '\0');
        input.bytes(reinterpret_cast<std::uint8_t*>(&name[0]), name.size());

        const auto before = device_.snapshot();
        const auto age_before = (second_clock::local_time() - device_->last_update_).total_seconds();
        std::string message;
        try {
            device_->Get_Value(index, name);
            fuzz::violated("Get_Value returned a value");
        } catch (const std::out_of_range& refusal) {
            message = refusal.what();
        }
        const auto age_after = (second_clock::local_time() - device_->last_update_).total_seconds();
        FUZZ_CHECK(device_.snapshot() == before);
        FUZZ_CHECK(message == kRefusalNotReady || message == kRefusalTimedOut ||
                   message == kRefusalUnsupported);
        if (!device_->data_ready_) {
            FUZZ_CHECK(message == kRefusalNotReady);
        } else if (age_after <= 60) {
            FUZZ_CHECK(message == kRefusalUnsupported);
        } else if (age_before > 60) {
            FUZZ_CHECK(message == kRefusalTimedOut);
        }
    }

    // The agent's clock view: the last update moved into the past or the future,
    // often to just around the 60 s limit.
    void age(fuzz::Input& input) {
        if (!device_->data_ready_) return;
        const std::uint8_t form = input.u8();
        const auto shift = (form & 1) ? static_cast<std::int16_t>(58 + form % 5)
                                      : static_cast<std::int16_t>(input.u16());
        device_->last_update_ = second_clock::local_time() - boost::posix_time::seconds(shift);
    }

    void settings(fuzz::Input& input) {
        device_->data_id_ = input.u32();
        const auto before = device_.snapshot();
        FUZZ_CHECK(device_->InitSetting(Json::Value(Json::objectValue)) == 1);
        std::memcpy(model_.record.data(), &device_->data_id_, sizeof device_->data_id_);
        FUZZ_CHECK(device_.unchanged_outside(
            before, {{device_.offset_of(&device_->record_), sizeof device_->record_.id}}));
    }

    Device device_;
    Agent agent_;
    Model model_;
    Device::Ranges allowed_;
    bool string_form_ = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_cout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    Harness harness;
    harness.run(input);
    return 0;
}
