// One serial line driven by libmodbus as an RTU master. Exchanges are synchronous:
// one request, then its answer or a failure, before the next request goes out.
// The line opens the port itself, raw from the start (serial_port.h), and hands the
// descriptor to libmodbus; it can be closed after it is lost and opened again later.
// Answers are read off that descriptor as raw bytes and found there by their shape
// (frame_finder.h): noise ahead of a frame is dropped, a frame in pieces assembled,
// and the line's own request handed back by an echoing adapter taken off ("echo")
// or named.
//
// An answer is filed for a read only when no earlier request to that unit can
// still be answered (see unanswered_requests.h): the line keeps each unit's
// unanswered requests, takes the frames that answer them off the line whenever
// they come (during any read, of any unit), and before a read goes out while an
// earlier read of the same length may still be answered, it first sends short
// reads of another length until one of them is answered. It assumes nothing it has
// not seen: after every open, after a unit's list overflows and after an answer
// that matches no read, the unit's list is unknown, and no answer of it is filed
// until such a proving read has been answered. Before the port closes at a stop,
// the line listens for the answers still owed (await_owed_answers).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/stop_signal.h"
#include "config/site_config.h"
#include "line/exchange_failure.h"
#include "line/port_kind.h"
#include "line/unanswered_requests.h"

struct _modbus;

namespace site {

class RtuLine {
public:
    RtuLine(const LineConfig& config, long baud, StopSignal& stop);
    ~RtuLine();
    RtuLine(const RtuLine&) = delete;
    RtuLine& operator=(const RtuLine&) = delete;

    // On failure: false, one line in `error`, and the errno value in open_error_code().
    bool open(std::string& error);
    void close();
    bool is_open() const { return open_; }
    int open_error_code() const { return open_error_code_; }

    using Micros = std::chrono::microseconds;

    struct ReadResult {
        int code = 0;             // 0, or libmodbus's error code or one of kAnswer...
        Micros took{0};           // the read's own exchange, request to answer
        bool fair_sample = false; // answered while nothing else of the unit was unanswered
        int requests = 0;         // sent: the short reads that proved the way, and the read
    };

    // Reads `count` holding registers of slave `address` into `bytes` (2 * count,
    // high byte first, as on the wire), allowing `wait` for each request's answer.
    // `tried_since`: when the first try of this read went out; a late answer to
    // one of its earlier tries is this read's answer too, if nothing of the unit
    // was unanswered before that try.
    ReadResult read(int address, int start, int count, std::uint8_t* bytes, Micros wait,
                    std::chrono::steady_clock::time_point tried_since);
    // The same, for callers that need only the code and the time.
    int read_registers(int address, int start, int count, std::uint8_t* bytes, Micros wait,
                       Micros& took);

    // An answer heard after its read had given up: it was not filed.
    struct LateAnswer {
        int address = 0;
        int start = 0;
        int count = 0;
        Micros after{0}; // from its request to its answer's end
        bool fair_sample = false; // its request was sent alone: its time is the unit's own
    };
    // What was heard since the last call, oldest first.
    std::vector<LateAnswer> take_late_answers();
    // Takes frames off the line for `span`, or until nothing of any unit is
    // unanswered: the late answers of the last requests of a scan.
    void listen(Micros span);
    // Before the port closes at a stop: the answers still owed, taken off the line
    // so that the next process does not meet them, for at most the response
    // timeout (and a margin) for each unit that is owed answers. A stop does not
    // cut it short.
    void await_owed_answers();
    // The addresses of units whose list of unanswered requests overflowed for
    // the first time since the last call.
    std::vector<int> take_overflows();

    // After a failed exchange, before the next request goes out. A timeout waits
    // until the line is silent for 3.5 characters, so that an answer under way is
    // not met on the wire (or, not `adaptive`, waits one more response timeout and
    // flushes); a garbled answer waits out the end-of-frame silence; a lost port
    // is closed.
    void settle(FailureKind kind, bool adaptive);

