// What the volumes library decides from bytes and files alone: identification, snapshot records, the state link and
// emptying a data volume. Devices and mounts are tried in the booted image.
#include "core/files.h"
#include "core/md5.h"
#include "core/spawn.h"
#include "storage/overlay/tree.h"
#include "storage/volumes/block.h"
#include "storage/volumes/fs_state.h"
#include "storage/volumes/snapshot.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace vx {
namespace {

using namespace std::literals;

constexpr uint32_t erase_block = 4096;

// Gives each test a directory of its own and removes it afterwards, with whatever the test left in
// it.
class in_a_directory : public testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so the member holds the real path from here on. A
    // constructor cannot use ASSERT_, which returns from the function.
    in_a_directory() { EXPECT_NE(mkdtemp(directory.data()), nullptr); }
    ~in_a_directory() override { EXPECT_EQ(run_command({"rm", "-r", directory}), 0); }

    void put(std::string_view path) const {
        const std::string file = concat(directory, "/", path);
        ASSERT_TRUE(mkdir_p(file.substr(0, file.rfind('/'))));
        ASSERT_TRUE(write_file(file, "x"));
    }

    [[nodiscard]] bool exists(std::string_view path) const {
        // lstat finds a link even if its target is missing, as it is for .fs_state, whose target
        // is a mere number.
        struct stat status{};
        return lstat(concat(directory, "/", path).c_str(), &status) == 0;
    }

    std::string directory = testing::TempDir() + "storage-XXXXXX";
};

// Raw flash in memory, which can be made to fail its reads.
class memory_flash final : public volume {
public:
    // The flash starts out erased, with size, block size and type already set, so tests need not
    // call init.
    explicit memory_flash(uint32_t blocks)
        : volume{"rootfs_data", "/dev/null"}, bytes_(size_t{blocks} * erase_block, erased_byte) {
        size = bytes_.size();
        block_size = erase_block;
        type = volume_type::nor_flash;
    }

    bool init() override { return true; }
    volume_content identify() override { return volume_content::unknown; }

    bool read(byte_span buffer, uint64_t offset) override {
        if (failing_reads || offset + buffer.size() > bytes_.size())
            return false;
        std::ranges::copy(std::span{bytes_}.subspan(offset, buffer.size()), buffer.begin());
        return true;
    }

    bool write(byte_view data, uint64_t offset) override {
        if (offset + data.size() > bytes_.size())
            return false;
        // Counts the writes that succeed, for the test that expects none. put_record copies into
        // the bytes directly and is not counted.
        ++writes;
        std::ranges::copy(data, bytes_.begin() + static_cast<ptrdiff_t>(offset));
        return true;
    }

    bool erase(uint64_t offset, uint64_t length) override {
        std::fill_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), length, erased_byte);
        return true;
    }

    // A record header as the image builder writes it, with the digest of `payload`.
    void put_record(uint32_t block, std::string_view kind, uint32_t seq, std::string_view payload) {
        // The header takes 32 bytes: four each for KSTV, the kind, the sequence number and the
        // length, then 16 for the digest. A payload of 5000 bytes thus makes 5032 and runs into a
        // second block.
        byte_writer out;
        out.bytes(bytes_of("KSTV")).bytes(bytes_of(kind)).u32(seq).u32(static_cast<uint32_t>(payload.size()));
        out.object(md5_of(bytes_of(payload))).bytes(bytes_of(payload));
        const byte_vector record = out.take();
        std::ranges::copy(record, bytes_.begin() + static_cast<ptrdiff_t>(size_t{block} * erase_block));
    }

    byte_vector bytes_;
    bool failing_reads = false;
    unsigned writes = 0;
};

