// Atomic access to a 4-byte field of a packed shared-memory layout.
//
// The layouts are packed so that every program agrees on them, which tells
// the compiler their fields may sit at any address. The blocks are mapped at
// page boundaries and the fields used atomically sit at offsets that are
// multiples of 4 (each layout asserts it), so the word is aligned after all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace contract {

template <typename Layout> inline std::uint32_t* AlignedWord(Layout& block, std::size_t offset)
{
    return static_cast<std::uint32_t*>(
        __builtin_assume_aligned(reinterpret_cast<unsigned char*>(&block) + offset, alignof(std::uint32_t)));
}

template <typename Layout> inline const std::uint32_t* AlignedWord(const Layout& block, std::size_t offset)
{
    return static_cast<const std::uint32_t*>(
        __builtin_assume_aligned(reinterpret_cast<const unsigned char*>(&block) + offset, alignof(std::uint32_t)));
}

} // namespace contract
