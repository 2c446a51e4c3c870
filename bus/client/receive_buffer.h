// The memory that a connection receives into. It grows in steps to fit a message, and gives the memory back after a
// number of messages that needed less.
#pragma once

#include "core/bytes.h"

#include <memory>

namespace vx {

class ubus_receive_buffer {
public:
    static constexpr size_t step = size_t{64} * 1024;
    static constexpr unsigned patience = 16;

    [[nodiscard]] size_t capacity() const { return capacity_; }

    // The contents are not kept.
    [[nodiscard]] byte_span fit(size_t length) {
        const size_t needed = align_up(length, step);
        const bool shrink = needed < capacity_ && ++smaller_messages_ > patience;
        if (shrink)
            smaller_messages_ = 0;
        if (shrink || needed > capacity_) {
            memory_ = std::make_unique_for_overwrite<uint8_t[]>(needed);
            capacity_ = needed;
        }
        return {memory_.get(), length};
    }

private:
    std::unique_ptr<uint8_t[]> memory_;
    size_t capacity_ = 0;
    unsigned smaller_messages_ = 0;
};

} // namespace vx
