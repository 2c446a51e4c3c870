#include "storage/mtd/commands.h"

#include "core/files.h"
#include "core/md5.h"
#include "storage/common/markers.h"
#include "storage/mtd/jffs2.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace vx::mtd {
namespace {

// A file, or standard input for "-".
struct image_file {
    explicit image_file(zstring_view path)
        : name{path == "-" ? zstring_view{"<stdin>"} : path},
          fd{path == "-" ? unique_fd{dup(STDIN_FILENO)} : open_file(path, O_RDONLY).value_or(unique_fd{})} {}

    // The next `length` bytes; fewer only at the end.
    [[nodiscard]] sys_result<byte_vector> read(size_t length) const {
        byte_vector piece(length);
        return read_full(fd.get(), piece).transform([&](size_t count) {
            piece.resize(count);
            return std::move(piece);
        });
    }

    zstring_view name;
    unique_fd fd;
};

bool unlock(partition& target, const reporter& report) {
    report.status("Unlocking %s ...\n", target.name.c_str());
    const auto unlocked = target.flash.unlock();
    if (!unlocked)
        std::fprintf(stderr, "Failed to unlock %s: %s\n", target.name.c_str(), std::strerror(unlocked.error()));
    return unlocked.has_value();
}

// What has been erased beforehand is unlocked already.
void unlock_for_writing(partition& target, const settings& options) {
    if (!std::ranges::contains(options.erase_first, std::string_view{target.name}))
        unlock(target, options.report);
}

// Reads a partition as it has been written: without its bad blocks.
class flash_reader {
public:
    flash_reader(const partition& source, uint32_t offset) : source_{source}, position_{offset} {}

    // At most `limit` bytes, and at most up to the end of an erase block. Nothing at the partition's end.
    byte_vector next(size_t limit) {
        const uint32_t block_size = source_.flash.erase_size();
        for (; position_ < source_.flash.size(); position_ += block_size) {
            const uint32_t into_block = position_ % block_size;
            if (source_.is_bad_block(position_ - into_block)) {
                std::fprintf(stderr, "skipping bad block at 0x%08x\n", position_ - into_block);
                continue;
            }
            byte_vector piece(std::min<size_t>(limit, block_size - into_block));
            source_.read(position_, piece);
            position_ += static_cast<uint32_t>(piece.size());
            return piece;
        }
        return {};
    }

private:
    const partition& source_;
    uint32_t position_;
};

jffs2_file load_jffs2_file(zstring_view path) {
    struct stat status{};
    auto contents = read_file(path);
    if (!contents || stat(path.c_str(), &status) < 0)
        fatal("Couldn't open image file: %s!\n", path.c_str());
    return {
        .name = std::string{base_name(path)},
        .contents = std::move(*contents),
        .permissions = status.st_mode & ALLPERMS,
        .time = static_cast<uint32_t>(status.st_mtime),
    };
}

std::vector<partition> open_targets(std::string_view list) {
    std::vector<partition> targets;
    for (const std::string_view name : split(list, ':')) {
        auto target = partition::try_open(name, O_RDWR);
        if (!target)
            fatal("Could not open mtd device: %s\nCan't open device for writing!\n", std::string{name}.c_str());
        targets.push_back(std::move(*target));
    }
    return targets;
}

// Writes an image, and a file in place of its first end marker.
class image_copier {
public:
    image_copier(const settings& options, const image_file& image, size_t block_size)
        : options_{options}, image_{image}, block_size_{block_size},
          file_{options.jffs2_file.transform(load_jffs2_file)}, block_{read_block()} {}

    [[nodiscard]] bool has_magic() const { return block_.size() >= sizeof(marker); }

    void copy_to(flash_writer& writer) {
        for (uint64_t offset = 0; !block_.empty(); offset += block_size_, block_ = read_block()) {
            if (file_ && offset >= options_.first_marker_offset && has_marker(block_, end_marker)) {
                append_file(writer);
                continue;
            }
            if (file_ && classify_block(block_) == block_content::nodes)
                appender_.scan(block_);
            writer.write(block_);
        }
        writer.finish_block();
        options_.report.end_marks();
        if (file_)
            std::fprintf(stderr, "Warning: %s has no jffs2 end marker, %s was left out\n", image_.name.c_str(),
                         options_.jffs2_file->c_str());
    }

private:
    byte_vector read_block() {
        auto block = image_.read(block_size_);
        if (!block)
            fatal("\nFailed to read %s: %s\n", image_.name.c_str(), std::strerror(block.error()));
        return std::move(*block);
    }

    // The nodes take the place of as many blocks of the image, so that what follows stays where it belongs.
    void append_file(flash_writer& writer) {
        options_.report.status("\nAppending jffs2 data from %s to %s..\n.", options_.jffs2_file->c_str(),
                               writer.target().name.c_str());
        options_.report.begin_marks();
        const byte_vector nodes = appender_.encode(*file_, block_size_);
        file_.reset();
        writer.write(nodes);
        for (size_t replaced = block_size_; replaced < nodes.size(); replaced += block_size_)
            read_block();
    }

