#include "commands/run_command.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/plugin_library.h"
#include "base/agent_log.h"
#include "base/counted_text.h"
#include "base/signal_wait.h"
#include "base/stop_signal.h"
#include "config/site_config.h"
#include "line/line_poller.h"
#include "line/polled_unit.h"
#include "line/rtu_line.h"
#include "services/history_restore.h"
#include "services/site_services.h"
#include "store/history_db.h"
#include "store/plugin_output.h"
#include "store/publish_file.h"
#include "store/publish_repair.h"
#include "store/run_files.h"

namespace site {

namespace {

RunPaths run_paths(const RunOptions& options) {
    return {options.config, options.plugin, options.publish, options.history, options.plugin_output};
}

int refuse(const std::string& problem) {
    log_line("site-agent: %s", problem.c_str());
    return 1;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// What the main thread, which takes the signals, may do to a run in progress.
class RunControl {
public:
    // Start-up is over: from now on a stop lets the lines finish their exchanges.
    void started(StopSignal& stop, PublishFile* publish) {
        const std::lock_guard<std::mutex> lock(mutex_);
        phase_ = Phase::Running;
        stop_ = &stop;
        publish_ = publish;
    }
    // The run's stop signal and files are about to go.
    void finished() {
        const std::lock_guard<std::mutex> lock(mutex_);
        phase_ = Phase::Finished;
        stop_ = nullptr;
        publish_ = nullptr;
    }
    // False while the run is still starting.
    bool stop_lines() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stop_ != nullptr) stop_->request();
        return phase_ != Phase::Starting;
    }
    void reopen_publish() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ != Phase::Running) return;
        if (publish_ == nullptr) {
            log_line("site-agent: SIGHUP: no publish file to reopen");
            return;
        }
        std::string error;
        if (publish_->reopen(error)) {
            log_line("site-agent: SIGHUP: publish file %s reopened", publish_->path().c_str());
        } else {
            log_line("site-agent: SIGHUP: %s; records are not written out until it can be reopened",
                     error.c_str());
        }
    }
    bool has_started() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return phase_ != Phase::Starting;
    }

private:
    enum class Phase { Starting, Running, Finished };
    std::mutex mutex_;
    Phase phase_ = Phase::Starting;
    StopSignal* stop_ = nullptr;
    PublishFile* publish_ = nullptr;
};

// Whether a stop came before every unit had the `rounds` asked for (0: none
// asked); the units short of them are named in the log.
bool rounds_left(const std::vector<std::unique_ptr<PolledUnit>>& units, unsigned long rounds) {
    if (rounds == 0) return false;
    std::string short_of;
    for (const auto& unit : units) {
        if (unit->stats.rounds >= rounds) continue;
        short_of += std::string(short_of.empty() ? "" : ", ") + "unit " +
                    std::to_string(unit->config.data_id) + " " +
                    std::to_string(unit->stats.rounds) + " of " + std::to_string(rounds);
    }
    if (short_of.empty()) return false;
    log_line("site-agent: stopped before every unit had its rounds (%s): exit status 4",
             short_of.c_str());
    return true;
}

// Ends the run's part of RunControl before what it points to goes: at the end of
// polling, or on a return during start-up.
class RunningScope {
public:
    RunningScope(RunControl& control, StopSignal& stop, PublishFile* publish) : control_(control) {
        control_.started(stop, publish);
    }
    ~RunningScope() { end(); }
    void end() {
        if (running_) control_.finished();
        running_ = false;
    }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    RunControl& control_;
    bool running_ = true;
};

// Stops the lines as SIGTERM does once `deadline` has come, unless they end first.
class RunDeadline {
public:
    RunDeadline(StopSignal& stop, std::chrono::steady_clock::time_point deadline,
                unsigned long seconds)
        : stop_(stop), thread_([this, deadline, seconds] {
              if (stop_.wait_until(deadline)) return;
              log_line("site-agent: --duration %lu s reached: finishing the exchanges in progress",
                       seconds);
              stop_.request();
          }) {}
    // Called once the lines have ended: the waiting thread wakes and goes.
    ~RunDeadline() {
        stop_.request();
        thread_.join();
    }
    RunDeadline(const RunDeadline&) = delete;
    RunDeadline& operator=(const RunDeadline&) = delete;

private:
    StopSignal& stop_;
    std::thread thread_;
};

