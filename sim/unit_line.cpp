#include "unit_line.h"

#include <algorithm>

#include "wire_time.h"

namespace unit_sim {

UnitLine::UnitLine(std::map<int, std::unique_ptr<SimulatedUnit>> units, FaultPlan faults,
                   BusyPolicy busy, std::set<int> late_addresses, LineTiming timing)
    : faults_(std::move(faults)), busy_(busy), late_addresses_(std::move(late_addresses)),
      timing_(timing) {
    for (auto& entry : units) stations_[entry.first].unit = std::move(entry.second);
}

void UnitLine::hear(const std::vector<std::uint8_t>& frame, Clock::time_point now) {
    advance(now);
    // An echoing adapter hands back all the master sends, whoever it is for.
    if (faults_.echo()) {
        gone_out_.push_back({0, false, frame});
        ++counts_.echoed;
    }
    const auto found = frame.empty() ? stations_.end() : stations_.find(frame[0]);
    if (found == stations_.end()) {
        ++counts_.ignored; // another unit's frame, or the broadcast address
        return;
    }
    if (found->second.silent) {
        ++counts_.unheard;
        return;
    }
    ++counts_.requests;
    // Drawn in the order heard, so a run repeats for a seed whatever waits or drops.
    Held request{frame, faults_.next()};
    if (request.fault == Fault::Late && !late_addresses_.empty() &&
        late_addresses_.count(found->first) == 0) {
        request.fault = Fault::None;
    }
    Station& station = found->second;
    if (!station.busy) {
        take(station, request, now);
    } else if (busy_ == BusyPolicy::Drop) {
        ++counts_.dropped;
    } else {
        station.waiting.push_back(std::move(request));
    }
}

void UnitLine::take(Station& station, const Held& request, Clock::time_point now) {
    std::vector<std::uint8_t> reply;
    if (!station.unit->answer(request.frame, request.fault, reply)) {
        if (request.fault == Fault::Timeout) ++counts_.timeouts;
        return; // nothing to send: the unit is free at once
    }
    auto wait = timing_.delay;
    switch (request.fault) {
    case Fault::Exception:
        ++counts_.exceptions;
        break;
    case Fault::BadCrc:
        ++counts_.bad_crc;
        break;
    case Fault::Late:
        ++counts_.late;
        wait += timing_.late;
        break;
    default:
        break;
    }
    if (faults_.add_noise(reply)) ++counts_.noisy;
    station.wire = std::chrono::microseconds(0);
    if (timing_.pace_baud > 0) {
        // The request's part comes before the answer can start; the answer's own
        // part is spent on the wire, which it may have to wait for.
        const auto exchange = exchange_wire_time(request.frame.size(), reply.size(),
                                                 timing_.pace_baud, timing_.pace_bits);
        const auto heard =
            frame_wire_time(request.frame.size(), timing_.pace_baud, timing_.pace_bits);
        wait += heard;
        station.wire = exchange - heard;
    }
    const std::size_t size = reply.size();
    const auto whole_wire = station.wire;
    std::vector<AnswerPiece> pieces = faults_.pieces(std::move(reply));
    if (pieces.size() > 1) ++counts_.split;
    // Each piece takes its share of the answer's wire time.
    const auto share = [&](const AnswerPiece& piece) {
        return whole_wire * static_cast<long>(piece.bytes.size()) / static_cast<long>(size);
    };
    station.rest.clear();
    station.reserved = std::chrono::microseconds(0);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto wire = share(pieces[i]); // before its bytes move
        station.rest.push_back({std::move(pieces[i].bytes), pieces[i].gap, wire});
        station.reserved += station.rest.back().gap + station.rest.back().wire;
    }
    station.wire = share(pieces.front());
    station.answer = std::move(pieces.front().bytes);
    station.continuing = false;
    station.busy = true;
    station.on_wire = false;
    station.starts = now + wait;
}

