// The simulator's one thread: reads the master's bytes off the pseudo-terminal,
// frames them, hands requests the units can hear to the line and writes the
// answers when they are due, each whole. Waits in one place for input, the next
// due answer or a signal.
#pragma once

#include "frame_reader.h"
#include "port_settings.h"
#include "pty_link.h"
#include "unit_line.h"

#include <vector>

namespace unit_sim {

// Without a wire time a frame still ends at a short silence.
inline constexpr std::chrono::microseconds kUnpacedSilence{2000};

class LineLoop {
public:
    // SIGUSR1 toggles the units at `silenced` (`every_unit`: all there are).
    // `pace_by_port`: the units' wire time and the frames' silence follow the
    // settings the master has set on the port.
    LineLoop(PtyLink& port, UnitLine& units, FrameReader& reader, UnitSettings settings,
             std::vector<int> silenced, bool every_unit, bool pace_by_port);

    // Runs until a stop signal (true) or a failure of the line (false, said on stderr).
    bool run();

    // Frames the units did not hear: the port was at other serial settings.
    unsigned long other_settings() const { return other_settings_; }

private:
    enum class Wait { Ready, Idle, Failed }; // Idle: the time is up, or a signal came

    bool read_input();
    void hear_frames();
    void follow_toggles();
    Wait wait(short events, const timespec* timeout);
    bool write_whole(const std::vector<std::uint8_t>& bytes);

    PtyLink& port_;
    UnitLine& units_;
    FrameReader& reader_;
    UnitSettings settings_;
    bool check_settings_;
    bool pace_by_port_;
    std::vector<int> silenced_;
    bool every_unit_;
    bool silent_ = false;
    unsigned long toggles_seen_ = 0;
    unsigned long other_settings_ = 0;
};

} // namespace unit_sim