// Gives the unit's device its services, data id and settings.
void set_up_device(PolledUnit& unit, PublishFile* publish, HistoryDb* history) {
    unit.services = std::make_unique<SiteServices>(publish, history);
    unit.device->services_ = unit.services.get();
    unit.device->data_id_ = unit.config.data_id;
    unit.device->InitSetting(unit.config.settings);
}

// Replaces the unit's device with a new one, set up the same way.
bool renew_device(PolledUnit& unit, const PluginLibrary& plugin, PublishFile* publish,
                  HistoryDb* history, std::string& error) {
    std::unique_ptr<SPModbus> device = plugin.create_device(error);
    if (device == nullptr) return false;
    unit.device = std::move(device);
    set_up_device(unit, publish, history);
    return true;
}

// Restores the newest row of the unit's data id if it is a record of the unit's
// device; a row the device has taken but that is not its own kind makes the unit
// start afresh with a new device. False (with `error`) only if that cannot be made.
bool restore_from_history(PolledUnit& unit, HistoryDb& history, const PluginLibrary& plugin,
                          PublishFile* publish, std::string& error) {
    const unsigned data_id = static_cast<unsigned>(unit.config.data_id);
    std::string read_error;
    const auto row = history.newest(unit.config.data_id, read_error);
    if (!read_error.empty()) {
        log_line("unit %u: not restored: %s", data_id, read_error.c_str());
        return true;
    }
    if (!row) return true;
    const RowRestore restore = restore_row(*unit.device, *unit.services, *row, unit.config.data_id);
    switch (restore.verdict) {
    case RowRestore::Verdict::Foreign:
        log_line("unit %u: history row %lld not restored: %s", data_id, row->seq, restore.why.c_str());
        return true;
    case RowRestore::Verdict::Refused:
        log_line("unit %u: history row %lld of %s refused by the device; not restored", data_id,
                 row->seq, counted(row->record.size(), "byte").c_str());
        return true;
    case RowRestore::Verdict::Unlike:
        log_line("unit %u: history row %lld not restored: %s", data_id, row->seq, restore.why.c_str());
        return renew_device(unit, plugin, publish, &history, error);
    case RowRestore::Verdict::Taken: break;
    }
    unit.services->write_restored(*unit.device, restore.round);
    log_line("unit %u: restored from history row %lld (stored %s)", data_id, row->seq,
             row->time.c_str());
    return true;
}

