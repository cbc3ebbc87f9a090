// What a unit does with a request that reaches it while it is still busy.
#pragma once

namespace unit_sim {

enum class BusyPolicy {
    Queue, // held, and taken in the order heard once the unit is free
    Drop,  // never answered, as some units do
};

} // namespace unit_sim
