#include "bare_round.h"

#include <cstring>
#include <iostream>

void run_bare_round(BareRound& round) {
    for (int block = 0; block < kKpxBlockCount; ++block) {
        std::memcpy(round.record.blocks[block], round.payload, kKpxBlockBytes);
        // Each copy is a separate answer: keep the compiler from merging them.
        asm volatile("" : : "r"(&round.record) : "memory");
    }
    round.last_update = boost::posix_time::second_clock::local_time();
    std::cout << "rvSize is " << std::size_t{0} << std::endl;
}
