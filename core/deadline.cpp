/*
 * Repeats poll after an interruption, working out the time left anew each round.
 */
#include "core/deadline.h"

#include <algorithm>
#include <climits>

namespace vx {

int poll_until(std::span<pollfd> descriptors, uloop_clock::time_point deadline) {
    while (true) {
        // Rounding up turns 0.3 ms into a wait of 1, not 0. The clamp matters because poll waits
        // forever on a negative timeout.
        const milliseconds left = std::chrono::ceil<milliseconds>(deadline - uloop_clock::now());
        const auto timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
        const int ready = poll(descriptors.data(), descriptors.size(), timeout);
        if (ready >= 0 || (errno != EINTR && errno != EAGAIN))
            return ready;
    }
}

} // namespace vx
