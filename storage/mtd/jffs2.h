// Adding one file to a little-endian jffs2 file system that is not mounted. Such a file system is a log of nodes, so a
// file is added by appending its nodes, with numbers above all those in use.
#pragma once

#include "core/bytes.h"

#include <cstdint>
#include <string>

namespace vx::mtd {

enum class block_content : uint8_t { nodes, big_endian_nodes, other };

[[nodiscard]] block_content classify_block(byte_view block);

struct jffs2_file {
    std::string name;
    std::string contents;
    uint32_t permissions;
    uint32_t time;
};

class jffs2_appender {
public:
    // The file goes into this directory of the root, which is made if it is missing; without a name, into the root.
    explicit jffs2_appender(std::string directory = {}) : directory_{std::move(directory)} {}

    // Takes note of the nodes in an erase block of the existing file system.
    void scan(byte_view block);

    // Whole erase blocks with the file's nodes, and a last one with the end marker.
    [[nodiscard]] byte_vector encode(const jffs2_file& file, size_t block_size) const;

private:
    void scan_directory_entry(byte_reader& node);

    std::string directory_;
    uint32_t directory_inode_ = 0; // according to its newest entry; 0 if there is no such directory
    uint32_t directory_version_ = 0;
    uint32_t highest_inode_ = 1;
    uint32_t highest_version_ = 0;
};

} // namespace vx::mtd
