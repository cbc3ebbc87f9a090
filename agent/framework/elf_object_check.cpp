/*
 * Opens a file and takes it through a chain of checks on its ELF identification, header and
 * program headers, where later checks rely on earlier ones. The first check that fails puts its
 * reason in the caller's string and leaves the result false. The expected byte order and machine
 * come from the running executable's own header, the expected class from the pointer size at
 * compile time. Segment contents are not read; only their extents are compared with the file size.
 */
#include "elf_object_check.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

// A short read counts as failure, so a file that ends inside the requested range is refused. pread
// takes its own offset and leaves the descriptor's position alone.
bool read_at(int fd, off_t offset, void* out, std::size_t size) {
    return pread(fd, out, size, offset) == static_cast<ssize_t>(size);
}

const char* class_name(unsigned char elf_class) {
    return elf_class == ELFCLASS32 ? "32-bit" : elf_class == ELFCLASS64 ? "64-bit" : "unknown-class";
}

const char* order_name(unsigned char data) {
    return data == ELFDATA2LSB ? "little-endian" : data == ELFDATA2MSB ? "big-endian" : "unknown byte order";
}

} // namespace

bool check_elf_object(const std::string& path, std::string& reason) {
    // This program's own header says which class, byte order and machine it is.
    ElfW(Ehdr) self{};
    // If this header cannot be read, self_known is false and the byte order and machine checks are
    // skipped; the class check still applies.
    const int self_fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const bool self_known = self_fd >= 0 && read_at(self_fd, 0, &self, sizeof self);
    if (self_fd >= 0) close(self_fd);

    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, which the S_ISREG
    // test then rejects.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    ElfW(Ehdr) header{};
    bool ok = false;
    // The e_ident bytes are laid out alike in both classes, so they are judged first; the full
    // header has a class-dependent size and is read only once the class matches.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "is not a regular file";
    } else if (!read_at(fd, 0, header.e_ident, EI_NIDENT) ||
               std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        reason = "is not an ELF file";
    } else if (header.e_ident[EI_CLASS] != kOwnClass) {
        reason = std::string("is a ") + class_name(header.e_ident[EI_CLASS]) + " ELF file; this agent is " +
                 class_name(kOwnClass);
    } else if (self_known && header.e_ident[EI_DATA] != self.e_ident[EI_DATA]) {
        reason = std::string("is ") + order_name(header.e_ident[EI_DATA]) + "; this agent is " +
                 order_name(self.e_ident[EI_DATA]);
    } else if (!read_at(fd, 0, &header, sizeof header)) {
        reason = "is truncated: its " + std::to_string(info.st_size) +
                 " bytes lack the rest of the " + std::to_string(sizeof header) + "-byte ELF header";
    } else if (header.e_type != ET_DYN) {
        reason = "is not a shared object (ELF type " + std::to_string(header.e_type) + ")";
    } else if (self_known && header.e_machine != self.e_machine) {
        reason = "is for another machine (ELF machine " + std::to_string(header.e_machine) +
                 ", this agent's is " + std::to_string(self.e_machine) + ")";
    } else if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) {
        // The table is read below as an array of this program's Phdr, so its entries must have
        // exactly that size.
        reason = "has no program headers to load it by";
    } else if (const std::uint64_t headers_end =
                   header.e_phoff + static_cast<std::uint64_t>(header.e_phnum) * sizeof(ElfW(Phdr));
               headers_end > static_cast<std::uint64_t>(info.st_size)) {
        // For example, 9 entries of 56 bytes starting at offset 64 end at byte 568, so a 500-byte
        // file stops here.
        reason = "is truncated: its " + std::to_string(info.st_size) +
                 " bytes lack its program headers, which end at byte " +
                 std::to_string(headers_end);
    } else {
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        ok = read_at(fd, static_cast<off_t>(header.e_phoff), segments.data(),
                     segments.size() * sizeof(ElfW(Phdr)));
        reason = ok ? "" : "is truncated: its program headers cannot be read";
        std::uint64_t loaded_end = 0; // where the last loadable segment ends in the file
        // Segments ending at 3000 and 9000 give loaded_end 9000; a file of 8192 bytes then lacks
        // the last 808. p_filesz counts, not p_memsz, since zero-filled memory takes no space in
        // the file.
        for (const ElfW(Phdr)& segment : segments) {
            const std::uint64_t end = static_cast<std::uint64_t>(segment.p_offset) + segment.p_filesz;
            if (segment.p_type == PT_LOAD) loaded_end = std::max(loaded_end, end);
        }
        const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
        // After a failed read the entries mean nothing and the earlier reason stands, hence the
        // test of ok.
        if (ok && loaded_end > size) {
            reason = "is truncated: its " + std::to_string(size) + " bytes lack the last " +
                     std::to_string(loaded_end - size) +
                     " of its loadable segments, which end at byte " + std::to_string(loaded_end);
            ok = false;
        }
    }
    close(fd);
    return ok;
}
