#include "agent/device_services.h"

DeviceServices& DeviceServices::neutral() {
    static DeviceServices services;
    return services;
}
