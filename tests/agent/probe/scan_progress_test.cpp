// The probe's progress: bounded lines when standard error is redirected, one line
// in place on a terminal, and a line at the end with what was tried and found.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "probe/scan_progress.h"

namespace site {
namespace {

using std::chrono::milliseconds;
using Clock = ScanProgress::Clock;

// What the progress wrote, and after which try.
struct Event {
    bool status;   // the line in place; else a line of its own
    std::string text;
    unsigned long tries;
};

struct RecordingSink : ScanProgress::Sink {
    void line(const std::string& text) override { events.push_back({false, text, *tries}); }
    void status(const std::string& text) override { events.push_back({true, text, *tries}); }
    std::vector<Event> events;
    const unsigned long* tries = nullptr;
};

// A scan of `total` tries, one every `step`; the addresses in `answers` answer at
// the tries given (1-based).
struct FakeScan {
    struct Answer {
        unsigned long at_try;
        int address;
    };

    FakeScan(unsigned long total, milliseconds step, std::vector<Answer> answers, bool terminal)
        : total_(total), step_(step), answers_(std::move(answers)),
          progress_(sink_, terminal, start_) {
        sink_.tries = &result_.tries;
        result_.total = total;
    }

    // Runs the tries up to `last`; `note_at`: a note after that try.
    void run(unsigned long last, unsigned long note_at = 0) {
        const SerialSetting setting;
        while (result_.tries < last) {
            ++result_.tries;
            for (const Answer& answer : answers_) {
                if (answer.at_try == result_.tries) {
                    result_.answers.push_back({setting, answer.address, milliseconds(1), ""});
                }
            }
            progress_.tried(result_, setting, start_ + step_ * result_.tries);
            if (result_.tries == note_at) progress_.note("probe: SIGINT: stopping");
        }
    }
    void finish() { progress_.finish(result_); }

    std::vector<Event> lines() const {
        std::vector<Event> out;
        for (const Event& event : sink_.events) {
            if (!event.status) out.push_back(event);
        }
        return out;
    }
    const std::vector<Event>& events() const { return sink_.events; }

