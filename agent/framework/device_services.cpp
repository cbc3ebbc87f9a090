#include "agent/device_services.h"

// Constant-initialised: no guard on the per-call path.
DeviceServices DeviceServices::neutral_;
