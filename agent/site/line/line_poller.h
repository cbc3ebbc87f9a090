// Polls the units of one serial line, one exchange at a time, on the line's own
// thread. Each unit is polled when its interval is due: a poll is the device's
// RefreshStatus() and then every read it asks for, carried out on the line and
// answered (deliver_answer) or failed (deliver_failure), until it asks for no more.
// A lost or garbled answer, a frame that cannot be the read's (and a busy unit's
// exception 0x06) is asked for again, up to the line's `retries`, before the device
// hears of the failure: it sees one answer or one failure per read, and an answer
// only when it is that read's (the line's rule, rtu_line.h). A poll in which the unit gave no valid answer
// at all doubles its interval up to its cap; the next answer restores it. The
// other units of the line keep their own intervals. When polling ends (a stop, the
// duration, the rounds), the answers the units still owe are taken off the line
// before the port closes, so that the next process does not meet them.
#pragma once

#include <string>
#include <vector>

#include "base/stop_signal.h"
#include "line/line_transport.h"
#include "line/polled_unit.h"
#include "line/rtu_line.h"

namespace site {

class LinePoller {
public:
    // `rounds` > 0: a unit is polled until it has completed that many rounds.
    LinePoller(RtuLine& line, std::vector<PolledUnit*> units, StopSignal& stop,
               unsigned long rounds);

    // Until a stop is requested or every unit has its rounds.
    void run();

private:
    PolledUnit* next_due_unit();
    void poll(PolledUnit& unit);
    enum class Outcome { Answered, Failed, NoAnswer, Stopped };
    // One read for `unit`, with its retries; Failed: the unit answered with an exception.
    Outcome exchange(PolledUnit& unit, const LineTransport::Request& request);
    bool reopen_port(PolledUnit& unit, const LineTransport::Request& request);
    // Logs the answers that the line heard after their reads had given up.
    void report_late_answers();
    // The failure's words for the log: the first answer refused as too soon on
    // the line is explained in full, with what lets such a unit through.
    std::string failure_words(const ExchangeFailure& failure);
    // Logs, once per unit, that its list of unanswered requests overflowed.
    void report_overflows();

    RtuLine& line_;
    std::vector<PolledUnit*> units_;
    StopSignal& stop_;
    unsigned long rounds_;
    LineTransport transport_;
    bool too_soon_explained_ = false;
};

} // namespace site
