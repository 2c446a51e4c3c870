#include "init/varoz/system/board.h"

#include "core/files.h"

#include <algorithm>
#include <ctime>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

namespace vx::init {
namespace {

constexpr uint64_t kibibyte = 1024;

struct release_field {
    std::string_view key;
    std::string_view member;
};

constexpr release_field release_fields[] = {
    {"NAME", "distribution"},
    {"VERSION", "version"},
    {"BUILD_ID", "revision"},
    {"VERSION_CODENAME", "codename"},
    {"KESTOVA_BOARD", "target"},
    {"KESTOVA_RELEASE", "description"},
    {"KESTOVA_BUILD_DATE", "builddate"},
    {"FIRMWARE_URL", "firmware_url"},
};

// The non-empty values of the "key: value" lines that have one of the keys.
std::vector<std::string_view> values_of(std::string_view text, std::initializer_list<std::string_view> keys) {
    std::vector<std::string_view> values;
    for (const std::string_view line : split(text, '\n')) {
        const auto [key, rest] = split_once(line, ':');
        const std::string_view value = trim(rest.value_or(""));
        if (!value.empty() &&
            std::ranges::any_of(keys, [&](auto wanted) { return equal_ignoring_case(trim(key), wanted); }))
            values.push_back(value);
    }
    return values;
}

// Up to the first line end, or the first NUL of a device-tree property.
std::optional<std::string> first_line(zstring_view path) {
    std::string text = read_file(path).value_or("");
    text.resize(std::min(text.find_first_of(std::string_view{"\n\0", 2}), text.size()));
    return text.empty() ? std::nullopt : std::optional{text};
}

std::optional<std::string> model_name(std::string_view cpuinfo) {
    for (const char* path : {"/tmp/sysinfo/model", "/proc/device-tree/model"}) {
        if (auto model = first_line(path))
            return model;
    }
    const auto models = values_of(cpuinfo, {"machine", "hardware"});
    return models.empty() ? std::nullopt : std::optional<std::string>{models.front()};
}

std::optional<std::string> board_name() {
    if (auto name = first_line("/tmp/sysinfo/board_name"))
        return name;
    auto compatible = first_line("/proc/device-tree/compatible");
    if (compatible)
        std::ranges::replace(*compatible, ',', '-');
    return compatible;
}

// A later mount hides an earlier one.
std::optional<std::string> type_mounted_on(std::string_view mounts, std::string_view mount_point) {
    std::optional<std::string> type;
    for (const std::string_view line : split(mounts, '\n')) {
        const auto fields = split_words(line);
        if (fields.size() > 2 && fields[1] == mount_point)
            type = fields[2];
    }
    return type;
}

std::string unquote(std::string_view text) {
    std::string plain;
    char open_quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size())
            plain += text[++i];
        else if (!open_quote && (c == '"' || c == '\''))
            open_quote = c;
        else if (c == open_quote)
            open_quote = 0;
        else
            plain += c;
    }
    return plain;
}

void add_if_known(blob_buf& out, std::string_view name, const std::optional<std::string>& text) {
    if (text)
        blobmsg_add_string(out, name, *text);
}

uint64_t local_time() {
    tzset(); // the zone may have been set since varoz started
    // time() may lag the clock by up to a tick, behind what the caller has just read.
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    const time_t now = clock.tv_sec;
    tm local{};
    localtime_r(&now, &local);
    return static_cast<uint64_t>(now + local.tm_gmtoff);
}

uint64_t meminfo_bytes(std::string_view meminfo, std::string_view key) {
    auto values = values_of(meminfo, {key});
    return values.empty() ? 0 : take_number<uint64_t>(values.front()).value_or(0) * kibibyte;
}

void add_memory(blob_buf& out, const struct sysinfo& system) {
    const uint64_t unit = system.mem_unit;
    const std::string meminfo = read_file("/proc/meminfo").value_or("");

    const auto table = blobmsg_table(out, "memory");
    blobmsg_add_u64(out, "total", unit * system.totalram);
    blobmsg_add_u64(out, "free", unit * system.freeram);
    blobmsg_add_u64(out, "shared", unit * system.sharedram);
    blobmsg_add_u64(out, "buffered", unit * system.bufferram);
    blobmsg_add_u64(out, "available", meminfo_bytes(meminfo, "MemAvailable"));
    blobmsg_add_u64(out, "cached", meminfo_bytes(meminfo, "Cached"));
}

void add_file_system(blob_buf& out, std::string_view name, const char* mount_point) {
    struct statvfs figures{};
    if (statvfs(mount_point, &figures) < 0)
        return;
    const uint64_t block = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;

    const auto table = blobmsg_table(out, name);
    blobmsg_add_u64(out, "total", block * figures.f_blocks / kibibyte);
    blobmsg_add_u64(out, "free", block * figures.f_bfree / kibibyte);
    blobmsg_add_u64(out, "used", block * (figures.f_blocks - figures.f_bfree) / kibibyte);
    blobmsg_add_u64(out, "avail", block * figures.f_bavail / kibibyte);
}

} // namespace

std::optional<std::string> processor_name(std::string_view cpuinfo) {
    for (const std::string_view value : values_of(cpuinfo, {"system type", "processor", "cpu", "model name"})) {
        if (!parse_number<uint64_t>(value, any_base))
            return std::string{value};
    }
    return std::nullopt;
}

std::optional<std::string> root_file_system_type(std::string_view mounts) {
    auto type = type_mounted_on(mounts, "/");
    return type == "overlay" ? type_mounted_on(mounts, "/rom") : type;
}

void add_release(blob_buf& out, std::string_view os_release) {
    const auto table = blobmsg_table(out, "release");
    for (const std::string_view line : split(os_release, '\n')) {
        const auto [key, value] = split_once(line, '=');
        for (const release_field& field : release_fields) {
            if (value && equal_ignoring_case(key, field.key))
                blobmsg_add_string(out, field.member, unquote(*value));
        }
    }
}

void add_board_identity(blob_buf& out, bool booted_from_initramfs) {
    if (utsname system{}; uname(&system) == 0) {
        blobmsg_add_string(out, "kernel", system.release);
        blobmsg_add_string(out, "hostname", system.nodename);
    }
    const std::string cpuinfo = read_file("/proc/cpuinfo").value_or("");
    add_if_known(out, "system", processor_name(cpuinfo));
    add_if_known(out, "model", model_name(cpuinfo));
    add_if_known(out, "board_name", board_name());
    add_if_known(out, "rootfs_type",
                 booted_from_initramfs ? "initramfs"
                                       : root_file_system_type(read_file("/proc/self/mounts").value_or("")));
    if (const auto os_release = read_file("/usr/lib/os-release"))
        add_release(out, *os_release);
}

bool add_resource_figures(blob_buf& out) {
    struct sysinfo system{};
    if (sysinfo(&system) < 0)
        return false;

    blobmsg_add_u64(out, "localtime", local_time());
    blobmsg_add_u32(out, "uptime", static_cast<uint32_t>(system.uptime));
    {
        const auto loads = blobmsg_array(out, "load");
        for (const auto load : system.loads)
            blobmsg_add_u32(out, {}, static_cast<uint32_t>(load));
    }
    add_memory(out, system);
    add_file_system(out, "root", "/");
    add_file_system(out, "tmp", "/tmp");

    const auto swap = blobmsg_table(out, "swap");
    blobmsg_add_u64(out, "total", uint64_t{system.mem_unit} * system.totalswap);
    blobmsg_add_u64(out, "free", uint64_t{system.mem_unit} * system.freeswap);
    return true;
}

} // namespace vx::init
