// The line's receive and filing path against a unit the input plays, over a
// pseudo-terminal: the line opens its slave side as it would a serial port, and a
// unit on the master side hears each request the line sends and reacts to it as
// the input says (its answer, an exception, a drop, silence, noise, its answer in
// pieces or cut short, the request echoed, another unit's late answer).
// A unit answers the requests it heard in the order it heard them, and may drop
// some; a process before this one may have left it requests it still answers
// (reads of the length of the first read this one makes of it, and one of 1-5
// registers that may have the length the line proves with first, the last or
// followed by a read: a proof and a read owed are what the line's two proofs
// after an open are for; two proofs owed before a read are what the opening
// comment of line/unanswered_requests.h says no list can see).
// Every answer's registers name its request, so that:
// - whatever the line files for a read is byte for byte the unit's answer to that
//   read (to the read itself or to one of its earlier tries);
// - it came whole, and when its request went out the unit owed no earlier request
//   of its length (one the unit may have dropped later, as the line cannot know);
// - a late answer the line names is for a read it sent, and an answer of that
//   unit and length came.
// The unit runs on its own thread: the line drops unread input before each
// request, so whatever answers a request must be written after the line sent it.
//
// Input: flags (1: "echo", 2: settle with the adaptive wait, 4: await the owed
// answers at the end), the stale requests each unit still owes (1: two bits per
// unit, their number; bit 6: a read after the short one), then the line's steps in the first half of
// the rest and the unit's reactions, one byte per request heard, in the second.
//   step: kind (low 3 bits: 0-4 and 7 a read, 5 listen, 6 reopen); a read takes
//   address (kind's bits 3-4, modulo 3, plus 1), start (1), count (1: below 128
//   1 + modulo 4, else 1 + modulo 125) and its wait (bits 5-6: 2-5 ms); bit 7 asks
//   the previous read again, as a retry.
//   reaction: low 3 bits: 0-1 answer the oldest 1-4 (bits 3-4), 2 silence, 3 an
//   exception to the oldest, 4 drop the oldest (1-2, bit 3) and answer the next,
//   5 noise (1-8 bytes, bits 3-5) then the oldest's answer, 6 the oldest's answer
//   in pieces, 7 the oldest's answer cut short or its CRC broken; bit 6 the
//   request echoed first; bit 7 another unit's oldest answered first.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/stop_signal.h"
#include "config/site_config.h"
#include "fuzz_support.h"
#include "line/exchange_failure.h"
#include "line/rtu_frame.h"
#include "line/rtu_line.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kBaud = 115200;
constexpr int kUnits = 3;          // addresses 1-3
constexpr std::size_t kMaxSteps = 32;
constexpr int kStaleTag = 0xF000;  // the registers of answers owed to a process before

