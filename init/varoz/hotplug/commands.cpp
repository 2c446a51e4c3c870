/*
 * Carries out the commands that hotplug rules give for a device event. make_device_node works at
 * once in the calling process, while the other two are bodies for child processes: exec_with_event
 * replaces the child with a program, and load_firmware streams a file into the device's sysfs
 * files. Failures are logged or passed over, and none is reported to the rules.
 */
#include "init/varoz/hotplug/commands.h"

#include "core/files.h"
#include "init/common/process.h"
#include "init/varoz/log.h"

#include <array>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vx::init {
namespace {

constexpr size_t max_exec_words = 7;

void give_to_group(const std::string& path, const std::string& name) {
    // getgrnam may leave errno alone when the group simply doesn't exist. Cleared, the log shows 0
    // for that case instead of an older error.
    errno = 0;
    const group* found = getgrnam(name.c_str());
    if (!found || chown(path.c_str(), 0, found->gr_gid) < 0)
        ulog(LOG_ERR, "cannot set group %s for %s (%s: %d)\n", name.c_str(), path.c_str(), found ? "chown" : "getgrnam",
             errno);
}

unique_fd open_or_log(const std::string& path, int access) {
    auto file = open_file(path, access);
    if (!file)
        ulog(LOG_ERR, "Failed to open %s: %m\n", path.c_str());
    // A failed open becomes an empty descriptor, which callers test for like a bool.
    return std::move(file).value_or(unique_fd{});
}

// Without a file the kernel is given no data, which it takes for "not found".
unique_fd open_firmware(const std::string& path) {
    if (access(path.c_str(), F_OK) == 0)
        return open_or_log(path, O_RDONLY);
    ulog(LOG_ERR, "Could not find firmware %s: %m\n", path.c_str());
    return {};
}

bool copy_all(int source, int target) {
    std::array<uint8_t, 4096> piece;
    for (;;) {
        const auto length = read_full(source, piece);
        // No value means a failed read and gives false; a length of 0 is the end of the file and
        // gives true. With full reads, 10000 bytes go out as 4096, 4096 and 1808.
        if (!length || *length == 0)
            return length.has_value();
        if (!write_all(target, byte_view{piece}.first(*length)))
            return false;
    }
}

// The kernel's protocol: "1" to the loading file, the bytes to the data file, then "0" to finish or "-1" to give up.
void feed_firmware(const std::string& path, const std::string& device) {
    const std::string loading_path = device + "/loading";
    const std::string data_path = device + "/data";

    const unique_fd firmware = open_firmware(path);
    const unique_fd loading = open_or_log(loading_path, O_WRONLY);
    if (!loading)
        return;
    // The kernel has to see the "1" before it accepts any bytes, so this comes ahead of opening
    // the data file. The loading file stays open for the closing word.
    if (!write_all(loading.get(), "1")) {
        ulog(LOG_ERR, "Failed to write to %s: %m\n", loading_path.c_str());
        return;
    }
    const unique_fd data = open_or_log(data_path, O_WRONLY);
    if (!data)
        return;

    // A missing file counts as complete, so "0" follows at once with no bytes sent. Only a copy
    // that broke off leads to "-1".
    const bool complete = !firmware || copy_all(firmware.get(), data.get());
    if (!complete)
        ulog(LOG_ERR, "failed to write firmware file %s to %s: %m\n", path.c_str(), data_path.c_str());
    if (!write_all(loading.get(), complete ? "0" : "-1"))
        ulog(LOG_ERR, "failed to write to %s: %m\n", loading_path.c_str());
    ulog(debug(2), "Done loading %s\n", path.c_str());
}

} // namespace

std::optional<zstring_view> event_variable(blob_attr event, std::string_view name) {
    const blob_attr member = blobmsg_find(event, name, BLOBMSG_TYPE_STRING);
    return member ? std::optional{blobmsg_get_string(member)} : std::nullopt;
}

void make_device_node(blob_attr event, const command_line& arguments) {
    const auto major_number = parse_number<unsigned>(event_variable(event, "MAJOR").value_or(""));
    const auto minor_number = parse_number<unsigned>(event_variable(event, "MINOR").value_or(""));
    const auto subsystem = event_variable(event, "SUBSYSTEM");
    // Many events carry no device numbers, so this returns without a log message.
    if (arguments.size() < 2 || !major_number || !minor_number || !subsystem)
        return;

    const std::string& path = arguments[0];
    const mode_t type = *subsystem == "block" ? S_IFBLK : S_IFCHR;
    // The mode is read as octal, so "0660" gives read and write to owner and group. An unreadable
    // one becomes 0, and the mask keeps bits of the file type from coming in through the rule.
    const mode_t permissions = parse_number<mode_t>(arguments[1], 8).value_or(0) & ALLPERMS;

    // With a umask of 022 a mode of 0660 would end up as 0640. The mask belongs to the whole
    // process, so the old one is put back straight after mknod.
    const mode_t old_mask = umask(0);
    mkdir_p(directory_name(path), 0755);
    mknod(path.c_str(), type | permissions, makedev(*major_number, *minor_number));
    umask(old_mask);
    if (arguments.size() > 2)
        give_to_group(path, arguments[2]);
}

int exec_with_event(blob_attr event, const command_line& arguments) {
    // Changes the environment of the whole process, which is why this must run in a child. A
    // variable of the same name is replaced by the event's.
    for (const blob_attr variable : blobmsg_children(event))
        setenv(blobmsg_name(variable).c_str(), blobmsg_get_string(variable).c_str(), 1);
    silence_streams();

    command_line command = arguments;
    // The limit counts the program itself, so at most six arguments are passed on.
    command.resize(std::min(command.size(), max_exec_words));
    exec_command(command);
    // Reached only when the exec fails, as a successful one does not return.
    return EXIT_FAILURE;
}

int load_firmware(blob_attr event, const command_line& arguments) {
    const zstring_view directory = arguments.empty() ? zstring_view{} : arguments.front();
    const zstring_view name = event_variable(event, "FIRMWARE").value_or("");
    const zstring_view device = event_variable(event, "DEVPATH").value_or("");

    ulog(debug(2), "Firmware request for %s/%s\n", directory.c_str(), name.c_str());
    if (directory.empty() || name.empty() || device.empty())
        ulog(LOG_ERR, "Request for unknown firmware %s/%s\n", directory.c_str(), name.c_str());
    else
        feed_firmware(concat(directory, "/", name), concat("/sys/", device));
    // Nothing depends on this status: exec_queue looks at exit codes for button jobs only.
    return EXIT_FAILURE;
}

} // namespace vx::init
