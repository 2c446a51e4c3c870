// Snapshots: raw flash that holds whole archives in place of a file system.
//
//     | DATA 7 | DATA 8 | CONF 8 |   free   | CONF 8 |
//                        volatile            sentinel
//
// Each record starts an erase block. The data records run from block 0 with consecutive sequence numbers. The
// configuration follows them, where the next data record will overwrite it, and so has a copy in the last blocks.
#pragma once

#include "core/md5.h"
#include "core/text.h"
#include "storage/common/markers.h"
#include "storage/volumes/volume.h"

#include <optional>

namespace vx {

inline constexpr marker snapshot_magic{'K', 'S', 'T', 'V'};
inline constexpr zstring_view snapshot_config_file = "/tmp/config.tar.gz";

enum class snapshot_type : uint32_t {
    data = 0x44415441,   // "DATA"
    config = 0x434f4e46, // "CONF"
};

struct snapshot_record {
    uint32_t block;
    uint32_t seq;
    uint32_t length;
    md5_digest md5;
};

struct snapshot_end {
    uint32_t next_free; // the block behind the data records
    uint32_t seq;       // that of the last of them; random if there is none
};

struct snapshot_config {
    std::optional<snapshot_record> volatile_copy;
    std::optional<snapshot_record> sentinel;
};

// Both fail only when the flash cannot be read.
[[nodiscard]] VX_EXPORT std::optional<snapshot_end> snapshot_next_free(volume& flash);
[[nodiscard]] VX_EXPORT std::optional<snapshot_config> config_find(volume& flash);

VX_EXPORT bool snapshot_write_file(volume& flash, uint32_t block, zstring_view file, uint32_t seq, snapshot_type type);

// Returns the block behind the record. A payload that does not match its digest leaves no file.
[[nodiscard]] VX_EXPORT std::optional<uint32_t> snapshot_read_file(volume& flash, uint32_t block, zstring_view file,
                                                                   snapshot_type type);

// These write `snapshot_config_file` as one of the two copies.
VX_EXPORT bool sentinel_write(volume& flash, uint32_t seq);
VX_EXPORT bool volatile_write(volume& flash, uint32_t seq);

// Erases copies of the configuration that belong to an earlier data record, and restores a missing or outdated one.
VX_EXPORT bool snapshot_sync(volume& flash);

[[nodiscard]] VX_EXPORT bool verify_file_hash(zstring_view file, const md5_digest& md5);

} // namespace vx
