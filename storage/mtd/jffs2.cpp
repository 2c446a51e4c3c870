#include "storage/mtd/jffs2.h"

#include "storage/common/crc32.h"
#include "storage/common/markers.h"

#include <dirent.h>
#include <sys/stat.h>

namespace vx::mtd {
namespace {

constexpr auto little = std::endian::little;

constexpr uint16_t directory_entry_node = 0xe001;
constexpr uint16_t inode_node = 0xe002;
constexpr uint32_t root_inode = 1;

constexpr size_t node_alignment = 4;
constexpr size_t node_header_size = 12;
constexpr size_t directory_entry_size = 40; // without the name
constexpr size_t inode_size = 68;           // without the data
constexpr size_t page_size = 4096;          // the data of a node must not cross into the file's next page

uint32_t crc_of(byte_view data) {
    return crc32_update(0, data);
}

struct inode {
    uint32_t number;
    uint32_t mode;
    uint32_t size;
    uint32_t time;
};

// Lays nodes into erase blocks, none of them across a boundary.
class node_log {
public:
    node_log(size_t block_size, uint32_t last_version) : block_size_{block_size}, version_{last_version} {}

    void add_directory_entry(uint32_t parent, std::string_view name, const inode& target) {
        byte_writer node = begin_node(directory_entry_node, directory_entry_size + name.size());
        node.number(parent, little).number(++version_, little).number(target.number, little);
        node.number(target.time, little).u8(static_cast<uint8_t>(name.size())).u8(IFTODT(target.mode)).zeros(2);
        const uint32_t node_crc = crc_of(node.view());
        add(node.number(node_crc, little).number(crc_of(bytes_of(name)), little).text(name).view());
    }

    // An inode node for each piece of the contents, or one without data.
    void add_inode(const inode& file, byte_view contents) {
        size_t offset = 0;
        do {
            if (room() <= inode_size)
                finish_block();
            const size_t length =
                std::min({contents.size() - offset, page_size - offset % page_size, room() - inode_size});
            add_inode_node(file, static_cast<uint32_t>(offset), contents.subspan(offset, length));
            offset += length;
        } while (offset < contents.size());
    }

    byte_vector finish() {
        finish_block();
        add(end_marker);
        finish_block();
        return std::move(blocks_);
    }

private:
    static byte_writer begin_node(uint16_t type, size_t length) {
        byte_writer node;
        node.number(jffs2_magic, little).number(type, little).number(static_cast<uint32_t>(length), little);
        node.number(crc_of(node.view()), little);
        return node;
    }

    void add_inode_node(const inode& file, uint32_t offset, byte_view data) {
        const auto length = static_cast<uint32_t>(data.size());
        const uint32_t owner_and_group = 0, compression_and_flags = 0;

        byte_writer node = begin_node(inode_node, inode_size + length);
        for (const uint32_t field : {file.number, ++version_, file.mode, owner_and_group, file.size, file.time,
                                     file.time, file.time, offset, length, length, compression_and_flags})
            node.number(field, little);
        const uint32_t node_crc = crc_of(node.view());
        add(node.number(crc_of(data), little).number(node_crc, little).bytes(data).view());
    }

    [[nodiscard]] size_t room() const { return block_size_ - blocks_.size() % block_size_; }

    void finish_block() { blocks_.resize(blocks_.size() + room() % block_size_, erased_byte); }

    void add(byte_view node) {
        if (node.size() > room())
            finish_block();
        blocks_.insert(blocks_.end(), node.begin(), node.end());
        blocks_.resize(align_up(blocks_.size(), node_alignment), erased_byte);
    }

    size_t block_size_;
    uint32_t version_;
    byte_vector blocks_;
};

// The node at the front of `data`, if there is a sound header.
byte_view node_at(byte_view data) {
    byte_reader header{data};
    const auto magic = header.number<uint16_t>(little);
    header.skip(sizeof(uint16_t));
    const auto length = header.number<uint32_t>(little);
    const size_t checked = header.offset();
    const auto crc = header.number<uint32_t>(little);
    const bool sound = header.ok() && magic == jffs2_magic && crc == crc_of(data.first(checked));
    return sound && length >= node_header_size && length <= data.size() ? data.first(length) : byte_view{};
}

} // namespace

block_content classify_block(byte_view block) {
    const auto magic = byte_reader{block}.number<uint16_t>(little);
    if (magic == jffs2_magic)
        return block_content::nodes;
    return magic == std::byteswap(jffs2_magic) ? block_content::big_endian_nodes : block_content::other;
}

void jffs2_appender::scan(byte_view block) {
    while (!block.empty()) {
        const byte_view bytes = node_at(block);
        block = block.subspan(std::min(block.size(), align_up(std::max(bytes.size(), size_t{1}), node_alignment)));

        byte_reader node{bytes};
        node.skip(sizeof(jffs2_magic));
        const auto type = node.number<uint16_t>(little);
        node.skip(node_header_size - node.offset());
        if (type == inode_node)
            highest_inode_ = std::max(highest_inode_, node.number<uint32_t>(little));
        else if (type == directory_entry_node)
            scan_directory_entry(node);
    }
}

void jffs2_appender::scan_directory_entry(byte_reader& node) {
    const auto parent = node.number<uint32_t>(little);
    const auto version = node.number<uint32_t>(little);
    const auto target = node.number<uint32_t>(little);
    node.skip(sizeof(uint32_t)); // the time
    const uint8_t name_length = node.u8();
    const uint8_t type = node.u8();
    node.skip(directory_entry_size - node.offset());
    const std::string_view name = node.text(name_length);
    if (!node.ok())
        return;

    highest_inode_ = std::max(highest_inode_, target);
    highest_version_ = std::max(highest_version_, version);
    if (parent == root_inode && name == directory_ && version >= directory_version_) {
        directory_version_ = version;
        directory_inode_ = type == DT_DIR ? target : 0;
    }
}

byte_vector jffs2_appender::encode(const jffs2_file& file, size_t block_size) const {
    node_log log{block_size, highest_version_};
    uint32_t last_inode = highest_inode_;

    uint32_t parent = directory_.empty() ? root_inode : directory_inode_;
    if (parent == 0) {
        const inode directory{.number = ++last_inode, .mode = S_IFDIR | 0755, .size = 0, .time = file.time};
        log.add_inode(directory, {});
        log.add_directory_entry(root_inode, directory_, directory);
        parent = directory.number;
    }

    const inode added{
        .number = ++last_inode,
        .mode = S_IFREG | file.permissions,
        .size = static_cast<uint32_t>(file.contents.size()),
        .time = file.time,
    };
    // The name comes last, so that an interrupted write leaves no part of a file behind.
    log.add_inode(added, bytes_of(file.contents));
    log.add_directory_entry(parent, file.name, added);
    return log.finish();
}

} // namespace vx::mtd
