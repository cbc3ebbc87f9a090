// Shared pieces of the fuzz targets: input reading, a device built between guard
// bytes, byte-range comparison of the whole object, and a quiet std::cout.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <streambuf>
#include <utility>
#include <vector>

namespace fuzz {

// Stops the run with a message; libFuzzer saves the input as a crash.
[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}
#define FUZZ_CHECK(condition)                                          \
    do {                                                               \
        if (!(condition)) ::fuzz::violated(#condition " (" __FILE__ ")"); \
    } while (0)

// Reads the fuzz input front to back; past its end every read yields zeros.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return size_ == 0; }
    std::uint8_t u8() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    // Low byte first; each read in its own statement, since operand order is unspecified.
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        const std::uint16_t high = u8();
        return static_cast<std::uint16_t>(low | (high << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        const std::uint32_t high = u16();
        return low | (high << 16);
    }
    // Copies up to `count` bytes into `out`, zero-filling what the input lacks.
    void bytes(std::uint8_t* out, std::size_t count) {
        const std::size_t taken = count < size_ ? count : size_;
        if (taken > 0) std::memcpy(out, data_, taken);
        if (count > taken) std::memset(out + taken, 0, count - taken);
        data_ += taken;
        size_ -= taken;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// An object of type T constructed between two guard zones of a heap block
// (ASan watches the block's own edges), with snapshots of all its bytes.
template <typename T>
class Guarded {
public:
    static constexpr std::size_t kGuard = 64;
    static constexpr std::uint8_t kGuardByte = 0xCD;

    Guarded() : block_(new std::uint8_t[kGuard + sizeof(T) + kGuard]) {
        std::memset(block_.get(), kGuardByte, kGuard + sizeof(T) + kGuard);
        object_ = new (block_.get() + kGuard) T();
    }
    ~Guarded() { object_->~T(); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

    std::size_t offset_of(const void* member) const {
        return static_cast<std::size_t>(static_cast<const std::uint8_t*>(member) -
                                        reinterpret_cast<const std::uint8_t*>(object_));
    }
    std::vector<std::uint8_t> snapshot() const {
        return std::vector<std::uint8_t>(block_.get(), block_.get() + kGuard + sizeof(T) + kGuard);
    }
    bool guards_intact() const {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (block_[i] != kGuardByte || block_[kGuard + sizeof(T) + i] != kGuardByte) return false;
        }
        return true;
    }

    // Byte ranges of the object [offset, offset + size) that an operation may change.
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

    // True when the object and its guards equal `before` outside `allowed`.
    bool unchanged_outside(const std::vector<std::uint8_t>& before, Ranges allowed) const {
        std::sort(allowed.begin(), allowed.end());
        const std::uint8_t* now = block_.get();
        std::size_t from = 0; // start of the next stretch that must not have changed
        for (const auto& range : allowed) {
            const std::size_t start = kGuard + range.first;
            if (start > from && !same(before, now, from, start)) return false;
            from = std::max(from, start + range.second);
        }
        return same(before, now, from, before.size());
    }

private:
    static bool same(const std::vector<std::uint8_t>& before, const std::uint8_t* now,
                     std::size_t from, std::size_t to) {
        if (std::memcmp(before.data() + from, now + from, to - from) == 0) return true;
        for (std::size_t i = from; i < to; ++i) {
            if (before[i] != now[i]) {
                std::fprintf(stderr, "byte %zd of the object changed\n",
                             static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuard));
                break;
            }
        }
        return false;
    }

    std::unique_ptr<std::uint8_t[]> block_;
    T* object_;
};

// std::cout that formats everything and keeps nothing: the code under test
// prints its diagnostic lines at full speed and the fuzzer's log stays readable.
class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline void quiet_cout() {
    // Never destroyed: std::cout is flushed at exit, after function statics are gone.
    static DiscardBuffer* const discard = new DiscardBuffer;
    std::cout.rdbuf(discard);
}

} // namespace fuzz
