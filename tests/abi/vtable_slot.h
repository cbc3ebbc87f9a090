// Reads a virtual function's slot from its pointer-to-member, as the Itanium C++ ABI
// encodes it: on x86-64, 1 + the byte offset of the slot in the vtable; on MIPS (and
// ARM) the byte offset, with the flag in the this-adjustment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(__GXX_ABI_VERSION)
#error "these checks read the Itanium C++ ABI's member-pointer encoding"
#endif

template <typename MemberFunction>
std::ptrdiff_t vtable_slot(MemberFunction member) {
    struct Encoding {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(MemberFunction) == sizeof(Encoding), "Itanium member pointer");
    Encoding encoding;
    std::memcpy(&encoding, &member, sizeof encoding);
#if defined(__mips__) || defined(__arm__) || defined(__aarch64__)
    // Code addresses may be odd here (MIPS16, Thumb), so the ABI moves the
    // "virtual" flag to the adjustment's low bit and ptr is the plain byte offset.
    if ((encoding.adj & 1) == 0) return -1; // not virtual
    return static_cast<std::ptrdiff_t>(encoding.ptr / sizeof(void*));
#else
    if ((encoding.ptr & 1u) == 0) return -1; // not virtual
    return static_cast<std::ptrdiff_t>((encoding.ptr - 1) / sizeof(void*));
#endif
}