// Everything from the checks to the end of polling, on a thread of its own while
// the main thread waits for signals.
int run(const RunOptions& options, std::chrono::steady_clock::time_point launched,
        RunControl& control) {
    std::string error;
    if (!check_run_files(run_paths(options), error)) return refuse(error);
    SiteConfig config;
    std::vector<std::string> problems;
    if (!load_site_config(options.config, config, problems)) {
        for (const std::string& problem : problems) refuse(problem);
        return 1;
    }

    // Declared in this order so that devices go before the plug-in's code, and the
    // outputs stay until the last device is gone.
    PluginLibrary plugin;
    HistoryDb history;
    PublishFile publish;
    std::vector<std::unique_ptr<PolledUnit>> units;
    std::vector<std::unique_ptr<RtuLine>> lines;
    std::vector<std::unique_ptr<LinePoller>> pollers;

    if (!options.plugin_output.empty() && !send_plugin_output_to(options.plugin_output, error)) {
        return refuse(error);
    }
    if (!plugin.load(options.plugin, error)) return refuse(error);
    for (const UnitConfig& unit_config : config.units) {
        std::unique_ptr<SPModbus> device = plugin.create_device(error);
        if (device == nullptr) return refuse(error);
        units.push_back(std::make_unique<PolledUnit>(unit_config, std::move(device)));
    }

    StopSignal stop;
    std::vector<std::vector<PolledUnit*>> units_of_line(config.lines.size());
    for (auto& unit : units) units_of_line[unit->config.line].push_back(unit.get());
    std::vector<std::size_t> line_of_poller;
    for (std::size_t i = 0; i < config.lines.size(); ++i) {
        if (units_of_line[i].empty()) continue; // a line without units is left closed
        const LineConfig& line_config = config.lines[i];
        // Unless the line says otherwise it runs at its devices' speed.
        const long baud = line_config.baud > 0 ? line_config.baud
                                               : units_of_line[i].front()->device->baud_rate_;
        if (baud <= 0) {
            return refuse("line " + quoted(line_config.name) + ": no baud given and the device has none");
        }
        auto line = std::make_unique<RtuLine>(line_config, baud, stop);
        if (!line->open(error)) return refuse("line " + quoted(line_config.name) + ": " + error);
        lines.push_back(std::move(line));
        line_of_poller.push_back(i);
    }

    const HistoryJournal journal =
        config.history_rollback_journal ? HistoryJournal::Rollback : HistoryJournal::Wal;
    if (!options.publish.empty() && !publish.open(options.publish, error)) return refuse(error);
    if (!options.history.empty() && !history.open_for_writing(options.history, error, journal)) {
        return refuse(error);
    }
    HistoryDb* history_out = options.history.empty() ? nullptr : &history;
    PublishFile* publish_out = options.publish.empty() ? nullptr : &publish;
    // Before any round (the restored ones too): what a power cut took from the
    // publish file comes back from the history.
    if (history_out != nullptr && publish_out != nullptr) {
        PublishRepair repaired;
        if (!repair_publish_file(publish, history, repaired, error)) return refuse(error);
        const std::string summary = repair_summary(publish, repaired);
        if (!summary.empty()) log_line("site-agent: %s", summary.c_str());
    }
    // From here on the outputs are written: a stop ends the run as a clean stop.
    RunningScope running(control, stop, publish_out);

    for (auto& unit : units) {
        set_up_device(*unit, publish_out, history_out);
        if (history_out != nullptr &&
            !restore_from_history(*unit, history, plugin, publish_out, error)) {
            return refuse(error);
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        pollers.push_back(std::make_unique<LinePoller>(*lines[i], units_of_line[line_of_poller[i]],
                                                       stop, options.rounds));
    }

    std::atomic<bool> line_failed{false};
    std::optional<RunDeadline> deadline;
    if (options.duration_s > 0) {
        deadline.emplace(stop, launched + std::chrono::seconds(options.duration_s), options.duration_s);
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pollers.size(); ++i) {
        LinePoller& poller = *pollers[i];
        const std::string name = lines[i]->name();
        threads.emplace_back([&poller, &line_failed, &stop, name] {
            try {
                poller.run();
            } catch (const std::exception& failure) {
                log_line("line %s: stopped by an error: %s", name.c_str(), failure.what());
                line_failed = true;
                stop.request();
            } catch (...) {
                log_line("line %s: stopped by an exception that is not a std::exception", name.c_str());
                line_failed = true;
                stop.request();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    deadline.reset();

    bool lost_records = false;
    for (const auto& unit : units) {
        const SiteServices& services = *unit->services;
        lost_records = lost_records || services.history_failed() > 0 || services.publish_failed() > 0;
        log_line("%s, history failed %lu, publish failed %lu",
                 unit->stats.summary(unit->config.data_id).c_str(), services.history_failed(),
                 services.publish_failed());
    }
    for (const auto& line : lines) {
        if (line->noise_bytes() == 0) continue;
        log_line("line %s: %s of noise dropped ahead of frames", line->name().c_str(),
                 counted(line->noise_bytes(), "byte").c_str());
    }
    for (auto& unit : units) unit->device->services_ = nullptr;
    // No signal reaches the outputs from here on: SIGHUP finds no publish file.
    running.end();
    lines.clear(); // closes the ports
    history.close();
    publish.close();
    if (line_failed) return 1;
    if (lost_records) return 3;
    return rounds_left(units, options.rounds) ? 4 : 0;
}

} // namespace

int run_site_agent(const RunOptions& options) {
    const auto launched = std::chrono::steady_clock::now();
    // Past a file size limit a write then fails (EFBIG) and is counted, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    keep_plugin_output_in_step();

    const MadeFiles made(run_paths(options));
    RunControl control;
    int status = 1;
    const auto work = [&] {
        try {
            status = run(options, launched, control);
        } catch (const std::exception& failure) {
            log_line("site-agent: stopped by an error: %s", failure.what());
        } catch (...) {
            log_line("site-agent: stopped by an exception that is not a std::exception");
        }
        // Bad input leaves nothing behind.
        if (!control.has_started()) made.remove_made();
    };
    const auto on_signal = [&](int number) {
        if (number == SIGHUP) {
            control.reopen_publish();
            return;
        }
        const char* name = number == SIGINT ? "SIGINT" : "SIGTERM";
        if (!control.stop_lines()) {
            // Nothing was written yet: what this run made goes, and so does the run.
            made.remove_made();
            log_line("site-agent: %s during start-up: stopped", name);
            _exit(1);
        }
        log_line("site-agent: %s: finishing the exchanges in progress", name);
    };
    work_while_taking_signals({SIGINT, SIGTERM, SIGHUP}, work, on_signal);
    return status;
}

} // namespace site
