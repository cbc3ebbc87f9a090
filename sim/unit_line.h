// The units on one line, each busy on its own: a unit takes a request, makes its
// answer at once (a read of 0x0100 starts its sweep then) and is busy until that
// answer has gone out, after its delays and, when paced, its time on the wire.
// Meanwhile the other units take and answer their requests; what reaches the busy
// one waits its turn or is dropped. Answers share one wire: with pacing an answer
// that would start while another is on the wire starts when that one ends.
//
// No input or output here: the simulator's loop hands in frames with the time they
// came and writes the answers handed back, so the rules can be followed by clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "busy_policy.h"
#include "fault_plan.h"
#include "simulated_unit.h"

namespace unit_sim {

struct LineTiming {
    std::chrono::microseconds delay{0}; // before every answer
    std::chrono::microseconds late{0};  // more before a late one
    long pace_baud = 0;                 // 0: no wire time
    int pace_bits = 10;                 // bits a character on the wire
};

struct LineCounts {
    unsigned long requests = 0; // frames to a unit here, heard while not silent
    unsigned long timeouts = 0;
    unsigned long exceptions = 0;
    unsigned long bad_crc = 0;
    unsigned long late = 0;
    unsigned long dropped = 0;  // reached a busy unit under --busy drop
    unsigned long unheard = 0;  // came, waited or were being answered while silent
    unsigned long ignored = 0;  // for addresses nobody here serves
    unsigned long echoed = 0;   // requests handed back (--echo)
    unsigned long noisy = 0;    // answers with noise ahead (--noise)
    unsigned long split = 0;    // answers sent in pieces (--split)
};

class UnitLine {
public:
    using Clock = std::chrono::steady_clock;

    // `late_addresses` empty: every unit draws late answers.
    UnitLine(std::map<int, std::unique_ptr<SimulatedUnit>> units, FaultPlan faults,
             BusyPolicy busy, std::set<int> late_addresses, LineTiming timing);

    // A whole frame from the master, come at `now`; the line is first carried
    // forward to `now`, so a unit whose answer is out by then is free for it.
    void hear(const std::vector<std::uint8_t>& frame, Clock::time_point now);

    // Carries the line forward to `now`: the answers gone out by then (also while
    // hearing) are added to `out` in the order they went, each whole.
    void run_until(Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out);

    // The wire's speed and character size for the requests taken from now on
    // (baud 0: no wire time): the master may set its port anew at any time.
    void set_pace(long baud, int bits_per_character);

    // When something is due next; none while every unit is idle.
    std::optional<Clock::time_point> next_due() const;

    // A silent unit hears nothing and sends nothing more; what it held is lost.
    // Its neighbours go on as before.
    void set_silent(int address, bool silent);
    bool silent(int address) const;

    const LineCounts& counts() const { return counts_; }
    unsigned long sweeps() const;
    unsigned long rejected() const;

private:
    struct Held {
        std::vector<std::uint8_t> frame;
        Fault fault;
    };
    // A later piece of an answer in pieces, with the gap before it.
    struct Part {
        std::vector<std::uint8_t> bytes;
        std::chrono::microseconds gap{0};
        std::chrono::microseconds wire{0};
    };
    struct Station {
        std::unique_ptr<SimulatedUnit> unit;
        std::deque<Held> waiting;          // in the order heard
        bool silent = false;
        bool busy = false;
        bool on_wire = false;              // its answer is being sent
        std::vector<std::uint8_t> answer;
        Clock::time_point starts;          // when the answer would begin on the wire
        Clock::time_point ends;            // when its last byte is out (on the wire)
        std::chrono::microseconds wire{0}; // the answer's own wire time
        std::deque<Part> rest;             // an answer in pieces: those after `answer`
        bool continuing = false;           // `answer` is a later piece: the wire is its own
        std::chrono::microseconds reserved{0}; // the rest's gaps and wire, kept from the others
    };

    void advance(Clock::time_point now);
    void take(Station& station, const Held& request, Clock::time_point now);
    void take_waiting(Station& station, Clock::time_point now);
    static Clock::time_point due(const Station& station) {
        return station.on_wire ? station.ends : station.starts;
    }

    std::map<int, Station> stations_;
    FaultPlan faults_;
    BusyPolicy busy_;
    std::set<int> late_addresses_;
    LineTiming timing_;
    Clock::time_point wire_free_{};
    // Gone out, not yet handed to run_until: whose (0: an echo, the adapter's), and
    // whether it begins an answer (not a later piece).
    struct GoneOut {
        int address = 0;
        bool begins = false;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<GoneOut> gone_out_;
    LineCounts counts_;
};

} // namespace unit_sim