    const settings& options_;
    const image_file& image_;
    size_t block_size_;
    std::optional<jffs2_file> file_; // until it has been written
    jffs2_appender appender_;
    byte_vector block_;
};

// Shows the appender the file system, and returns the offset of the first block that is not part of it.
uint32_t scan_file_system(const partition& target, jffs2_appender& appender) {
    byte_vector block(target.flash.erase_size());
    uint32_t offset = 0;
    for (; offset < target.flash.size(); offset += target.flash.erase_size()) {
        if (target.is_bad_block(offset))
            continue;
        target.read(offset, block);
        const block_content content = classify_block(block);
        if (content == block_content::big_endian_nodes)
            fatal("Error: wrong endianness filesystem\n");
        if (content == block_content::other)
            break;
        appender.scan(block);
    }
    return offset;
}

size_t usable_bytes_from(const partition& target, uint32_t offset) {
    size_t bytes = 0;
    for (; offset < target.flash.size(); offset += target.flash.erase_size())
        bytes += target.is_bad_block(offset) ? 0 : target.flash.erase_size();
    return bytes;
}

} // namespace

bool unlock_command(const settings& options, const operands& given) {
    partition target = partition::open(given.device, O_RDWR);
    return unlock(target, options.report);
}

bool erase_command(const settings& options, const operands& given) {
    partition target = partition::open(given.device, O_RDWR);
    unlock(target, options.report);
    options.report.status("Erasing %s ...\n", target.name.c_str());

    bool erased = true;
    for (uint32_t offset = 0; offset < target.flash.size(); offset += target.flash.erase_size()) {
        if (target.is_bad_block(offset)) {
            options.report.status("\nSkipping bad block at 0x%x   ", offset);
        } else if (!target.flash.erase_block(offset)) {
            std::fprintf(stderr, "Failed to erase block on %s at 0x%x\n", target.name.c_str(), offset);
            erased = false;
        }
    }
    return erased;
}

bool verify_command(const settings& options, const operands& given) {
    const image_file image{given.file};
    options.report.status("Verifying %s against %s ...\n", given.device.c_str(), image.name.c_str());
    const partition source = partition::open(given.device, O_RDONLY);

    flash_reader flash{source, 0};
    md5_context image_hash, flash_hash;
    for (;;) {
        const auto piece = image.read(source.flash.erase_size());
        if (!piece)
            fatal("Failed to hash %s\n", image.name.c_str());
        if (piece->empty())
            break;
        md5_hash(*piece, image_hash);
        md5_hash(flash.next(piece->size()), flash_hash);
    }

    const std::string found = to_hex(md5_end(flash_hash)), wanted = to_hex(md5_end(image_hash));
    std::fprintf(stderr, "%s - %s\n%s - %s\n%s\n", found.c_str(), source.name.c_str(), wanted.c_str(),
                 image.name.c_str(), found == wanted ? "Success" : "Failed");
    return found == wanted;
}

bool dump_command(const settings& options, const operands& given) {
    options.report.status("Dumping %s ...\n", given.device.c_str());
    const partition source = partition::open(given.device, O_RDONLY);

    flash_reader flash{source, options.dump_offset};
    for (size_t left = options.dump_length.value_or(source.flash.size()); left != 0;) {
        const byte_vector piece = flash.next(left);
        if (piece.empty())
            break;
        if (const auto written = write_all(STDOUT_FILENO, piece); !written)
            fatal("Failed to write the dump: %s\n", std::strerror(written.error()));
        left -= piece.size();
    }
    return true;
}

bool write_command(const settings& options, const operands& given) {
    const image_file image{given.file};
    if (!image.fd)
        fatal("Couldn't open image file: %s!\n", image.name.c_str());
    std::vector<partition> targets = open_targets(given.device);

    image_copier copier{options, image, targets.front().flash.erase_size()};
    if (!copier.has_magic()) {
        std::fputs("Could not get image magic\n", stderr);
        if (!options.force)
            fatal("Image check failed.\n");
    }
    if (!erase_named_devices(options))
        return false;

    for (partition& target : targets)
        unlock_for_writing(target, options);
    flash_writer writer{targets, options.write, options.report, std::string{image.name}};
    copier.copy_to(writer);
    return true;
}

bool jffs2write_command(const settings& options, const operands& given) {
    const jffs2_file file = load_jffs2_file(given.file);
    partition target = partition::open(given.device, O_RDWR);
    if (!erase_named_devices(options))
        return false;
    unlock_for_writing(target, options);
    options.report.status("Appending %s to jffs2 partition %s\n", given.file.c_str(), target.name.c_str());

    jffs2_appender appender{std::string{options.jffs2_directory}};
    const uint32_t end = scan_file_system(target, appender);
    const byte_vector nodes = appender.encode(file, target.flash.erase_size());
    if (nodes.size() > usable_bytes_from(target, end))
        fatal("Error: No room for additional data\n");

    flash_writer writer{{&target, 1}, {.offset = end}, options.report, std::nullopt};
    writer.write(nodes);
    options.report.end_marks();
    return true;
}

bool erase_named_devices(const settings& options) {
    return std::ranges::all_of(options.erase_first,
                               [&](zstring_view device) { return erase_command(options, {.device = device}); });
}

} // namespace vx::mtd
