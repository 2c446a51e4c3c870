// The Ethernet link modes, by the names that the status shows.
#pragma once

#include <cstdint>
#include <linux/ethtool.h>
#include <optional>

namespace vx::netmgr {

struct link_mode {
    const char* name;
    uint32_t speed; // Mbit/s
    uint8_t full_duplex_bit;
    std::optional<uint8_t> half_duplex_bit;
};

// clang-format off
#define MODE_BIT(speed, medium, duplex) ETHTOOL_LINK_MODE_##speed##base##medium##_##duplex##_BIT
#define FULL_ONLY(speed, medium) {#speed "base" #medium, speed, MODE_BIT(speed, medium, Full), std::nullopt}
#define HALF_OR_FULL(speed, medium) \
    {#speed "base" #medium, speed, MODE_BIT(speed, medium, Full), MODE_BIT(speed, medium, Half)}

inline constexpr link_mode link_modes[] = {
    HALF_OR_FULL(10, T), HALF_OR_FULL(10, T1S), FULL_ONLY(10, T1BRR), FULL_ONLY(10, T1L), HALF_OR_FULL(100, FX),
    HALF_OR_FULL(100, T), FULL_ONLY(100, T1), HALF_OR_FULL(1000, T), FULL_ONLY(1000, KX), FULL_ONLY(1000, T1),
    FULL_ONLY(1000, X), FULL_ONLY(2500, T), FULL_ONLY(2500, X), FULL_ONLY(5000, T), FULL_ONLY(10000, CR),
    FULL_ONLY(10000, ER), FULL_ONLY(10000, KR), FULL_ONLY(10000, KX4), FULL_ONLY(10000, LR), FULL_ONLY(10000, LRM),
    FULL_ONLY(10000, SR), FULL_ONLY(10000, T), FULL_ONLY(20000, KR2), FULL_ONLY(20000, MLD2), FULL_ONLY(25000, CR),
    FULL_ONLY(25000, KR), FULL_ONLY(25000, SR), FULL_ONLY(40000, CR4), FULL_ONLY(40000, KR4), FULL_ONLY(40000, LR4),
    FULL_ONLY(40000, SR4), FULL_ONLY(50000, CR), FULL_ONLY(50000, CR2), FULL_ONLY(50000, DR), FULL_ONLY(50000, KR),
    FULL_ONLY(50000, KR2), FULL_ONLY(50000, SR), FULL_ONLY(50000, SR2), FULL_ONLY(56000, CR4),
    FULL_ONLY(56000, KR4), FULL_ONLY(56000, LR4), FULL_ONLY(56000, SR4), FULL_ONLY(100000, CR),
    FULL_ONLY(100000, CR2), FULL_ONLY(100000, CR4), FULL_ONLY(100000, DR), FULL_ONLY(100000, DR2),
    FULL_ONLY(100000, KR), FULL_ONLY(100000, KR2), FULL_ONLY(100000, KR4), FULL_ONLY(100000, SR),
    FULL_ONLY(100000, SR2), FULL_ONLY(100000, SR4), FULL_ONLY(200000, CR2), FULL_ONLY(200000, CR4),
    FULL_ONLY(200000, DR2), FULL_ONLY(200000, DR4), FULL_ONLY(200000, KR2), FULL_ONLY(200000, KR4),
    FULL_ONLY(200000, SR2), FULL_ONLY(200000, SR4), FULL_ONLY(400000, CR4), FULL_ONLY(400000, CR8),
    FULL_ONLY(400000, DR4), FULL_ONLY(400000, DR8), FULL_ONLY(400000, KR4), FULL_ONLY(400000, KR8),
    FULL_ONLY(400000, SR4), FULL_ONLY(400000, SR8), FULL_ONLY(800000, CR8), FULL_ONLY(800000, DR8),
    FULL_ONLY(800000, KR8), FULL_ONLY(800000, SR8), FULL_ONLY(800000, VR8),
};
// clang-format on

#undef HALF_OR_FULL
#undef FULL_ONLY
#undef MODE_BIT

} // namespace vx::netmgr