void append_crc(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = site::rtu_crc(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

// The answer to the request with this tag: its first register is the tag, the
// others follow from it, so that no two requests have the same answer.
std::vector<std::uint8_t> answer_frame(int address, int count, int tag) {
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(address), 0x03,
                                       static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        const auto value = static_cast<std::uint16_t>(i == 0 ? tag : tag * 31 + i);
        frame.push_back(static_cast<std::uint8_t>(value >> 8));
        frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    append_crc(frame);
    return frame;
}

struct Request {
    int address = 0;
    int start = 0;
    int count = 0;
    bool answered = false; // its answer went on the line whole
    bool owed_alike = false; // when it was heard, the unit owed an earlier request of its length
    Clock::time_point heard{};
};

struct Owed {
    int order = 0; // stale ones below zero, then the serial of the request heard
    std::vector<std::uint8_t> answer;
};

// The units at the master side.
class Units {
public:
    Units(const std::uint8_t* reactions, std::size_t size) : reactions_(reactions, size) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        FUZZ_CHECK(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0);
        port_ = ptsname(master_);
        termios tio{};
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
    }
    ~Units() {
        stop();
        ::close(master_);
    }
    void start() { thread_ = std::thread([this] { serve(); }); }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::string& port() const { return port_; }

    // Until the units have heard every request the line wrote: a late answer may be
    // named for a request whose bytes they have not read yet, and a close drops
    // what they have not read.
    void catch_up() {
        const auto until = Clock::now() + std::chrono::milliseconds(200);
        for (;;) {
            int waiting = 0;
            if (!reading_ && ioctl(master_, FIONREAD, &waiting) == 0 && waiting == 0 && !reading_) return;
            if (Clock::now() > until) return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    void owe_stale(int address, int count, int n) {
        const std::lock_guard<std::mutex> lock(mutex_);
        owed_[address].push_back({-1000 + n, answer_frame(address, count, kStaleTag + n)});
    }

    // What the units heard, for the report of a broken rule (the mutex held).
    void dump(const char* what, int address, int start, int count) const {
        std::fprintf(stderr, "%s: unit %d, %d at %d; heard:\n", what, address, count, start);
        for (std::size_t s = 0; s < heard_.size(); ++s) {
            const Request& r = heard_[s];
            std::fprintf(stderr, "  #%zu unit %d, %d at %d%s\n", s, r.address, r.count, r.start,
                         r.answered ? ", answered" : "");
        }
    }

    // The oracle, for a read filed with `bytes`: which request's answer they are.
    void check_filed(int address, int start, int count, const std::uint8_t* bytes,
                     Clock::time_point first_try) {
        const std::lock_guard<std::mutex> lock(mutex_);
        int serial = -1;
        for (std::size_t s = 0; s < heard_.size(); ++s) {
            const Request& r = heard_[s];
            if (r.address != address || r.count != count) continue;
            const std::vector<std::uint8_t> frame = answer_frame(address, count, static_cast<int>(s) + 1);
            if (std::memcmp(frame.data() + 3, bytes, static_cast<std::size_t>(2 * count)) == 0) {
                serial = static_cast<int>(s);
                break;
            }
        }
        if (serial < 0) dump("filed", address, start, count);
        if (serial < 0) fuzz::violated("the bytes filed for a read are no answer of that unit to a read of its length");
        const Request& r = heard_[static_cast<std::size_t>(serial)];
        // Heard after the read's first try went out: one of its tries. (A request
        // sent before, and heard late, passes too.)
        if (r.start != start || r.heard < first_try) {
            dump("filed", address, start, count);
            std::fprintf(stderr, "the answer to #%d\n", serial);
            fuzz::violated("the bytes filed for a read are the answer to another request");
        }
        if (!r.answered) fuzz::violated("a read was filed from an answer that did not come whole");
        // Whether the unit answered that earlier request or dropped it later, the
        // line could not have known when it took this answer for the read's.
        if (r.owed_alike) {
            dump("filed", address, start, count);
            fuzz::violated("a read was filed while an earlier request of its unit and length could still be answered");
        }
    }

    // A late answer the line names is for a read it sent that unit, and an answer of
    // that unit and length went on the line. Which of two requests of one length it
    // answered the line can only guess while the unit's list is unknown.
    void check_late(const site::RtuLine::LateAnswer& late) {
        const std::lock_guard<std::mutex> lock(mutex_);
        bool sent = false;
        for (const Request& r : heard_) {
            sent = sent || (r.address == late.address && r.start == late.start && r.count == late.count);
        }
        if (!sent) {
            dump("late", late.address, late.start, late.count);
            fuzz::violated("a late answer was named for a read the line never sent");
        }
        if (answered_lengths_.count({late.address, late.count}) == 0) {
            fuzz::violated("a late answer was named where no answer of its unit and length came");
        }
    }

private:
    void write_out(const std::vector<std::uint8_t>& bytes) {
        if (!bytes.empty() && ::write(master_, bytes.data(), bytes.size()) < 0) {
            // A full or hung-up pseudo-terminal drops it, as a line would.
        }
    }

    // Takes the oldest owed answer of `address` off its list: none when nothing is owed.
    // `whole`: its answer goes on the line as it is.
    bool take_oldest(int address, Owed& taken, bool whole = true) {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto& owed = owed_[address];
        if (owed.empty()) return false;
        taken = std::move(owed.front());
        owed.pop_front();
        if (whole && taken.order >= 0) heard_[static_cast<std::size_t>(taken.order)].answered = true;
        if (whole) answered_lengths_.insert({address, (static_cast<int>(taken.answer.size()) - 5) / 2});
        return true;
    }
    void drop_oldest(int address) {
        const std::lock_guard<std::mutex> lock(mutex_);
        auto& owed = owed_[address];
        if (!owed.empty()) owed.pop_front();
    }
    void answer_oldest(int address) {
        Owed taken;
        if (take_oldest(address, taken)) write_out(taken.answer);
    }

    void react(int address, const std::vector<std::uint8_t>& request) {
        const std::uint8_t r = reactions_.u8(); // past the input's end: a prompt answer
        if ((r & 0x40) != 0) write_out(request);
        if ((r & 0x80) != 0) answer_oldest(1 + (address + (r >> 3) % 2) % kUnits);
        switch (r & 7) {
        case 0:
        case 1:
            for (int i = 0; i <= (r >> 3) % 4; ++i) answer_oldest(address);
            break;
        case 2:
            break;
        case 3: {
            Owed taken;
            if (!take_oldest(address, taken, false)) break;
            std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(address), 0x83,
                                               static_cast<std::uint8_t>(1 + (r >> 3) % 11)};
            append_crc(frame);
            write_out(frame);
            break;
        }
        case 4:
            for (int i = 0; i <= (r >> 3) % 2; ++i) drop_oldest(address);
            answer_oldest(address);
            break;
        case 5: {
            static const std::uint8_t kNoise[] = {0x00, 0xFF, 0xFE, 0xF9};
            std::vector<std::uint8_t> noise;
            for (int i = 0; i <= (r >> 3) % 8; ++i) noise.push_back(kNoise[(i + r) % 4]);
            write_out(noise);
            answer_oldest(address);
            break;
        }
        case 6: {
            Owed taken;
            if (!take_oldest(address, taken)) break;
            const std::size_t piece = 1 + (r >> 3) % 4;
            for (std::size_t at = 0; at < taken.answer.size(); at += piece) {
                const std::size_t n = std::min(piece, taken.answer.size() - at);
                write_out({taken.answer.begin() + static_cast<std::ptrdiff_t>(at),
                           taken.answer.begin() + static_cast<std::ptrdiff_t>(at + n)});
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            break;
        }
        case 7: {
            Owed taken;
            if (!take_oldest(address, taken, false)) break;
            if ((r & 0x08) != 0) {
                taken.answer.back() ^= 0x5A;
            } else {
                taken.answer.resize(taken.answer.size() - 1 - (r >> 4) % 3);
            }
            write_out(taken.answer);
            break;
        }
        }
    }
    void serve() {
        std::vector<std::uint8_t> pending;
        while (!done_) {
            pollfd watch{master_, POLLIN, 0};
            reading_ = false;
            const int ready = poll(&watch, 1, 1);
            if (ready <= 0) continue;
            reading_ = true;
            if ((watch.revents & POLLIN) == 0) {
                // The slave side is closed for a reopen: nothing to hear.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            std::uint8_t buffer[64];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0) pending.insert(pending.end(), buffer, buffer + n);
            while (pending.size() >= 8) { // address, 0x03, start, count, CRC
                const std::vector<std::uint8_t> request(pending.begin(), pending.begin() + 8);
                pending.erase(pending.begin(), pending.begin() + 8);
                const int address = request[0];
                const int start = (request[2] << 8) | request[3];
                const int count = (request[4] << 8) | request[5];
                FUZZ_CHECK(request[1] == 0x03 && count >= 1 && count <= 125);
                FUZZ_CHECK(site::rtu_crc(request.data(), 6) == (request[6] | (request[7] << 8)));
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    const int serial = static_cast<int>(heard_.size());
                    auto& owed = owed_[address];
                    bool alike = false;
                    for (const Owed& o : owed) alike = alike || o.answer.size() == static_cast<std::size_t>(5 + 2 * count);
                    heard_.push_back({address, start, count, false, alike, Clock::now()});
                    owed.push_back({serial, answer_frame(address, count, serial + 1)});
                }
                react(address, request);
            }
        }
    }

    fuzz::Input reactions_;
    int master_ = -1;
    std::string port_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<bool> reading_{false}; // from the poll that saw input to its requests heard
    std::mutex mutex_;
    std::vector<Request> heard_;             // by serial, in the order heard
    std::map<int, std::deque<Owed>> owed_;   // by address, oldest first
    std::set<std::pair<int, int>> answered_lengths_; // address, count: answers sent whole
};

site::LineConfig line_config(const std::string& port, bool echo) {
    site::LineConfig config;
    config.name = "fuzz";
    config.port = port;
    config.baud = kBaud;
    config.response_timeout_ms = 5;
    config.byte_timeout_ms = 3;
    config.pause_ms = 0;
    config.echo = echo;
    return config;
}

// The length of the first read of each unit in the steps: a process before this
// one read the same block when it stopped, so what it left owing is reads of that
// length (of others, ones this process has not read yet, the line cannot know).
std::map<int, int> first_lengths(fuzz::Input steps) {
    std::map<int, int> lengths;
    int address = 0;
    int count = 0;
    for (std::size_t step = 0; step < kMaxSteps && !steps.empty(); ++step) {
        const std::uint8_t kind = steps.u8();
        if ((kind & 7) == 5 || (kind & 7) == 6) continue;
        steps.u8();
        const std::uint8_t c = steps.u8();
        if ((kind & 0x80) == 0 || address == 0) { // as the steps below choose the read
            address = 1 + ((kind >> 3) & 3) % kUnits;
            count = c < 128 ? 1 + c % 4 : 1 + c % 125;
        }
        lengths.insert({address, count});
    }
    return lengths;
}

struct LastRead {
    bool any = false;
    int address = 0;
    int start = 0;
    int count = 0;
    Clock::time_point since{};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input header(data, size < 4 ? size : 4);
    const std::uint8_t flags = header.u8();
    const std::uint8_t stale = header.u8();
    const std::size_t rest = size < 2 ? 0 : size - 2;
    const std::uint8_t* body = data + (size < 2 ? size : 2);
    fuzz::Input steps(body, rest / 2);
    Units units(body + rest / 2, rest - rest / 2);
    const auto lengths = first_lengths(steps);
    for (int address = 1; address <= kUnits; ++address) {
        const int n = (stale >> (2 * (address - 1))) % 4;
        // Reads of the block this process reads first, and a short one that may have
        // a proof's length, last or before the last read.
        const auto first = lengths.find(address);
        const bool read_after = (stale & 0x40) != 0 && n >= 2 && first != lengths.end();
        const int short_at = read_after ? n - 2 : n - 1;
        for (int i = 0; i < n; ++i) {
            if (i == short_at) {
                units.owe_stale(address, 1 + (stale + i * 7 + address) % 5, i);
            } else if (first != lengths.end()) {
                units.owe_stale(address, first->second, i);
            }
        }
    }
    units.start();

    site::StopSignal stop;
    site::RtuLine line(line_config(units.port(), (flags & 1) != 0), kBaud, stop);
    std::string error;
    FUZZ_CHECK(line.open(error));
    const bool adaptive = (flags & 2) != 0;
    LastRead last;
    // Checked once the units have heard what the line wrote before it named them.
    std::vector<site::RtuLine::LateAnswer> lates;
    const auto check_late = [&] {
        for (const auto& late : line.take_late_answers()) lates.push_back(late);
        units.catch_up();
        for (const auto& late : lates) units.check_late(late);
        lates.clear();
    };

    for (std::size_t step = 0; step < kMaxSteps && !steps.empty(); ++step) {
        const std::uint8_t kind = steps.u8();
        if ((kind & 7) == 5) {
            line.listen(std::chrono::milliseconds(2));
            check_late();
            continue;
        }
        if ((kind & 7) == 6) {
            check_late(); // and the units have heard what the close would drop
            line.close();
            if (!line.open(error)) break;
            continue;
        }
        const int address = 1 + ((kind >> 3) & 3) % kUnits;
        const int start = steps.u8();
        const std::uint8_t c = steps.u8();
        const int count = c < 128 ? 1 + c % 4 : 1 + c % 125;
        const auto wait = std::chrono::milliseconds(2 + ((kind >> 5) & 3));
        if ((kind & 0x80) == 0 || !last.any) last = {true, address, start, count, Clock::now()};
        std::uint8_t bytes[250];
        std::memset(bytes, 0xA5, sizeof bytes);
        const site::RtuLine::ReadResult result =
            line.read(last.address, last.start, last.count, bytes, wait, last.since);
        if (result.code == 0) {
            units.check_filed(last.address, last.start, last.count, bytes, last.since);
        } else {
            line.settle(site::classify_failure(result.code).kind, adaptive);
            if (!line.is_open() && !line.open(error)) break;
        }
        check_late();
    }
    if ((flags & 4) != 0) line.await_owed_answers();
    check_late();
    line.close();
    units.stop();
    return 0;
}