    unsigned long total_;
    milliseconds step_;
    std::vector<Answer> answers_;
    Clock::time_point start_ = Clock::now();
    RecordingSink sink_;
    ScanResult result_;
    ScanProgress progress_;
};

std::vector<unsigned long> tries_of(const std::vector<Event>& events) {
    std::vector<unsigned long> out;
    for (const Event& event : events) out.push_back(event.tries);
    return out;
}

TEST(ScanProgressTest, RedirectedALineForEachUnitFoundAndAtMostOneMoreEveryTenSeconds) {
    // 60 s of tries, 100 ms each; address 7 answers twice (at two settings).
    FakeScan scan(600, milliseconds(100), {{5, 7}, {255, 9}, {405, 7}}, false);
    scan.run(600);
    scan.finish();
    EXPECT_TRUE(std::none_of(scan.events().begin(), scan.events().end(),
                             [](const Event& event) { return event.status; }))
        << "no line in place on a file";
    // Found at 5 and 255; then 10 s after the line before; the end once.
    EXPECT_EQ(tries_of(scan.lines()),
              (std::vector<unsigned long>{5, 105, 205, 255, 355, 455, 555, 600}));
    const std::vector<Event> lines = scan.lines();
    EXPECT_EQ(lines.front().text, "probe: 5 of 600 tried; found: address 7 at 9600 8N1");
    EXPECT_EQ(lines.back().text,
              "probe: 600 of 600 tried; found: address 7 at 9600 8N1, address 9 at 9600 8N1, "
              "address 7 at 9600 8N1");
}

TEST(ScanProgressTest, TheEndSaysWhatWasTriedAndWhatWasFoundOnce) {
    const std::string tried = "9600 Bd, 8N1, addresses 1-12";
    FakeScan found_last(12, milliseconds(100), {{12, 3}}, false);
    found_last.progress_.describe(tried);
    found_last.run(12);
    found_last.finish();
    found_last.finish(); // a second end says nothing
    ASSERT_EQ(found_last.lines().size(), 2u);
    EXPECT_EQ(found_last.lines()[0].text, "probe: 12 of 12 tried; found: address 3 at 9600 8N1");
    EXPECT_EQ(found_last.lines()[1].text,
              "probe: 12 of 12 tried (9600 Bd, 8N1, addresses 1-12); found: address 3 at 9600 8N1");

    FakeScan silent(12, milliseconds(100), {}, false);
    silent.progress_.describe(tried);
    silent.run(12);
    silent.finish();
    ASSERT_EQ(silent.lines().size(), 1u);
    EXPECT_EQ(silent.lines()[0].text,
              "probe: 12 of 12 tried (9600 Bd, 8N1, addresses 1-12); found: none");

    FakeScan stopped(12, milliseconds(100), {}, false);
    stopped.progress_.describe(tried);
    stopped.run(4);
    stopped.result_.stopped = true;
    stopped.finish();
    ASSERT_EQ(stopped.lines().size(), 1u);
    EXPECT_EQ(stopped.lines()[0].text,
              "probe: 4 of 12 tried (9600 Bd, 8N1, addresses 1-12), stopped; found: none");

    // A scan that ends before its first try has no state to tell.
    FakeScan none(12, milliseconds(100), {}, false);
    none.finish();
    EXPECT_TRUE(none.events().empty());
}

TEST(ScanProgressTest, AScanEndedAtTheFirstUnitSaysSoInTheLineOfTheUnitAndAtTheEnd) {
    FakeScan scan(494, milliseconds(100), {{2, 1}}, false);
    scan.progress_.describe("9600 Bd, 8N1 8E1, addresses 1-247");
    scan.result_.first_found = true; // as the scan marks it with the answer
    scan.run(2);
    scan.finish();
    ASSERT_EQ(scan.lines().size(), 2u);
    EXPECT_EQ(scan.lines()[0].text,
              "probe: 2 of 494 tried; found: address 1 at 9600 8N1 (--first: the scan ends here)");
    EXPECT_EQ(scan.lines()[1].text,
              "probe: 2 of 494 tried (9600 Bd, 8N1 8E1, addresses 1-247); found: address 1 at "
              "9600 8N1 (--first: the scan ends here)");
}

TEST(ScanProgressTest, OnATerminalOneLineInPlaceAndALineOfItsOwnPerUnitFound) {
    // 30 s of tries, 20 ms each: the line in place is redrawn at most every 100 ms.
    FakeScan scan(1500, milliseconds(20), {{40, 2}, {41, 3}, {900, 2}}, true);
    scan.run(1000, 500);
    scan.finish();
    const std::vector<Event>& events = scan.events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.front().status);
    EXPECT_EQ(events.front().text, "probe: 1 of 1500 tried (9600 8N1); 0 answered");
    // Lines of their own: the two units, the note, the end; never a periodic one.
    const std::vector<Event> lines = scan.lines();
    EXPECT_EQ(tries_of(lines), (std::vector<unsigned long>{40, 41, 500, 1000}));
    EXPECT_EQ(lines[2].text, "probe: SIGINT: stopping");
    EXPECT_EQ(lines[3].text,
              "probe: 1000 of 1500 tried; found: address 2 at 9600 8N1, address 3 at 9600 8N1, "
              "address 2 at 9600 8N1");
    // Each line of its own clears the line in place first and draws it again
    // after, but the end leaves it cleared.
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].status) continue;
        ASSERT_GT(i, 0u);
        EXPECT_TRUE(events[i - 1].status && events[i - 1].text.empty()) << events[i].text;
        if (events[i].tries != 1000) {
            ASSERT_LT(i + 1, events.size());
            EXPECT_TRUE(events[i + 1].status && !events[i + 1].text.empty()) << events[i].text;
        }
    }
    EXPECT_FALSE(events.back().status);
    // Redrawn at most every 100 ms (5 tries), except to show a unit found; the same
    // state is drawn again after a line of its own.
    unsigned long last_redraw = 0;
    std::string shown;
    for (const Event& event : events) {
        if (!event.status || event.text.empty() || event.text == shown) continue;
        if (last_redraw != 0 && event.tries != 40 && event.tries != 41) {
            EXPECT_GE(event.tries - last_redraw, 5u) << event.text;
        }
        last_redraw = event.tries;
        shown = event.text;
    }
    // The line in place is kept up to date: the count found at 41 shows at once.
    const auto at_41 = std::find_if(events.begin(), events.end(), [](const Event& event) {
        return event.status && event.tries == 41 && !event.text.empty();
    });
    ASSERT_NE(at_41, events.end());
    EXPECT_EQ(at_41->text, "probe: 41 of 1500 tried (9600 8N1); 2 answered");
}

} // namespace
} // namespace site
