// vc-dm-log: a device-mapper "log-writes" target for the power-cut run's
// replay (scripts/power-cut.sh), through the kernel's ioctls: the guest has no
// dmsetup. Marks in the log say where a round was known to be committed.
//   vc-dm-log create NAME DEVICE LOG_DEVICE   the target over DEVICE, logged to LOG_DEVICE
//   vc-dm-log mark NAME TEXT                  a mark entry in the log
//   vc-dm-log watch NAME FILE                 follows FILE (an agent's log): each line to
//                                             standard output with "VC-LOG ", and after a
//                                             line "unit ID: round N in", the mark "round-N"
//   vc-dm-log remove NAME                     the target's end: its last entries and the super
#include <linux/dm-ioctl.h>
#include <linux/fs.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "vc-dm-log: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

// One ioctl with a header for NAME and PAYLOAD after it.
bool dm_call(unsigned long request, const std::string& name, const std::vector<char>& payload,
             std::uint32_t target_count = 0) {
    const int control = open("/dev/mapper/control", O_RDWR | O_CLOEXEC);
    if (control < 0) return false;
    std::vector<char> buffer(sizeof(dm_ioctl) + payload.size() + 16384, 0);
    auto* header = reinterpret_cast<dm_ioctl*>(buffer.data());
    header->version[0] = DM_VERSION_MAJOR;
    header->version[1] = 0;
    header->version[2] = 0;
    header->data_size = static_cast<std::uint32_t>(buffer.size());
    header->data_start = sizeof(dm_ioctl);
    header->target_count = target_count;
    std::snprintf(header->name, sizeof header->name, "%s", name.c_str());
    std::memcpy(buffer.data() + sizeof(dm_ioctl), payload.data(), payload.size());
    const bool done = ioctl(control, request, buffer.data()) == 0;
    const int saved = errno;
    close(control);
    errno = saved;
    return done;
}

int create(const std::string& name, const std::string& device, const std::string& log_device) {
    const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(device);
    std::uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) return fail("size of " + device);
    close(fd);
    if (!dm_call(DM_DEV_CREATE, name, {})) return fail("create " + name);
    const std::string params = device + " " + log_device;
    std::vector<char> table(sizeof(dm_target_spec) + ((params.size() + 8) & ~std::size_t{7}), 0);
    auto* target = reinterpret_cast<dm_target_spec*>(table.data());
    target->sector_start = 0;
    target->length = bytes / 512;
    target->next = static_cast<std::uint32_t>(table.size());
    std::snprintf(target->target_type, sizeof target->target_type, "log-writes");
    std::memcpy(table.data() + sizeof(dm_target_spec), params.c_str(), params.size());
    if (!dm_call(DM_TABLE_LOAD, name, table, 1)) return fail("load the log-writes table");
    if (!dm_call(DM_DEV_SUSPEND, name, {})) return fail("resume " + name);
    return 0;
}

bool mark(const std::string& name, const std::string& text) {
    const std::string message = "mark " + text;
    std::vector<char> payload(sizeof(dm_target_msg) + message.size() + 1, 0);
    std::memcpy(payload.data() + sizeof(dm_target_msg), message.c_str(), message.size());
    return dm_call(DM_TARGET_MSG, name, payload);
}

int watch(const std::string& name, const std::string& file) {
    std::FILE* in = nullptr;
    while ((in = std::fopen(file.c_str(), "r")) == nullptr) usleep(50000);
    std::string line;
    for (;;) {
        const int c = std::fgetc(in);
        if (c == EOF) {
            std::clearerr(in);
            usleep(20000);
            continue;
        }
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        std::printf("VC-LOG %s\n", line.c_str());
        std::fflush(stdout);
        unsigned id = 0;
        unsigned long round = 0;
        if (std::sscanf(line.c_str(), "unit %u: round %lu in", &id, &round) == 2 &&
            !mark(name, "round-" + std::to_string(round))) {
            return fail("mark round " + std::to_string(round));
        }
        line.clear();
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "create" && argc == 5) return create(argv[2], argv[3], argv[4]);
    if (command == "mark" && argc == 4) return mark(argv[2], argv[3]) ? 0 : fail("mark");
    if (command == "watch" && argc == 4) return watch(argv[2], argv[3]);
    if (command == "remove" && argc == 3) return dm_call(DM_DEV_REMOVE, argv[2], {}) ? 0 : fail("remove");
    std::fprintf(stderr, "usage: vc-dm-log create NAME DEVICE LOG_DEVICE | mark NAME TEXT | "
                         "watch NAME FILE | remove NAME\n");
    return 2;
}
