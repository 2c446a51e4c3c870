// Prints how many times a second a round trip can be made.
#pragma once

#include "core/check.h"
#include "core/uloop.h"

#include <cstdio>

namespace vx {

inline void print_rate(function_ref<bool()> round_trip) {
    constexpr auto duration = 1s;
    const auto end = uloop_clock::now() + duration;
    unsigned count = 0;
    for (; uloop_clock::now() < end; ++count)
        VX_CHECK(round_trip());
    std::printf("%u\n", count);
}

} // namespace vx