    // Wire time of a read of `count` registers: request and answer with their
    // 3.5-character silences, in the line's character format.
    Micros exchange_wire_time(int count) const;
    // The least time from a read's request to the end of its answer that the wire
    // allows: both frames' characters, less a clock tolerance of 3 %.
    Micros least_answer_time(int count) const;

    // Whether answers sooner than the wire allows are refused, and why; decided
    // at each open, from the configuration and the kind of port.
    const AnswerTimeCheckChoice& answer_time_check() const { return time_check_; }
    // The last answer refused as too soon: when it ended, and the least the wire allows.
    struct TooSoon {
        Micros took{0};
        Micros least{0};
    };
    const TooSoon& last_too_soon() const { return too_soon_; }
    // Bytes dropped as noise ahead of frames found since the line was made.
    unsigned long noise_bytes() const { return noise_bytes_; }
    // The line has handed back a request of ours, byte for byte (with or without "echo").
    bool echo_heard() const { return echo_heard_; }

    const LineConfig& config() const { return config_; }
    const std::string& name() const { return config_.name; }
    const std::string& port() const { return config_.port; }
    long baud() const { return baud_; }

private:
    bool fail_open(int code, std::string message, std::string& error);
    // Wire time of count_in_halves / 2 characters in the line's format.
    Micros characters(long count_in_halves) const;
    // Reads and drops input until none has come for `quiet`.
    void drain_until_quiet(Micros quiet);
    // The read a short proving read serves: where an earlier try's late answer goes.
    struct EarlierTries {
        int start = 0;
        int count = 0;
        std::chrono::steady_clock::time_point since{};
        std::uint8_t* bytes = nullptr;
        bool answered = false;
        Micros took{0};
    };
    // One request and the wait for its answer; frames that answer other requests
    // are taken off the line meanwhile (an earlier try's, into `earlier`).
    // `bytes` null: only the answer's coming counts.
    int exchange(int address, int start, int count, std::uint8_t* bytes, Micros wait,
                 UnansweredRequests& unanswered, Micros& took, EarlierTries* earlier);
    // One frame, found by its shape among the bytes that come before `deadline`
    // (see frame_finder.h): its length, or -1 with errno (ETIMEDOUT: none came
    // whole; EMBBADCRC: the awaited unit's frame came garbled; EMBBADDATA: only
    // noise; kAnswerEcho: our request came back on a line without "echo").
    int receive_frame(std::chrono::steady_clock::time_point deadline, std::uint8_t* frame);
    void listen_until(std::chrono::steady_clock::time_point deadline, bool through_stop);
    // After a request has gone out: what the line may hand back first.
    void expect_echo(const std::uint8_t* request, int length, int address);
    // Whether the input starts with our request: 1 it does (taken off with "echo"),
    // 0 it cannot (or nothing came yet), -1 too few bytes yet to tell.
    int take_echo();
    // Drops unread input, in the kernel and here.
    void flush_input();
    void heard_from_other_unit(int address, int registers, std::chrono::steady_clock::time_point at);
    void note_late(int address, const UnansweredRequests::Request& request,
                   std::chrono::steady_clock::time_point at);

    LineConfig config_;
    long baud_;
    StopSignal& stop_;
    _modbus* context_ = nullptr;
    bool open_ = false;
    int open_error_code_ = 0;
    std::chrono::steady_clock::time_point last_exchange_end_{};
    std::map<int, UnansweredRequests> unanswered_; // by address
    std::vector<LateAnswer> late_answers_;
    AnswerTimeCheckChoice time_check_;
    TooSoon too_soon_;
    std::vector<std::uint8_t> input_;  // read off the port, not yet taken as frames
    std::vector<std::uint8_t> echo_;   // the request just sent, until it is ruled in or out
    int awaited_ = 0;                  // the address just asked (0: listening to all)
    unsigned long noise_bytes_ = 0;
    bool echo_heard_ = false;
};

} // namespace site