TEST_F(in_a_directory, identification_reads_the_magic_numbers_at_the_offset) {
    constexpr uint64_t offset = 65536;
    // Writes a file of zeros with the given pieces placed relative to the offset, and identifies
    // it. Bytes before the offset stay zero, so reading from the start of the file would miss the
    // magic numbers.
    const auto identify = [&](std::initializer_list<std::pair<uint64_t, std::string_view>> pieces, uint64_t length) {
        std::string content(length, '\0');
        for (const auto& [at, bytes] : pieces)
            content.replace(offset + at, bytes.size(), bytes);
        const std::string path = directory + "/volume";
        EXPECT_TRUE(write_file(path, content));
        return block_file_identify(open_file(path, O_RDONLY)->get(), offset);
    };

    constexpr uint64_t enough = offset + 4096;
    EXPECT_EQ(identify({{0, "\x1f\x8b\x08\x00"sv}}, enough), volume_content::archive);
    EXPECT_EQ(identify({{0, "\xde\xad\xc0\xde"sv}}, enough), volume_content::reset_marker);
    EXPECT_EQ(identify({{1024, "\x10\x20\xf5\xf2"}}, enough), volume_content::f2fs);
    EXPECT_EQ(identify({{1080, "\x53\xef"}}, enough), volume_content::ext4);
    // The magic number 0xef53 is stored with its low byte first, so the swapped bytes do not
    // count.
    EXPECT_EQ(identify({{1080, "\xef\x53"}}, enough), volume_content::unknown);
    EXPECT_EQ(identify({{0, "\x1f\x8b\x08\x01"}}, enough), volume_content::unknown);
    EXPECT_EQ(identify({}, offset + 1028), volume_content::unreadable); // ends before the ext4 magic
    // Four bytes are enough for a marker at the start, because it is decided before the reads at
    // 1024 and 1080, which would fail here.
    EXPECT_EQ(identify({{0, "\xde\xad\xc0\xde"sv}}, offset + 4), volume_content::reset_marker);
}

// A volume in a file, as a block device holds one.
class file_volume final : public volume {
public:
    file_volume(std::string_view volume_name, std::string path) : volume{volume_name, std::move(path)} {}

    bool init() override { return true; }
    volume_content identify() override { return block_file_identify(open_file(blk, O_RDONLY)->get(), 0); }
};

TEST_F(in_a_directory, only_the_data_volume_is_formatted) {
    const std::string blank(1 << 20, '\0');
    for (const std::string_view name : {"rootfs"sv, "rootfs_data"sv}) {
        const std::string path = concat(directory, "/", name);
        ASSERT_TRUE(write_file(path, blank));
        file_volume target{name, path};
        // Formatting returns 0 for both names, as leaving a volume alone is a success.
        // BLKGETSIZE64 fails on a regular file, so the data volume gets ext4 and not f2fs.
        EXPECT_EQ(block_volume_format(target), 0) << name;
        EXPECT_EQ(target.identify(), name == "rootfs" ? volume_content::unknown : volume_content::ext4) << name;
    }
}

TEST(snapshot, the_data_records_end_where_a_sequence_number_is_skipped) {
    memory_flash flash{16};
    flash.put_record(0, "DATA", 7, std::string(5000, 'a')); // two blocks
    flash.put_record(2, "DATA", 8, "b");
    flash.put_record(3, "DATA", 10, "c");
    // Block 2 holds 8, the successor of 7. Block 3 holds 10 where 9 is due, so it counts as free
    // and the last valid number is 8.
    const auto end = snapshot_next_free(flash);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->next_free, 3U);
    EXPECT_EQ(end->seq, 8U);

    flash.put_record(3, "CONF", 8, "configuration");
    // Block 3 is the free block found above, and block 15 the last of the 16. The two copies are
    // told apart by where they lie, as their bytes are the same.
    flash.put_record(15, "CONF", 8, "configuration");
    const auto config = config_find(flash);
    ASSERT_TRUE(config && config->volatile_copy && config->sentinel);
    EXPECT_EQ(config->volatile_copy->block, 3U);
    EXPECT_EQ(config->sentinel->block, 15U);
    EXPECT_EQ(config->sentinel->md5, md5_of(bytes_of("configuration")));
}

