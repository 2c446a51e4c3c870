// Circular buffers without a seam: the memory is mapped twice, back to back, so that data which runs past its end goes
// on at its start and is still one block.
#pragma once

#include "core/bytes.h"
#include "core/export.h"
#include "core/result.h"

#include <memory>

namespace vx {

[[nodiscard]] VX_EXPORT size_t page_size();

class VX_EXPORT cbuf {
public:
    cbuf() = default;

    // Maps a file, shared and writable: `prefix_size` bytes once, then the `size` bytes after them twice. Both are
    // multiples of the page size, and `size` is a power of two.
    [[nodiscard]] static sys_result<cbuf> map(int fd, size_t prefix_size, size_t size);

    explicit operator bool() const { return memory_ != nullptr; }
    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] byte_span prefix() const { return {memory_.get(), prefix_size_}; }

    // The whole circle, beginning at a position that is taken modulo the size.
    [[nodiscard]] byte_span from(size_t position) const {
        return {memory_.get() + prefix_size_ + (position & (size_ - 1)), size_};
    }

private:
    struct VX_EXPORT unmapper {
        size_t length;
        void operator()(uint8_t* memory) const;
    };

    std::unique_ptr<uint8_t, unmapper> memory_{nullptr, unmapper{0}};
    size_t prefix_size_ = 0;
    size_t size_ = 0;
};

// A private buffer of 2^order bytes, or of one page if that is more.
[[nodiscard]] VX_EXPORT sys_result<cbuf> cbuf_alloc(unsigned order);

inline void cbuf_free(cbuf& buffer) {
    buffer = {};
}

} // namespace vx
