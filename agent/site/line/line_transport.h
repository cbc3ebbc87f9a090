// The ModbusTransport of one serial line. The line works synchronously: a device's
// read request is only recorded here, and the line's poller then carries it out
// and answers it before it looks for the next request.
#pragma once

#include <optional>

#include "agent/modbus_transport.h"

namespace site {

class LineTransport : public ModbusTransport {
public:
    struct Request {
        SPModbus* device = nullptr;
        int start = 0;
        int count = 0;
    };

    // Takes a read of 1..125 registers (a Modbus limit); replaces an older request.
    int submit_read(SPModbus& device, int start, int count) override;

    // The recorded request, provided its device still waits for exactly it.
    std::optional<Request> take();
    void clear() { pending_.reset(); }

private:
    std::optional<Request> pending_;
};

} // namespace site
