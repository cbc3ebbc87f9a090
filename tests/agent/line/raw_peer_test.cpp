// The line against a far end that writes what real adapters hand back, with real
// gaps: its own request echoed (with and without "echo"), noise ahead of the
// answer, the answer in pieces further apart than the frame silence.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <modbus.h>

#include "base/stop_signal.h"
#include "line/exchange_failure.h"
#include "line/rtu_frame.h"
#include "line/rtu_line.h"
#include "raw_line.h"

namespace site {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Wide enough that a busy machine's delays of a pseudo-terminal's bytes (tens of
// milliseconds) keep each piece on its side of the wait and of the byte timeout.
constexpr int kByteTimeoutMs = 60;
constexpr int kWaitMs = 400;

Bytes with_crc(Bytes frame) {
    const std::uint16_t crc = rtu_crc(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

const Bytes kRegisters = {0x12, 0x34, 0x56, 0x78};
const Bytes kAnswer = with_crc({0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78});
const Bytes kOther = with_crc({0x02, 0x03, 0x02, 0xAB, 0xCD}); // unit 2's
const Bytes kGarbled = [] {
    Bytes garbled = kAnswer;
    ++garbled.back();
    return garbled;
}();

// A plain answer of zeros to a read request of the unit's.
Bytes answer_of(const Bytes& request) {
    const int count = request[4] << 8 | request[5];
    Bytes frame = {request[0], 0x03, static_cast<std::uint8_t>(2 * count)};
    frame.resize(frame.size() + static_cast<std::size_t>(2 * count), 0);
    return with_crc(frame);
}

// What the far end writes after the request has come: each part after its gap.
struct Part {
    int gap_ms;
    Bytes bytes; // empty: the request as it came
};

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)};
}

TEST(RawPeerTest, EchoNoiseAndPiecesOfARealLine) {
    const struct {
        const char* name;
        bool echo_key;
        std::vector<Part> parts;
        int code;
        bool echo_heard;
        unsigned long noise;
    } cases[] = {
        {"echo taken with the key", true, {{0, {}}, {3, kAnswer}}, 0, true, 0},
        {"echo and answer at once", true, {{0, {}}, {0, kAnswer}}, 0, true, 0},
        {"no echo with the key: the answer still counts", true, {{3, kAnswer}}, 0, false, 0},
        {"echo without the key is named", false, {{0, {}}, {3, kAnswer}}, kAnswerEcho, true, 0},
        {"an echo broken on its way back is noise", true, {{0, Bytes{0x01, 0x03, 0x01}}, {3, kAnswer}},
         0, false, 3},
        {"noise, a gap, then the answer", false, {{2, Bytes{0x00, 0xFF}}, {10, kAnswer}}, 0, false, 2},
        {"a broken frame's tail ahead", false, {{2, Bytes{0x56, 0x78, 0xAB}}, {0, kAnswer}}, 0, false, 3},
        {"three pieces 15 ms apart", false,
         {{2, slice(kAnswer, 0, 1)}, {15, slice(kAnswer, 1, 5)}, {15, slice(kAnswer, 5, 9)}}, 0, false,
         0},
        {"a piece later than the byte timeout, within the wait", false,
         {{2, slice(kAnswer, 0, 4)}, {3 * kByteTimeoutMs, slice(kAnswer, 4, 9)}}, 0, false, 0},
        {"a piece later than the byte timeout, past the wait", false,
         {{kWaitMs - 5, slice(kAnswer, 0, 4)}, {3 * kByteTimeoutMs, slice(kAnswer, 4, 9)}}, ETIMEDOUT,
         false, 0},
        {"pieces within the byte timeout, past the wait", false,
         {{kWaitMs - kByteTimeoutMs / 3, slice(kAnswer, 0, 4)}, {2 * kByteTimeoutMs / 3, slice(kAnswer, 4, 9)}},
         0, false, 0},
        {"another unit's frame first is no answer of this one", false, {{2, kOther}, {3, kAnswer}}, 0,
         false, 0},
        {"a garbled answer", false, {{2, kGarbled}},
         EMBBADCRC, false, 0},
    };
    for (const auto& c : cases) {
        sim_test::RawPeer peer;
        ASSERT_TRUE(peer.is_open());
        LineConfig config;
        config.name = "raw";
        config.port = peer.path();
        config.baud = 9600;
        config.response_timeout_ms = kWaitMs;
        config.byte_timeout_ms = kByteTimeoutMs;
        config.pause_ms = 0;
        config.echo = c.echo_key;
        StopSignal stop;
        RtuLine line(config, config.baud, stop);
        std::string error;
        ASSERT_TRUE(line.open(error)) << error;

        std::thread far_end([&peer, &c] {
            // A line just opened proves the way first: its two short reads are
            // answered plainly, so that the case's parts meet the read itself.
            for (int proofs = 0; proofs < 2; ++proofs) {
                const Bytes proof = peer.take(8, milliseconds(1000));
                if (proof.size() == 8) peer.write_now(answer_of(proof));
            }
            const Bytes request = peer.take(8, milliseconds(1000));
            for (const Part& part : c.parts) {
                std::this_thread::sleep_for(milliseconds(part.gap_ms));
                peer.write_now(part.bytes.empty() ? request : part.bytes);
            }
        });
        std::uint8_t registers[4] = {};
        const auto result = line.read(1, 0x0100, 2, registers, milliseconds(kWaitMs),
                                      std::chrono::steady_clock::now());
        far_end.join();
        EXPECT_EQ(result.code, c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(Bytes(registers, registers + 4), kRegisters) << c.name;
        }
        EXPECT_EQ(line.echo_heard(), c.echo_heard) << c.name;
        EXPECT_EQ(line.noise_bytes(), c.noise) << c.name;
    }
}

} // namespace
} // namespace site
