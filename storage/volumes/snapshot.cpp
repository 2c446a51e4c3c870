/*
 * Reads and writes snapshot records, each a header with the payload right behind it.
 * snapshot_next_free() walks the data records from block 0, and its result tells where the
 * volatile configuration lies and which sequence number is current. config_find() looks there and
 * then backwards from the end for the sentinel. Both copies are written through
 * snapshot_write_file(), and snapshot_sync() carries the configuration from one copy to the other
 * by way of `snapshot_config_file`.
 */
#include "storage/volumes/snapshot.h"

#include "core/files.h"
#include "core/ulog.h"

#include <sys/random.h>
#include <sys/stat.h>

namespace vx {
namespace {

// Magic, type, sequence number and length take 4 bytes each, the MD5 digest 16.
constexpr size_t header_size = 32;
constexpr uint32_t longest_payload = 0x968000;

// A block that can be read may still start no record of the wanted type.
using record_lookup = sys_result<std::optional<snapshot_record>>;

uint64_t offset_of(const volume& flash, uint32_t block) {
    return uint64_t{block} * flash.block_size;
}

uint32_t block_count(const volume& flash) {
    return flash.block_size != 0 ? static_cast<uint32_t>(flash.size / flash.block_size) : 0;
}

// Rounds up, with the header included: in blocks of 65536 bytes, a payload of 65504 bytes takes
// one block and one of 65505 takes two.
uint32_t blocks_for(const volume& flash, uint64_t payload_length) {
    return static_cast<uint32_t>((header_size + payload_length + flash.block_size - 1) / flash.block_size);
}

record_lookup read_record(volume& flash, uint32_t block, snapshot_type type) {
    std::array<uint8_t, header_size> bytes{};
    // Block 0 is let through even when the volume has no erase blocks, so a volume without raw
    // access ends in a failed read and does not pass for an empty snapshot.
    if (block != 0 && block >= block_count(flash))
        return std::nullopt; // the data records fill the volume
    if (!flash.read(bytes, offset_of(flash, block)))
        return std::unexpected{EIO};

    byte_reader header{bytes};
    if (header.object<marker>() != snapshot_magic || header.u32() != std::to_underlying(type))
        return std::nullopt;
    // The elements in braces are evaluated from left to right, which these reads rely on: sequence
    // number, length, digest.
    const snapshot_record record{block, header.u32(), header.u32(), header.object<md5_digest>()};
    // This bounds the buffer that snapshot_read_file() allocates from the length found in flash.
    if (record.length == 0 || record.length > longest_payload)
        return std::nullopt;
    return record;
}

// Padded to whole blocks, because NAND takes only whole pages.
byte_vector encode_record(const volume& flash, byte_view payload, uint32_t seq, snapshot_type type) {
    byte_writer out;
    out.object(snapshot_magic).u32(std::to_underlying(type)).u32(seq).u32(static_cast<uint32_t>(payload.size()));
    byte_vector record = out.object(md5_of(payload)).bytes(payload).take();
    record.resize(size_t{blocks_for(flash, payload.size())} * flash.block_size, erased_byte);
    return record;
}

std::optional<uint64_t> file_size(zstring_view file) {
    struct stat status{};
    if (stat(file.c_str(), &status) < 0)
        return std::nullopt;
    return status.st_size;
}

// GRND_INSECURE does not wait for the kernel's pool, so this cannot block early in the boot. The
// number only starts a sequence and need not be secret.
uint32_t random_sequence() {
    uint32_t seq = 0;
    return getrandom(&seq, sizeof(seq), GRND_INSECURE) == sizeof(seq) ? seq : 0;
}

// The first block that the sentinel may take.
std::optional<uint32_t> sentinel_floor(volume& flash) {
    const auto end = snapshot_next_free(flash);
    if (!end)
        return std::nullopt;
    // A volatile copy right behind the data records keeps its blocks. If that block cannot be
    // read, it counts as holding no copy.
    const auto config = read_record(flash, end->next_free, snapshot_type::config).value_or(std::nullopt);
    return end->next_free + (config ? blocks_for(flash, config->length) : 0);
}

void erase_if_stale(volume& flash, std::optional<snapshot_record>& copy, uint32_t seq) {
    if (!copy || copy->seq == seq)
        return;
    // The first block holds the header, and without it read_record() no longer finds the record,
    // so the rest may stay.
    flash.erase(offset_of(flash, copy->block), flash.block_size);
    copy.reset();
}

bool fetch_config(volume& flash, const snapshot_record& copy) {
    return snapshot_read_file(flash, copy.block, snapshot_config_file, snapshot_type::config).has_value();
}

} // namespace

bool verify_file_hash(zstring_view file, const md5_digest& md5) {
    md5_digest found{};
    if (!md5sum(file, found)) {
        ulog(LOG_ERR, "failed to generate md5 sum\n");
        return false;
    }
    if (found != md5)
        ulog(LOG_ERR, "failed to verify hash of %s.\n", file.c_str());
    return found == md5;
}

std::optional<snapshot_end> snapshot_next_free(volume& flash) {
    snapshot_end end{.next_free = 0, .seq = random_sequence()};
    // The first record may have any sequence number, each further one must have the next. DATA 7,
    // DATA 8 and a leftover DATA 3, of one block each, give block 2 and sequence number 8. The
    // addition wraps, so 0 follows 0xffffffff.
    while (const auto lookup = read_record(flash, end.next_free, snapshot_type::data)) {
        const auto& record = *lookup;
        if (!record || (end.next_free != 0 && record->seq != end.seq + 1))
            return end;
        end = {.next_free = end.next_free + blocks_for(flash, record->length), .seq = record->seq};
    }
    ulog(LOG_ERR, "scanning for next free block failed\n");
    return std::nullopt;
}

std::optional<snapshot_config> config_find(volume& flash) {
    const auto end = snapshot_next_free(flash);
    if (!end)
        return std::nullopt;

    const record_lookup volatile_copy = read_record(flash, end->next_free, snapshot_type::config);
    record_lookup sentinel;
    // A sentinel of several blocks has its header in the first of them, so the search passes over
    // its payload on the way down. It stops above next_free, lest the volatile copy be taken for
    // the sentinel, and also at the first failed read.
    for (uint32_t block = block_count(flash) - 1; block > end->next_free && sentinel && !*sentinel; --block)
        sentinel = read_record(flash, block, snapshot_type::config);
    if (!volatile_copy || !sentinel) {
        ulog(LOG_ERR, "failed to read header\n");
        return std::nullopt;
    }
    return snapshot_config{*volatile_copy, *sentinel};
}

bool snapshot_write_file(volume& flash, uint32_t block, zstring_view file, uint32_t seq, snapshot_type type) {
    // A missing file and an empty one are refused alike, since read_record() accepts no record of
    // length 0.
    const uint64_t length = file_size(file).value_or(0);
    if (length == 0) {
        ulog(LOG_ERR, "stat failed on %s\n", file.c_str());
        return false;
    }
    // The block is checked before the subtraction, which therefore cannot wrap. On 16 blocks, a
    // record of 3 may start at block 13 but not at 14.
    if (length > longest_payload || block >= block_count(flash) ||
        blocks_for(flash, length) > block_count(flash) - block) {
        ulog(LOG_ERR, "upgrade is too big for the flash\n");
        return false;
    }
    const auto payload = read_file(file, static_cast<size_t>(length));
    if (!payload) {
        ulog(LOG_ERR, "failed to open %s\n", file.c_str());
        return false;
    }

    const byte_vector record = encode_record(flash, bytes_of(*payload), seq, type);
    if (!flash.erase(offset_of(flash, block), record.size()))
        return false;
    if (!flash.write(byte_view{record}.first(flash.block_size), offset_of(flash, block))) {
        ulog(LOG_ERR, "failed to write header\n");
        return false;
    }
    // If this fails, the header is already in flash, and the digest is what tells
    // snapshot_read_file() that the payload is incomplete. For a record of one block the view is
    // empty.
    return flash.write(byte_view{record}.subspan(flash.block_size), offset_of(flash, block + 1));
}

std::optional<uint32_t> snapshot_read_file(volume& flash, uint32_t block, zstring_view file, snapshot_type type) {
    const auto record = read_record(flash, block, type).value_or(std::nullopt);
    if (!record) {
        ulog(LOG_ERR, "failed to read header\n");
        return std::nullopt;
    }
    byte_vector payload(record->length);
    if (!flash.read(payload, offset_of(flash, block) + header_size))
        return std::nullopt;
    if (!write_file(file, text_of(payload), 0600)) {
        ulog(LOG_ERR, "failed to open %s\n", file.c_str());
        return std::nullopt;
    }
    // The digest is taken from the file as written, so it covers the copy in /tmp as well as the
    // flash.
    if (!verify_file_hash(file, record->md5)) {
        ulog(LOG_ERR, "md5 verification failed\n");
        unlink(file.c_str());
        return std::nullopt;
    }
    return block + blocks_for(flash, record->length);
}

bool sentinel_write(volume& flash, uint32_t seq) {
    const auto length = file_size(snapshot_config_file);
    if (!length) {
        ulog(LOG_ERR, "failed to stat %s\n", snapshot_config_file.c_str());
        return false;
    }

    const auto floor = sentinel_floor(flash);
    // The sentinel ends with the volume: on 16 blocks, one of 2 blocks starts at block 14, so the
    // floor may be 14 at most. The sum has 64 bits and cannot wrap.
    const bool fits = floor && uint64_t{*floor} + blocks_for(flash, *length) <= block_count(flash);
    if (!fits || !snapshot_write_file(flash, block_count(flash) - blocks_for(flash, *length), snapshot_config_file, seq,
                                      snapshot_type::config)) {
        ulog(LOG_ERR, "failed to write sentinel\n");
        return false;
    }
    ulog(LOG_INFO, "wrote %s sentinel\n", snapshot_config_file.c_str());
    return true;
}

bool volatile_write(volume& flash, uint32_t seq) {
    // Whatever follows the data records is overwritten, an earlier volatile copy included.
    const auto end = snapshot_next_free(flash);
    if (!end || !snapshot_write_file(flash, end->next_free, snapshot_config_file, seq, snapshot_type::config)) {
        ulog(LOG_ERR, "failed to write %s\n", snapshot_config_file.c_str());
        return false;
    }
    ulog(LOG_INFO, "wrote %s\n", snapshot_config_file.c_str());
    return true;
}

bool snapshot_sync(volume& flash) {
    const auto end = snapshot_next_free(flash);
    auto config = config_find(flash);
    if (!end || !config)
        return false;
    auto& [volatile_copy, sentinel] = *config;
    if (!volatile_copy && !sentinel)
        return true;

    // Without data records there is no sequence that the configuration could have fallen behind.
    const bool has_data = end->next_free != 0;
    // This must be settled before the erasing below, which may empty both copies. Without data
    // records the volatile copy's number wins over the sentinel's.
    const uint32_t seq = has_data ? end->seq : (volatile_copy ? volatile_copy : sentinel)->seq;
    erase_if_stale(flash, volatile_copy, seq);
    erase_if_stale(flash, sentinel, seq);

    // Only the sentinel is left, so the volatile copy is rewritten from it. If both were outdated,
    // there is nothing to restore, and that is a success.
    if (!volatile_copy)
        return !sentinel || (fetch_config(flash, *sentinel) && volatile_write(flash, seq));
    // Two copies must have the same digest. A lone volatile copy is enough while there are no data
    // records; once there are, the next one would overwrite it, so a sentinel is written.
    if (sentinel ? sentinel->md5 == volatile_copy->md5 : !has_data) {
        ulog(LOG_INFO, "config in sync\n");
        return true;
    }
    if (fetch_config(flash, *volatile_copy) && sentinel_write(flash, seq))
        return true;
    ulog(LOG_ERR, "failed to write sentinel data\n");
    return false;
}

} // namespace vx
