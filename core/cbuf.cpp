/*
 * Reserves a range of addresses, then lays one file over it twice. cbuf::map does this for the
 * caller's file, and cbuf_alloc hands it a temporary one.
 */
#include "core/cbuf.h"

#include "core/unique_fd.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>

namespace vx {

size_t page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void cbuf::unmapper::operator()(uint8_t* memory) const {
    munmap(memory, length);
}

sys_result<cbuf> cbuf::map(int fd, size_t prefix_size, size_t size) {
    // Reserving the whole range first keeps anything else from landing between the two halves.
    const size_t length = prefix_size + 2 * size;
    void* reserved = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return last_error();

    cbuf buffer;
    // Owned from here on, so that a failed mapping below gives back the whole range.
    buffer.memory_ = {static_cast<uint8_t*>(reserved), unmapper{length}};
    buffer.prefix_size_ = prefix_size;
    buffer.size_ = size;

    const auto place = [&](size_t position, size_t file_offset, size_t count) {
        return mmap(buffer.memory_.get() + position, count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd,
                    static_cast<off_t>(file_offset)) != MAP_FAILED;
    };
    // With a prefix of 4096 and a size of 8192, file bytes 0 to 12287 come first, and those from
    // 4096 on appear again at position 12288.
    if (!place(0, 0, prefix_size + size) || !place(prefix_size + size, prefix_size, size))
        return last_error();
    return buffer;
}

sys_result<cbuf> cbuf_alloc(unsigned order) {
    // Twice the size must still fit size_t: with 64 bits, 62 is the largest order.
    if (order >= sizeof(size_t) * CHAR_BIT - 1)
        return std::unexpected{ENOMEM};
    const size_t size = std::max(page_size(), size_t{1} << order);

    char path[] = "/tmp/cbuf-XXXXXX";
    const unique_fd file{mkostemp(path, O_CLOEXEC)};
    // The file loses its name at once; the mapping keeps its contents alive without name or
    // descriptor.
    if (!file || unlink(path) < 0 || ftruncate(file.get(), static_cast<off_t>(size)) < 0)
        return last_error();
    return cbuf::map(file.get(), 0, size);
}

} // namespace vx
