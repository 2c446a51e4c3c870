#include "storage/mtd/writer.h"

#include "storage/common/markers.h"

namespace vx::mtd {

flash_writer::flash_writer(std::span<partition> targets, const write_settings& settings, const reporter& report,
                           std::optional<std::string> source)
    : targets_{targets}, settings_{settings}, report_{report}, source_{std::move(source)} {
    begin_target();
}

void flash_writer::begin_target() {
    position_ = settings_.offset;
    if (source_) {
        if (position_ != 0)
            report_.status("Seeking on mtd device '%s' to: %u\n", target().name.c_str(), position_);
        report_.status("\nWriting from %s to %s ... ", source_->c_str(), target().name.c_str());
    }
    report_.begin_marks();
}

size_t flash_writer::rest_of_block() const {
    const uint32_t block_size = target().flash.erase_size();
    return block_size - position_ % block_size;
}

void flash_writer::find_writable_block() {
    for (;;) {
        flash_device& flash = targets_.front().flash;
        const uint32_t block = position_ - position_ % flash.erase_size();
        if (block < flash.size()) {
            if (target().is_bad_block(block)) {
                report_.status("\nSkipping bad block at 0x%08x   ", block);
                position_ += flash.erase_size();
                continue;
            }
            if (!settings_.erase)
                return;
            report_.mark('e');
            if (flash.erase_block(block))
                return;
        }

        if (targets_.size() == 1)
            fatal(settings_.erase ? "Failed to erase block\n" : "Insufficient space.\n");
        report_.end_marks();
        targets_ = targets_.subspan(1);
        begin_target();
    }
}

void flash_writer::flush() {
    report_.mark('w');
    if (const auto written = targets_.front().flash.write(position_, pending_); !written)
        fatal(written.error() == ENOSPC ? "Insufficient space.\n" : "Error writing image.\n");
    position_ += static_cast<uint32_t>(pending_.size());
    pending_.clear();
}

void flash_writer::write(byte_view data) {
    while (!data.empty()) {
        if (pending_.empty())
            find_writable_block();
        const byte_view piece = data.first(std::min(data.size(), rest_of_block() - pending_.size()));
        pending_.insert(pending_.end(), piece.begin(), piece.end());
        data = data.subspan(piece.size());
        if (pending_.size() == rest_of_block())
            flush();
    }
}

void flash_writer::finish_block() {
    if (pending_.empty())
        return;
    pending_.resize(rest_of_block(), erased_byte);
    flush();
}

} // namespace vx::mtd