void UnitLine::take_waiting(Station& station, Clock::time_point now) {
    while (!station.busy && !station.waiting.empty()) {
        const Held request = std::move(station.waiting.front());
        station.waiting.pop_front();
        take(station, request, now);
    }
}

void UnitLine::run_until(Clock::time_point now, std::vector<std::vector<std::uint8_t>>& out) {
    advance(now);
    for (auto& answer : gone_out_) out.push_back(std::move(answer.bytes));
    gone_out_.clear();
}

void UnitLine::advance(Clock::time_point now) {
    for (;;) {
        // The earliest event; at the same time an answer ending goes before one starting.
        Station* next = nullptr;
        int address = 0;
        for (auto& entry : stations_) {
            Station& station = entry.second;
            if (!station.busy) continue;
            if (next == nullptr || due(station) < due(*next) ||
                (due(station) == due(*next) && station.on_wire && !next->on_wire)) {
                next = &station;
                address = entry.first;
            }
        }
        if (next == nullptr || due(*next) > now) return;
        Station& station = *next;
        if (!station.on_wire) {
            if (station.continuing) {
                station.ends = station.starts + station.wire; // the wire was kept for it
            } else {
                station.ends = std::max(station.starts, wire_free_) + station.wire;
                wire_free_ = station.ends + station.reserved;
            }
            station.on_wire = true;
            continue;
        }
        gone_out_.push_back({address, !station.continuing, std::move(station.answer)});
        station.answer.clear();
        if (!station.rest.empty()) {
            Part next = std::move(station.rest.front());
            station.rest.pop_front();
            station.answer = std::move(next.bytes);
            station.starts = station.ends + next.gap;
            station.wire = next.wire;
            station.continuing = true;
            station.on_wire = false;
            continue;
        }
        station.continuing = false;
        station.busy = false;
        station.on_wire = false;
        // Taken when the answer has gone out, not when the loop came round to it.
        take_waiting(station, station.ends);
    }
}

void UnitLine::set_pace(long baud, int bits_per_character) {
    timing_.pace_baud = baud;
    timing_.pace_bits = bits_per_character;
}

std::optional<UnitLine::Clock::time_point> UnitLine::next_due() const {
    std::optional<Clock::time_point> next;
    for (const auto& entry : stations_) {
        if (entry.second.busy && (!next || due(entry.second) < *next)) next = due(entry.second);
    }
    return next;
}

void UnitLine::set_silent(int address, bool silent) {
    const auto found = stations_.find(address);
    if (found == stations_.end()) return;
    Station& station = found->second;
    station.silent = silent;
    if (!silent) return;
    // An answer of its own that went out while hearing is not on the line yet.
    const auto own = std::remove_if(gone_out_.begin(), gone_out_.end(),
                                    [address](const GoneOut& answer) { return answer.address == address; });
    const auto begun = static_cast<unsigned long>(
        std::count_if(own, gone_out_.end(), [](const GoneOut& answer) { return answer.begins; }));
    gone_out_.erase(own, gone_out_.end());
    // An answer in pieces counts once: its first piece, if still here, was counted.
    const bool counted = station.continuing && begun > 0;
    counts_.unheard += begun + station.waiting.size() + (station.busy && !counted ? 1 : 0);
    station.waiting.clear();
    station.answer.clear();
    station.rest.clear();
    station.continuing = false;
    station.busy = false;
    station.on_wire = false;
}

bool UnitLine::silent(int address) const {
    const auto found = stations_.find(address);
    return found != stations_.end() && found->second.silent;
}

unsigned long UnitLine::sweeps() const {
    unsigned long total = 0;
    for (const auto& entry : stations_) total += entry.second.unit->sweep();
    return total;
}

unsigned long UnitLine::rejected() const {
    unsigned long total = 0;
    for (const auto& entry : stations_) total += entry.second.unit->rejected();
    return total;
}

} // namespace unit_sim
