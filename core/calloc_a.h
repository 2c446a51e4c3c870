// Several runs of bytes that live and die together, in one zeroed allocation.
#pragma once

#include "core/bytes.h"

#include <array>
#include <concepts>
#include <memory>

namespace vx {

template <size_t Count>
struct grouped_allocation {
    std::unique_ptr<uint8_t[]> memory;
    size_t size = 0;
    // Each begins on a 4-byte boundary: fit for text and records, not for pointers or 64-bit numbers.
    std::array<byte_span, Count> parts;
};

template <std::integral... Lengths>
// NOLINTNEXTLINE(bugprone-reserved-identifier): the established name
[[nodiscard]] grouped_allocation<sizeof...(Lengths)> __calloc_a(Lengths... lengths) {
    constexpr size_t alignment = 4;

    grouped_allocation<sizeof...(Lengths)> group;
    group.size = (align_up(static_cast<size_t>(lengths), alignment) + ...);
    group.memory = std::make_unique<uint8_t[]>(group.size);

    size_t offset = 0;
    auto part = group.parts.begin();
    for (const size_t length : {static_cast<size_t>(lengths)...}) {
        *part++ = {group.memory.get() + offset, length};
        offset += align_up(length, alignment);
    }
    return group;
}

} // namespace vx
