// Instructions per round under callgrind: ROUNDS rounds of the loaded plug-in with
// an idle agent, then ROUNDS bare rounds, then ROUNDS bare rounds with the agent's
// calls, each loop dumped as its own profile part ("plugin-rounds", "bare-rounds",
// "agent-floor-rounds"). Run with --instr-atstart=no; outside valgrind the client
// requests do nothing. Rounds write to standard output.
// Usage: kpx-bench-instr [ROUNDS]
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "bare_round.h"
#include "idle_agent.h"
#include "loaded_plugin.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: kpx-bench-instr [ROUNDS]\n");
        return 2;
    }
    try {
        LoadedPlugin plugin(bench_plugin_path());
        IdleServices services;
        IdleLine line;
        const std::unique_ptr<SPModbus> device =
            make_idle_device(plugin, services, line, 1, bench_settings());
        BareRound bare;
        BareAgentDevice agent_floor;
        attach_idle_agent(agent_floor, services, line, 2);

        // Warm up: lazy symbol binding, the stdio buffer and the time zone are
        // first-call costs, not costs of a round.
        for (int i = 0; i < 3; ++i) {
            run_round(*device);
            run_bare_round(bare);
            run_bare_agent_round(agent_floor);
        }

        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < rounds; ++i) run_round(*device);
        CALLGRIND_DUMP_STATS_AT("plugin-rounds");
        for (int i = 0; i < rounds; ++i) run_bare_round(bare);
        CALLGRIND_DUMP_STATS_AT("bare-rounds");
        for (int i = 0; i < rounds; ++i) run_bare_agent_round(agent_floor);
        CALLGRIND_DUMP_STATS_AT("agent-floor-rounds");
        CALLGRIND_STOP_INSTRUMENTATION;
        std::fprintf(stderr, "kpx-bench-instr: %d rounds of each kind\n", rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kpx-bench-instr: %s\n", e.what());
        return 1;
    }
    return 0;
}
