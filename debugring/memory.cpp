/*
 * Makes the shared memory of a ring for its writer, and maps memory that another process has
 * passed on as a descriptor. Both ways end in the same private step, which maps the header and
 * slots as a prefix and the data area behind them. The writer's way rounds the sizes up and
 * records them in the header; the reader's way refuses sizes that the limits, the file's length or
 * that header contradict.
 */
#include "debugring/memory.h"

#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>

namespace vx {
namespace {

constexpr size_t min_ring_size = 32;
constexpr unsigned name_attempts = 100;

size_t header_area_size(size_t ring_size) {
    return align_up(sizeof(udebug_ring_header) + ring_size * sizeof(udebug_ring_slot), page_size());
}

// Spells the low 30 bits of the clock as six letters of five bits each, lowest first: bits of 33
// end in "BBAAAA".
std::string name_from_clock() {
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPabcdefghijklmnop";
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    auto bits = static_cast<uint64_t>(now.tv_sec + now.tv_nsec);

    std::string name = "/udebug.XXXXXX";
    for (size_t i = name.find('X'); i < name.size(); ++i, bits /= letters.size())
        name[i] = letters[bits % letters.size()];
    return name;
}

sys_result<unique_fd> create_nameless_object() {
    for (unsigned attempt = 0; attempt < name_attempts; ++attempt) {
        const std::string name = name_from_clock();
        // O_EXCL turns a name already taken into EEXIST, the one error that is worth another try.
        // Unlinking at once leaves the object reachable through its descriptor alone.
        if (unique_fd fd{shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600)}) {
            shm_unlink(name.c_str());
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return last_error();
}

} // namespace

sys_result<ring_memory> ring_memory::map(unique_fd fd, uint32_t ring_size, uint32_t data_size) {
    auto mapping = cbuf::map(fd.get(), header_area_size(ring_size), data_size);
    if (!mapping)
        return std::unexpected{mapping.error()};
    ring_memory memory;
    memory.fd_ = std::move(fd);
    memory.mapping_ = std::move(*mapping);
    memory.ring_size_ = ring_size;
    return memory;
}

sys_result<ring_memory> ring_memory::create(size_t entries, size_t size) {
    if (entries > max_ring_size || size > max_data_size)
        return std::unexpected{EINVAL};
    const auto data_size = static_cast<uint32_t>(std::bit_ceil(std::max(size, page_size())));
    auto ring_size = static_cast<uint32_t>(std::bit_ceil(std::max(entries, min_ring_size)));
    const size_t header_size = header_area_size(ring_size);
    // The padding before the data area goes to more slots where it can. With pages of 4096 bytes,
    // 32 slots need 556 bytes and 128 need 2092, still one page, but 256 need 4140, so the ring
    // gets 128.
    while (header_area_size(2 * ring_size) == header_size)
        ring_size *= 2;

    auto fd = create_nameless_object();
    if (!fd)
        return std::unexpected{fd.error()};
    if (ftruncate(fd->get(), static_cast<off_t>(header_size + data_size)) < 0)
        return last_error();

    auto memory = map(std::move(*fd), ring_size, data_size);
    if (memory) {
        memory->header().ring_size = ring_size;
        memory->header().data_size = data_size;
        // A reader that maps the memory next must find the sizes.
        memory_barrier();
    }
    return memory;
}

sys_result<ring_memory> ring_memory::attach(unique_fd fd, uint32_t ring_size, uint32_t data_size) {
    if (!std::has_single_bit(ring_size) || ring_size > max_ring_size)
        return std::unexpected{EINVAL};
    if (!std::has_single_bit(data_size) || data_size > max_data_size || data_size < page_size())
        return std::unexpected{EINVAL};

    // Touching a mapping beyond the end of its file would be fatal.
    struct stat status;
    if (fstat(fd.get(), &status) < 0)
        return last_error();
    if (std::cmp_less(status.st_size, header_area_size(ring_size) + data_size))
        return std::unexpected{EINVAL};

    auto memory = map(std::move(fd), ring_size, data_size);
    // The header can be read only once it is mapped, so this check comes last; on failure the
    // mapping goes with `memory`.
    if (memory && (memory->header().ring_size != ring_size || memory->header().data_size != data_size))
        return std::unexpected{EINVAL};
    return memory;
}

} // namespace vx
