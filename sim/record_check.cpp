// unit-sim-check: checks the records that site-agent published from simulated
// units: each record's twelve blocks are one sweep of its unit, block k in place k,
// byte for byte, and each of a unit's records holds a newer sweep than the one
// before. A run with a mixed record fails.
//
//   unit-sim-check --seed S [--data-id-base B] PUBLISH_FILE
//
// The unit at address A has data id B + A (B 1000 by default); restored records
// repeat an older round and are left out of the order.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "record_sweep.h"

namespace {

constexpr std::size_t kRecordBytes = 851;
constexpr std::size_t kBlocksOffset = 4;

int usage() {
    std::fputs("usage: unit-sim-check --seed S [--data-id-base B] PUBLISH_FILE\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long seed = 0;
    bool have_seed = false;
    long base = 1000;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--seed" || arg == "--data-id-base") && i + 1 < argc) {
            char* end = nullptr;
            const long long value = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || value < 0) return usage();
            if (arg == "--seed") {
                seed = static_cast<unsigned long>(value);
                have_seed = true;
            } else {
                base = static_cast<long>(value);
            }
        } else if (file.empty() && arg.rfind("--", 0) != 0) {
            file = arg;
        } else {
            return usage();
        }
    }
    if (!have_seed || file.empty()) return usage();
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "unit-sim-check: publish file %s cannot be read: %s\n", file.c_str(),
                     std::strerror(errno));
        return 1;
    }

    std::map<std::uint32_t, unit_sim::SweepOrder> orders;
    unsigned long records = 0, mixed = 0, out_of_order = 0, unreadable = 0;
    std::string line;
    std::vector<std::uint8_t> bytes;
    for (unsigned long number = 1; std::getline(in, line); ++number) {
        Json::Value value;
        std::istringstream stream(line);
        std::string errors;
        if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &value, &errors) ||
            !value.isObject() || !unit_sim::bytes_from_hex(value["hex"].asString(), bytes) ||
            bytes.size() != kRecordBytes) {
            ++unreadable;
            std::fprintf(stderr, "unit-sim-check: line %lu is no record\n", number);
            continue;
        }
        ++records;
        const std::uint32_t data_id = value["data_id"].asUInt();
        const int address = static_cast<int>(static_cast<long>(data_id) - base);
        const auto sweep = unit_sim::sweep_of_blocks(static_cast<std::uint32_t>(seed), address,
                                                     bytes.data() + kBlocksOffset);
        if (!sweep) {
            ++mixed;
            std::fprintf(stderr, "unit-sim-check: line %lu (data id %u): not one sweep in place\n",
                         number, static_cast<unsigned>(data_id));
        } else if (!value.get("restored", false).asBool() && !orders[data_id].next(*sweep)) {
            ++out_of_order;
            std::fprintf(stderr, "unit-sim-check: line %lu (data id %u): sweep %u is not newer "
                         "than the unit's record before\n",
                         number, static_cast<unsigned>(data_id), static_cast<unsigned>(*sweep));
        }
    }
    std::printf("%lu %s of %zu %s: %lu mixed, %lu out of order, %lu unreadable\n", records,
                records == 1 ? "record" : "records", orders.size(),
                orders.size() == 1 ? "unit" : "units", mixed, out_of_order, unreadable);
    return records > 0 && mixed == 0 && out_of_order == 0 && unreadable == 0 ? 0 : 1;
}
