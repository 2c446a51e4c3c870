#include "netmgr/kernel/sysfs.h"

#include "core/files.h"

namespace vx::netmgr {

std::string sysfs_path(std::string_view ifname, std::string_view file) {
    return concat("/sys/class/net/", ifname, "/", file);
}

std::string sysctl_path(std::string_view directory, std::string_view ifname, std::string_view file) {
    return concat("/proc/sys/net/", directory, "/", ifname, "/", file);
}

std::optional<int64_t> read_number_setting(zstring_view path) {
    return parse_number<int64_t>(trim(read_file(path).value_or("")));
}

sys_result<> write_number_setting(zstring_view path, int64_t value) {
    return write_setting(path, std::to_string(value));
}

void system_tcp_l3mdev(bool accept) {
    write_number_setting("/proc/sys/net/ipv4/tcp_l3mdev_accept", accept);
}

void system_udp_l3mdev(bool accept) {
    write_number_setting("/proc/sys/net/ipv4/udp_l3mdev_accept", accept);
}

std::optional<uint32_t> system_get_ipv6_mtu(std::string_view ifname) {
    return read_number_setting(sysctl_path("ipv6/conf", ifname, "mtu"));
}

sys_result<> system_set_ipv6_mtu(std::string_view ifname, uint32_t mtu) {
    return write_number_setting(sysctl_path("ipv6/conf", ifname, "mtu"), mtu);
}

} // namespace vx::netmgr
