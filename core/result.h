// The outcome of a call into the operating system: a value, or the errno that explains its absence.
#pragma once

#include <cerrno>
#include <expected>

namespace vx {

template <typename T = void>
using sys_result = std::expected<T, int>;

// The failure that the last system call reported.
[[nodiscard]] inline std::unexpected<int> last_error() {
    return std::unexpected{errno};
}

// Repeats a system call that a signal interrupted. The event loop's signal handlers do not restart calls.
template <typename Call>
auto retry_on_eintr(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

} // namespace vx
