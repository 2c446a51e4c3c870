// Writes a stream of bytes to one flash partition after another, erasing ahead and stepping over bad blocks.
#pragma once

#include "storage/mtd/partition.h"

#include <span>

namespace vx::mtd {

struct write_settings {
    uint32_t offset = 0; // where in a partition to start
    bool erase = true;
};

class flash_writer {
public:
    // With a `source`, it says what it writes where.
    flash_writer(std::span<partition> targets, const write_settings& settings, const reporter& report,
                 std::optional<std::string> source);

    void write(byte_view data);

    // Fills the present erase block with 0xFF, if anything has been written to it.
    void finish_block();

    [[nodiscard]] const partition& target() const { return targets_.front(); }

private:
    void begin_target();
    void find_writable_block();
    void flush();
    [[nodiscard]] size_t rest_of_block() const;

    std::span<partition> targets_; // those that are not yet full
    write_settings settings_;
    const reporter& report_;
    std::optional<std::string> source_;
    uint32_t position_ = 0; // where `pending_` goes
    byte_vector pending_;   // NAND takes only whole pages, so a block is written in one piece
};

} // namespace vx::mtd
