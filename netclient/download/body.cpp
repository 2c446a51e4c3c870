#include "netclient/download/body.h"

#include "core/files.h"

namespace vx::download {

void request_body::rewind() {
    offset_ = 0;
    if (file_)
        (void)lseek(file_.get(), 0, SEEK_SET);
}

sys_result<std::string_view> request_body::next() {
    if (!file_) {
        const std::string_view block = std::string_view{text_}.substr(offset_, block_size);
        offset_ += block.size();
        return block;
    }
    return read_full(file_.get(), block_).transform([&](size_t count) {
        return text_of(byte_view{block_}.first(count));
    });
}

} // namespace vx::download