TEST(snapshot, a_flash_that_cannot_be_read_is_not_written) {
    memory_flash flash{8};
    flash.put_record(0, "DATA", 1, "a");
    // Set after put_record, so a valid record is there but cannot be read. An unreadable flash
    // must not pass for an empty one, or the writes below could overwrite it.
    flash.failing_reads = true;
    EXPECT_FALSE(snapshot_next_free(flash));
    EXPECT_FALSE(volatile_write(flash, 2));
    EXPECT_FALSE(sentinel_write(flash, 2));
    EXPECT_EQ(flash.writes, 0U);
}

TEST_F(in_a_directory, a_record_comes_back_as_it_went_unless_its_payload_is_damaged) {
    memory_flash flash{8};
    const std::string payload(6000, 'p'), source = directory + "/in", copy = directory + "/out";
    ASSERT_TRUE(write_file(source, payload));
    ASSERT_TRUE(snapshot_write_file(flash, 1, source, 5, snapshot_type::data));
    // 6000 bytes and the header need two blocks, 1 and 2, so the next one is 3.
    EXPECT_EQ(snapshot_read_file(flash, 1, copy, snapshot_type::data), 3U);
    EXPECT_EQ(read_file(copy), payload);
    EXPECT_FALSE(snapshot_read_file(flash, 1, copy, snapshot_type::config));
    EXPECT_FALSE(snapshot_write_file(flash, 7, source, 5, snapshot_type::data)); // beyond the end

    // Byte 100 of the record is byte 68 of the payload, behind the 32-byte header. One flipped bit
    // must fail the digest and leave no output file.
    flash.bytes_[erase_block + 100] ^= 1;
    EXPECT_FALSE(snapshot_read_file(flash, 1, copy, snapshot_type::data));
    EXPECT_FALSE(exists("out"));
}

TEST_F(in_a_directory, the_state_link_reads_as_unknown_unless_it_holds_a_known_state) {
    EXPECT_EQ(fs_state_get(directory), fs_state::unknown);
    ASSERT_EQ(symlink("7", (directory + "/.fs_state").c_str()), 0);
    EXPECT_EQ(fs_state_get(directory), fs_state::unknown);
    // This has to replace the link that is already there, as symlink alone would fail on it.
    EXPECT_TRUE(fs_state_set(directory, fs_state::ready));
    EXPECT_EQ(read_link(directory + "/.fs_state"), "2");
    EXPECT_EQ(fs_state_get(directory), fs_state::ready);
}

TEST_F(in_a_directory, emptying_a_volume_reaches_hidden_directories_and_follows_no_links) {
    const std::string outside = directory + "/outside", volume = directory + "/volume";
    for (const char* path : {"outside/file", "volume/upper/etc/config/network", "volume/upper/root/.ssh/keys",
                             "volume/upper/.hidden/deep/file", "volume/upper/sysupgrade.tgz", "volume/sysupgrade.tgz",
                             "volume/lost+found/#12"})
        put(path);
    // The link points at a directory, so a walk that followed it would delete outside/file.
    ASSERT_EQ(symlink(outside.c_str(), (volume + "/upper/link").c_str()), 0);
    ASSERT_TRUE(fs_state_set(volume, fs_state::pending));

    // Both archives stay, and with them upper/, which is then not empty.
    overlay_delete(volume, backup_archive::keep);
    for (const char* kept : {"outside/file", "volume/.fs_state", "volume/lost+found", "volume/sysupgrade.tgz",
                             "volume/upper/sysupgrade.tgz"})
        EXPECT_TRUE(exists(kept)) << kept;
    for (const char* gone : {"volume/upper/etc", "volume/upper/root", "volume/upper/.hidden", "volume/upper/link",
                             "volume/lost+found/#12"})
        EXPECT_FALSE(exists(gone)) << gone;

    overlay_delete(volume, backup_archive::remove);
    EXPECT_FALSE(exists("volume/sysupgrade.tgz"));
    EXPECT_TRUE(exists("volume/.fs_state") && exists("outside/file"));
}

} // namespace
} // namespace vx
