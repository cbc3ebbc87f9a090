/*
 * Keeps at most one read in a single slot, which submit_read fills after a range check and take
 * empties.
 */
#include "line/line_transport.h"

#include "sp_modbus.h"

namespace site {

namespace {
constexpr int kMaxReadRegisters = 125;
constexpr int kRegisterSpace = 0x10000;
} // namespace

int LineTransport::submit_read(SPModbus& device, int start, int count) {
    // The end is exclusive: start 65535 with count 1 passes, with count 2 it is refused and an
    // older pending request stays.
    if (count < 1 || count > kMaxReadRegisters || start < 0 || start + count > kRegisterSpace) {
        return -1;
    }
    pending_ = Request{&device, start, count};
    return 0;
}

std::optional<LineTransport::Request> LineTransport::take() {
    std::optional<Request> request;
    request.swap(pending_);
    if (request && !(request->device->read_outstanding() &&
                     request->device->read_start() == request->start &&
                     request->device->read_count() == request->count)) {
        request.reset();
    }
    return request;
}

} // namespace site
