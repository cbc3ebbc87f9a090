// Time per answer and per round of the loaded plug-in, with an idle agent, next to
// the bare work a round must do. The rounds' own "rvSize is" lines go to standard
// output (send it to /dev/null); the report goes to standard error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "bare_round.h"
#include "idle_agent.h"
#include "loaded_plugin.h"

namespace {

const LoadedPlugin* g_plugin = nullptr;

// Devices ready to poll, each with one round behind it.
class DeviceSet {
public:
    explicit DeviceSet(std::size_t count) {
        const Json::Value settings = bench_settings();
        for (std::size_t i = 0; i < count; ++i) {
            devices_.push_back(make_idle_device(*g_plugin, services_, line_,
                                                static_cast<std::uint32_t>(i + 1), settings));
            run_round(*devices_.back());
        }
    }
    SPModbus& operator[](std::size_t i) { return *devices_[i]; }
    std::size_t size() const { return devices_.size(); }

private:
    IdleServices services_;
    IdleLine line_;
    std::vector<std::unique_ptr<SPModbus>> devices_;
};

void count_allocations(benchmark::State& state, const AllocStats& before) {
    const AllocStats used = alloc_stats() - before;
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(used.allocations),
                                                  benchmark::Counter::kAvgIterations);
}

// One answer that files its block and issues the next read (blocks 1 to 11).
void BM_FileAnswer(benchmark::State& state) {
    DeviceSet set(1);
    SPModbus& device = set[0];
    device.RefreshStatus();
    const AllocStats before = alloc_stats();
    for (auto _ : state) {
        benchmark::DoNotOptimize(file_answer(device));
        if (device.block_index_ == kKpxBlockCount) device.block_index_ = 1;
    }
    count_allocations(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileAnswer);

// Poll, twelve answers and the round completion, over `devices` devices in turn
// (many devices show the cost once the records no longer sit in the cache).
void BM_Round(benchmark::State& state) {
    DeviceSet set(static_cast<std::size_t>(state.range(0)));
    std::size_t next = 0;
    const AllocStats before = alloc_stats();
    for (auto _ : state) {
        run_round(set[next]);
        if (++next == set.size()) next = 0;
    }
    count_allocations(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Round)->ArgName("devices")->Arg(1)->Arg(10000);

// The same round with the agent's side of each answer: SPModbus::deliver_answer
// copies the registers into payload_ and clears the rest of it.
void BM_RoundDeliverAnswer(benchmark::State& state) {
    DeviceSet set(1);
    SPModbus& device = set[0];
    std::uint8_t answer[kKpxBlockBytes];
    for (int i = 0; i < kKpxBlockBytes; ++i) answer[i] = static_cast<std::uint8_t>(i);
    const AllocStats before = alloc_stats();
    for (auto _ : state) {
        device.RefreshStatus();
        for (int block = 1; block <= kKpxBlockCount; ++block) {
            benchmark::DoNotOptimize(device.deliver_answer(answer, sizeof answer));
        }
    }
    count_allocations(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundDeliverAnswer);

// Twelve 70-byte copies, one local-time read and the "rvSize is 0" line.
void BM_BareRound(benchmark::State& state) {
    BareRound round;
    run_bare_round(round);
    const AllocStats before = alloc_stats();
    for (auto _ : state) run_bare_round(round);
    count_allocations(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRound);

// The bare round plus the agent calls every round makes, made directly.
void BM_BareAgentRound(benchmark::State& state) {
    IdleServices services;
    IdleLine line;
    BareAgentDevice device;
    attach_idle_agent(device, services, line, 1);
    run_bare_agent_round(device);
    const AllocStats before = alloc_stats();
    for (auto _ : state) run_bare_agent_round(device);
    count_allocations(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAgentRound);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        LoadedPlugin plugin(bench_plugin_path());
        g_plugin = &plugin;
        benchmark::ConsoleReporter display(isatty(STDERR_FILENO)
                                               ? benchmark::ConsoleReporter::OO_ColorTabular
                                               : benchmark::ConsoleReporter::OO_Tabular);
        display.SetOutputStream(&std::cerr);
        display.SetErrorStream(&std::cerr);
        benchmark::RunSpecifiedBenchmarks(&display);
        std::cout.flush();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kpx-bench: %s\n", e.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
