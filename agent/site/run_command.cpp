/*
 * Takes the agent from its configuration to its exit code. Devices are created first, then the
 * lines and the outputs are opened, and the devices get their services and settings before any
 * poller runs. Each line in use has its own thread, while the main thread waits for a signal or
 * for the pollers to end. The threads share the stop signal, a count of running pollers and a
 * failure flag. They are joined before the statistics are logged and the ports and outputs closed.
 */
#include "run_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent_log.h"
#include "history_db.h"
#include "line_poller.h"
#include "agent/plugin_library.h"
#include "polled_unit.h"
#include "publish_file.h"
#include "rtu_line.h"
#include "site_config.h"
#include "site_services.h"
#include "stop_signal.h"

namespace site {

namespace {

// Returns the exit code, so that a caller can log the problem and leave in one statement.
int refuse(const std::string& problem) {
    log_line("site-agent: %s", problem.c_str());
    return 1;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Opens the history and the publish file. If the second fails, a history file
// made by the first is removed again: bad input leaves nothing behind.
bool open_outputs(const RunOptions& options, HistoryJournal journal, HistoryDb& history,
                  PublishFile& publish, std::string& error) {
    // An output without a path is skipped; with neither path given this succeeds and opens
    // nothing.
    if (!options.history.empty() && !history.open_for_writing(options.history, error, journal)) {
        history.close();
        // A history that existed before this run is kept.
        if (history.created()) unlink(options.history.c_str());
        return false;
    }
    if (!options.publish.empty() && !publish.open(options.publish, error)) {
        history.close();
        if (!options.history.empty() && history.created()) unlink(options.history.c_str());
        return false;
    }
    return true;
}

// Nothing here stops the start: a read error or a refused row is logged, and the unit goes on
// without its earlier state.
void restore_from_history(PolledUnit& unit, HistoryDb& history) {
    const unsigned data_id = static_cast<unsigned>(unit.config.data_id);
    std::string error;
    const auto row = history.newest(unit.config.data_id, error);
    if (!error.empty()) {
        log_line("unit %u: not restored: %s", data_id, error.c_str());
        return;
    }
    // No stored row is not an error, so it is passed over without a message.
    if (!row) return;
    const bool restored =
        unit.device->LoadFromCache(row->record.data(), static_cast<int>(row->record.size()));
    if (restored) {
        log_line("unit %u: restored from history row %lld (stored %s)", data_id, row->seq,
                 row->time.c_str());
    } else {
        log_line("unit %u: history row %lld of %zu bytes refused by the device; not restored",
                 data_id, row->seq, row->record.size());
    }
}

} // namespace

int run_site_agent(const RunOptions& options) {
    // Only the main thread takes SIGINT/SIGTERM: blocked before any line thread
    // starts, the mask is inherited, and a signal during start-up waits here.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    SiteConfig config;
    std::vector<std::string> problems;
    if (!load_site_config(options.config, config, problems)) {
        // Logs every problem found, not just the first; the code returned by refuse() is not
        // needed here.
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

    std::string error;
    if (!plugin.load(options.plugin, error)) return refuse(error);
    for (const UnitConfig& unit_config : config.units) {
        std::unique_ptr<SPModbus> device = plugin.create_device(error);
        if (device == nullptr) return refuse(error);
        units.push_back(std::make_unique<PolledUnit>(unit_config, std::move(device)));
    }

    StopSignal stop;
    std::vector<std::vector<PolledUnit*>> units_of_line(config.lines.size());
    // `config.line` is an index into `config.lines` and must be below its size. The pointers are
    // borrowed: `units` keeps ownership.
    for (auto& unit : units) units_of_line[unit->config.line].push_back(unit.get());
    for (std::size_t i = 0; i < config.lines.size(); ++i) {
        if (units_of_line[i].empty()) continue; // a line without units is left closed
        const LineConfig& line_config = config.lines[i];
        // Unless the line says otherwise it runs at its devices' speed.
        const long baud = line_config.baud > 0 ? line_config.baud
                                               : units_of_line[i].front()->device->baud_rate_;
        // Without a configured baud the first unit of the line decides for all units on it.
        if (baud <= 0) {
            return refuse("line " + quoted(line_config.name) + ": no baud given and the device has none");
        }
        auto line = std::make_unique<RtuLine>(line_config, baud, stop);
        if (!line->open(error)) return refuse("line " + quoted(line_config.name) + ": " + error);
        lines.push_back(std::move(line));
        pollers.push_back(std::make_unique<LinePoller>(*lines.back(), units_of_line[i], stop,
                                                       options.rounds));
    }

    const HistoryJournal journal =
        config.history_rollback_journal ? HistoryJournal::Rollback : HistoryJournal::Wal;
    // Opened only after all ports, so a port that cannot be used leaves no new output files
    // behind.
    if (!open_outputs(options, journal, history, publish, error)) return refuse(error);
    // A null pointer stands for an output that was not asked for.
    HistoryDb* history_out = options.history.empty() ? nullptr : &history;
    PublishFile* publish_out = options.publish.empty() ? nullptr : &publish;

    for (auto& unit : units) {
        unit->services = std::make_unique<SiteServices>(publish_out, history_out);
        SPModbus& device = *unit->device;
        // Services and data id are set before InitSetting() and the restore, so both calls find
        // them in place.
        device.services_ = unit->services.get();
        device.data_id_ = unit->config.data_id;
        device.InitSetting(unit->config.settings);
        if (history_out != nullptr) restore_from_history(*unit, history);
    }

    // Holds the full number before the first thread starts; counting up thread by thread could
    // show zero while lines are still to be started.
    std::atomic<std::size_t> running{pollers.size()};
    std::atomic<bool> line_failed{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pollers.size(); ++i) {
        LinePoller& poller = *pollers[i];
        const std::string name = lines[i]->name();
        // The captured references stay valid because the threads are joined before this function
        // returns; the name is copied.
        threads.emplace_back([&poller, &running, &line_failed, &stop, name] {
            try {
                poller.run();
            } catch (const std::exception& failure) {
                log_line("line %s: stopped by an error: %s", name.c_str(), failure.what());
                line_failed = true;
                stop.request();
            }
            // Reached after a normal end and after a caught exception, so the main loop cannot
            // wait for a poller that is gone.
            --running;
        });
    }
    const timespec tick{0, 50 * 1000 * 1000};
    while (running > 0) {
        // Without a signal this returns after 50 ms, so the loop also notices when the pollers end
        // by themselves.
        const int signal_number = sigtimedwait(&stop_signals, nullptr, &tick);
        if (signal_number == SIGINT || signal_number == SIGTERM) {
            log_line("site-agent: %s: finishing the exchanges in progress",
                     signal_number == SIGINT ? "SIGINT" : "SIGTERM");
            stop.request();
            break;
        }
    }
    // After this no poller thread is left, so the statistics can be read and the ports closed
    // without a lock.
    for (std::thread& thread : threads) thread.join();

    for (const auto& unit : units) {
        log_line("%s", unit->stats.summary(unit->config.data_id).c_str());
    }
    // The devices outlive the closing of the outputs below, so they lose their way to the services
    // first.
    for (auto& unit : units) unit->device->services_ = nullptr;
    lines.clear(); // closes the ports
    history.close();
    publish.close();
    // A stop by signal counts as success; only a line ended by an exception gives 1 here.
    return line_failed ? 1 : 0;
}

} // namespace site
