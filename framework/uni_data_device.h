// Generic layer between the agent's Modbus device and a model's driver: holds the
// model's one data record and completes rounds (time stamp, publish, reset,
// checks, history), restores from the cache, and carries the settings reader.
//
// Data_t: a packed record with a leading `std::uint32_t id` and a trailing
// `TTime round_time`, handled as sizeof(Data_t) raw bytes.
// RecordTypeId: the number every record of the model is published under.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "compact_time.h"
#include "json_value.h"
#include "runtime_compat.h"
#include "sp_modbus.h"
#include "uni_data_out.h"

template <typename Data_t, typename Base, int RecordTypeId>
class UniDataDevice : public Base {
public:
    UniDataDevice() : Base() { std::memset(&record_, 0, sizeof(Data_t)); }
    ~UniDataDevice() override = default;

    using Base::LoadFromCache;
    bool LoadFromCache(const unsigned char* data, int length) override;
    void RoundDone() override;
    int InitSetting(const Json::Value& settings) override;

    // Model hook, run at every round after the reset and before the value checks.
    virtual void RunCheckThreshold() {}

    Data_t record_;
    std::int32_t b_mode_ = 1;
    std::map<std::string, std::string> alarm_keys_;   // signal key -> "NMAlarmID;ID;SignalNumber;"
    std::map<std::string, std::string> signal_names_; // signal key -> SignalName
    // Blocks the model's current sweep may file, counted from its first: the model
    // sets its block count at a poll, and a completed round (its last block, or a
    // cache restore) sets 0, so no answer until the next poll can complete a round
    // whose record mixes sweeps.
    std::int32_t sweep_blocks_ = 0;

protected:
    const unsigned char* record_bytes() const {
        return reinterpret_cast<const unsigned char*>(&record_);
    }
};

template <typename Data_t, typename Base, int RecordTypeId>
void UniDataDevice<Data_t, Base, RecordTypeId>::RoundDone() {
    sweep_blocks_ = 0;
    if (!this->data_ready_) this->data_ready_ = true;
    this->last_update_ = runtime_compat::local_time();
    record_.round_time = get_ttime(this->last_update_);

    // Qualified: a model's own SendSP must not change what is published here.
    Base::SendSP(RecordTypeId, record_bytes(), sizeof(Data_t), false);
    this->Reset();
    this->round_status_ = 1;
    this->report_pending_ = false;
    this->RunCheckThreshold();

    const auto names_end = this->ao_names_.end();
    for (auto it = this->ao_names_.begin(); it != names_end; ++it) {
        const std::string name = *it;
        const auto found = this->ao_values_.find(name);
        if (found == this->ao_values_.end()) continue;
        // Every found name is reported, whatever an earlier one raised.
        const bool raised = this->CheckAOReport(name, found->second);
        this->report_pending_ = raised || this->report_pending_;
        this->CheckThreshold(name, "", found->second, 1);
    }

    uni_data::out << "rvSize is " << this->pending_rules_.size() << std::endl;
    const bool batch_raised = this->DoBatchCheckThreshold(this->pending_rules_);
    this->report_pending_ = this->report_pending_ || batch_raised;
    this->SaveDeviceHistory(record_bytes(), sizeof(Data_t));
    this->pending_rules_.clear();
}

template <typename Data_t, typename Base, int RecordTypeId>
bool UniDataDevice<Data_t, Base, RecordTypeId>::LoadFromCache(const unsigned char* data,
                                                             int length) {
    if (length != static_cast<int>(sizeof(Data_t))) return false;
    std::memcpy(&record_, data, sizeof(Data_t));
    this->data_ready_ = true;
    this->RoundDone();
    return true;
}

#include "settings_reader.inl"
