// Invariant checks that stay in release builds. A failed one is a bug in this program, never bad input.
#pragma once

#include "core/export.h"

namespace vx {

// Names the broken condition and its function on standard error, then aborts.
[[noreturn]] VX_EXPORT void check_failed(const char* condition, const char* function);

} // namespace vx

#define VX_CHECK(condition) ((condition) ? void() : ::vx::check_failed(#condition, __func__))
