// Sizes of the device on the controller's ABI (32-bit MIPS, little-endian).
// Built by bench/mips_sizeof.sh with the cross compiler and run under qemu-mipsel.
#include <cstdio>

#include "kpx7040_r4.h"

int main() {
    std::printf("sizeof(KPX7040_R4) %zu, of which the record %zu and SPModbus %zu "
                "(pointer %zu, std::string %zu, std::map %zu, std::vector %zu)\n",
                sizeof(KPX7040_R4), sizeof(kpx7040_r4_Data_t), sizeof(SPModbus), sizeof(void*),
                sizeof(std::string), sizeof(std::map<std::string, float>),
                sizeof(std::vector<std::string>));
    return 0;
}
