// kpx-bench-history: history rows per second, the agent's store (WAL, a sync at
// every commit) against SQLite's rollback journal (for file systems without WAL),
// in one run, on the same file system. Each row is one 851-byte record committed
// on its own, as the agent stores a round. Half as many rows go first,
// untimed: a running agent's files have reached their size.
//
//   kpx-bench-history DIR [ROWS]    (DIR on the disk to measure; default 500 rows)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "store/history_db.h"

namespace {

double rows_per_second(const std::string& path, site::HistoryJournal journal, int rows) {
    unlink(path.c_str());
    site::HistoryDb history;
    std::string error;
    if (!history.open_for_writing(path, error, journal)) {
        std::fprintf(stderr, "kpx-bench-history: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<unsigned char> record(851);
    const int warm_up = rows / 2;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < warm_up + rows; ++i) {
        if (i == warm_up) started = std::chrono::steady_clock::now();
        record[4] = static_cast<unsigned char>(i);
        if (!history.append(1001, 5314, "2025-03-14T09:26:53+01:00", record.data(),
                            static_cast<unsigned>(record.size()), error)) {
            std::fprintf(stderr, "kpx-bench-history: %s\n", error.c_str());
            std::exit(1);
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    history.close();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
    return rows / took.count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: kpx-bench-history DIR [ROWS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int rows = argc == 3 ? std::atoi(argv[2]) : 500;
    if (rows < 1) return 2;
    const double rollback = rows_per_second(dir + "/rollback.db", site::HistoryJournal::Rollback, rows);
    const double wal = rows_per_second(dir + "/wal.db", site::HistoryJournal::Wal, rows);
    std::fprintf(stderr, "history rows per second, %d rows of 851 bytes, each its own commit:\n", rows);
    std::fprintf(stderr, "  rollback journal, synchronous=EXTRA:          %.0f\n", rollback);
    std::fprintf(stderr, "  WAL, synchronous=FULL (the agent's):          %.0f\n", wal);
    std::fprintf(stderr, "  ratio %.2f (target at least 4: %s)\n", wal / rollback,
                 wal / rollback >= 4 ? "met" : "MISSED");
    return 0;
}
