// Carries a device's register reads. submit_read() takes the request and returns
// at once; the agent later answers it through SPModbus::deliver_answer() or
// SPModbus::deliver_failure(). A device has at most one read outstanding: a new
// request replaces an unanswered one.
#pragma once

class SPModbus;

class ModbusTransport {
public:
    virtual ~ModbusTransport() = default;
    // 0 if the request was taken, -1 if it cannot be carried (no line, bad request).
    virtual int submit_read(SPModbus& device, int start, int count) = 0;
};
