// One configured unit while the agent runs: its device (from the plug-in), the
// services it calls, and its polling state. Owned by the run; polled only by the
// thread of its line.
#pragma once

#include <chrono>
#include <memory>

#include "config/site_config.h"
#include "line/answer_timer.h"
#include "line/poll_backoff.h"
#include "line/unit_stats.h"
#include "services/site_services.h"
#include "sp_modbus.h"

namespace site {

struct PolledUnit {
    PolledUnit(const UnitConfig& unit_config, std::unique_ptr<SPModbus> unit_device)
        : config(unit_config), device(std::move(unit_device)),
          backoff(unit_config.interval_ms, unit_config.backoff_max_ms) {}

    const UnitConfig& config;
    std::unique_ptr<SPModbus> device;
    std::unique_ptr<SiteServices> services;
    PollBackoff backoff;
    AnswerTimer timer{AnswerTimer::Micros{0}, false}; // set by the unit's line
    UnitStats stats;
    std::chrono::steady_clock::time_point next_due{};
};

} // namespace site
