// The life of devices, from configuration text to the real kernel.

#include "config/uci.h"
#include "core/blobmsg_json.h"
#include "netmgr/device/config.h"
#include "netmgr/device/master.h"
#include "netmgr/handler_description.h"
#include "netmgr/kernel/link.h"
#include "netmgr/tests/private_network.h"

namespace vx::netmgr {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using enum device_event;

owned_blob json(std::string_view line) {
    return parse_handler_descriptions(line).at(0);
}

std::string net(const std::string& file) {
    return setting("/sys/class/net/" + file);
}

bool is_up(const std::string& name) {
    return (parse_number<unsigned>(net(name + "/flags"), 16).value_or(0) & IFF_UP) != 0;
}

std::vector<std::string> ports_of(const std::string& bridge) {
    return list_directory("/sys/class/net/" + bridge + "/brif").value_or(std::vector<std::string>{"no bridge"});
}

// Holds a device as an interface does: claimed for as long as it is present.
struct holder {
    explicit holder(device& dev, blob_attr options = {}) { __device_add_user(user, dev, options); }

    void on_event(device_event event) {
        if (event == ipv6_mtu_reset)
            ++ipv6_mtu_resets;
        else if (event != update_ifindex && event != update_ifname && event != topo_change)
            events.push_back(event);
        if (event == add)
            device_claim(user);
        else if (event == remove)
            device_release(user);
    }

    std::vector<device_event> take_events() { return std::exchange(events, {}); }
    device* operator->() const { return user.dev; }

    std::vector<device_event> events;
    unsigned ipv6_mtu_resets = 0;
    device_user user{bind<&holder::on_event>(this)};
};

class devices : public private_network {
protected:
    // Each argument is a section: its type, then options as "name=value", with commas for blanks.
    void configure(std::initializer_list<std::string_view> sections, const service_devices& services = {}) {
        std::string text;
        for (const std::string_view section : sections) {
            const auto words = split_words(section);
            text += concat("config ", words[0], "\n");
            for (const std::string_view word : std::span{words}.subspan(1)) {
                const auto [name, value] = split_once(word, '=');
                text += concat("option ", name, " '", join(split(value.value_or(""), ','), " "), "'\n");
            }
        }
        ASSERT_TRUE(write_file("/tmp/network", text));
        uci_session session;
        device_config_pass pass{registry, "/tmp/board.json"};
        pass.load(*uci_load(session, "/tmp/network").value(), services);
        pass.finish();
    }

    device& get(std::string_view name, device_lookup mode = device_lookup::create) {
        device* dev = __device_get(registry, name, mode);
        VX_CHECK(dev);
        return *dev;
    }

    static std::string status(device& dev) {
        blob_buf buf;
        device_dump_status(dev, buf);
        return blobmsg_format_json(buf.head()).value_or("");
    }

    device_registry registry{kernel};
};

TEST_F(devices, are_up_from_the_first_claim_to_the_last_release) {
    plug("eth0");
    holder first{get("eth0")};
    run_until([&] { return first->link_active; });
    EXPECT_THAT(first.take_events(), ElementsAre(add, setup, up, link_up));
    {
        holder second{get("eth0")};
        EXPECT_THAT(second.take_events(), ElementsAre(add, up, link_up));
    }
    EXPECT_THAT(first.take_events(), IsEmpty());
    EXPECT_TRUE(is_up("eth0"));

    device_remove_user(first.user);
    EXPECT_THAT(first.take_events(), ElementsAre(teardown, link_down, down));
    EXPECT_FALSE(is_up("eth0"));
    run_until([&] { return !registry.find("eth0"); });

    for (const char* bad : {"sixteen-letters-", "../all", "eth0:1", ""})
        EXPECT_FALSE(__device_get(registry, bad, device_lookup::create)) << bad;
}

TEST_F(devices, follow_the_kernel_through_renaming_and_replacement) {
    std::vector<std::string> hotplug;
    registry.on_hotplug = [&](std::string_view name, bool added) {
        hotplug.push_back(concat(added ? "+" : "-", name));
    };
    holder held{get("eth0")};
    EXPECT_FALSE(held->present);

    plug("other");
    shell("ip link set other name eth0");
    run_until([&] { return held->link_active && std::ranges::contains(hotplug, "+eth0"); });
    EXPECT_THAT(hotplug, testing::IsSupersetOf({"+other", "-other"}));

    // Both happen before the daemon has looked.
    const int former_index = held->ifindex;
    shell("ip link del eth0");
    plug("eth0");
    run_until([&] { return held->ifindex != former_index && held->link_active; });

    shell("ip link set eth0 down name gone");
    run_until([&] { return !held->present; });
}

TEST_F(devices, match_the_kernel_after_a_burst_that_overruns_the_sockets) {
    std::list<holder> held;
    std::string batch;
    for (int i = 0; i < 300; ++i) {
        held.emplace_back(get(strprintf("v%d", i)));
        append_printf(batch, "link add v%d type veth peer name p%d\n", i, i);
        if (i % 2 == 0)
            append_printf(batch, "link set p%d up\n", i);
    }
    ASSERT_TRUE(write_file("/tmp/batch", batch + "link del v0\n"));
    shell("ip -batch /tmp/batch");

    run_until([&] {
        return std::ranges::count_if(held, [](const holder& each) { return each->present; }) == 299 &&
               std::ranges::count_if(held, [](const holder& each) { return each->link_active; }) == 149;
    });
}

TEST_F(devices, are_taken_over_in_a_clean_state) {
    plug("eth0");
    shell("ip link add old type bridge && ip link set eth0 master old up && ip address add 10.0.0.1/24 dev eth0 && "
          "echo 1 >/proc/sys/net/ipv6/conf/eth0/disable_ipv6");

    get("eth0");
    EXPECT_THAT(ports_of("old"), IsEmpty());
    EXPECT_FALSE(is_up("eth0"));
    EXPECT_EQ(shell("ip -o address show eth0"), "");
    EXPECT_EQ(setting("/proc/sys/net/ipv6/conf/eth0/disable_ipv6"), "0");
    EXPECT_FALSE(get("old").present);
    EXPECT_EQ(net("old/mtu"), "absent");
}

TEST_F(devices, that_are_external_keep_their_state) {
    plug("ppp0");
    shell("ip link set ppp0 up && ip address add 10.0.0.1/32 dev ppp0");
    holder held{get("ppp0", device_lookup::create_external)};
    run_until([&] { return held->link_active; });
    device_release(held.user);
    EXPECT_TRUE(is_up("ppp0"));
    EXPECT_THAT(shell("ip address show ppp0"), HasSubstr("10.0.0.1"));

    shell("ip link set ppp0 down");
    run_until([&] { return !held->present; });
}

TEST_F(devices, get_back_what_the_kernel_had_when_an_option_goes) {
    const auto in_kernel = [] {
        return std::vector{net("eth0/mtu"),
                           net("eth0/address"),
                           net("eth0/tx_queue_len"),
                           setting("/proc/sys/net/ipv6/conf/eth0/mtu"),
                           setting("/proc/sys/net/ipv6/conf/all/seg6_enabled"),
                           setting("/proc/sys/net/ipv6/neigh/eth0/gc_stale_time"),
                           shell("ethtool -k eth0 | grep generic-receive")};
    };
    plug("eth0");
    shell("ip link set eth0 mtu 1450");
    const auto original = in_kernel();

    ASSERT_TRUE(write_file("/tmp/board.json",
                           R"({"network_device": {"eth0": {"macaddr": "02:00:00:00:00:01", "gro": true}}})"));
    configure({"device name=eth0 mtu=1400 mtu6=1300 txqueuelen=7 ip6segmentrouting=1 neighgcstaletime=9 "
               "macaddr=02:00:00:00:00:02"});
    holder held{get("eth0")};
    // The kernel resets the IPv6 MTU when it starts to use the link, and says it is running only after that.
    run_until([&] { return held->running; });
    EXPECT_THAT(in_kernel(),
                ElementsAre("1400", "02:00:00:00:00:02", "7", "1300", "1", "9", "generic-receive-offload: on"));
    EXPECT_THAT(status(*held.user.dev),
                AllOf(HasSubstr(R"("devtype":"ethernet","mtu":1400,"mtu6":1300,)"), HasSubstr(R"("speed":"10000F")"),
                      HasSubstr(R"("statistics":{"collisions":0)")));

    // The driver refuses this MTU.
    configure({"device name=eth0 mtu=70000"});
    EXPECT_EQ(net("eth0/mtu"), "1450");
    EXPECT_EQ(net("eth0/address"), "02:00:00:00:00:01");

    configure({"device name=eth0 enabled=0"});
    EXPECT_FALSE(held->present);
    EXPECT_EQ(in_kernel(), original);
}

TEST_F(devices, set_their_ipv6_mtu_again_when_the_kernel_resets_it_with_the_link_mtu) {
    const auto ipv6_mtu = [] { return setting("/proc/sys/net/ipv6/conf/br/mtu"); };
    plug("eth0");
    plug("eth1");
    shell("ip link set eth0 mtu 1300");
    configure({"device name=br type=bridge ports=eth0,eth1 mtu6=1280"});
    holder bridge{get("br")};
    run_until([&] { return bridge->running && bridge->link_mtu == 1300; });
    EXPECT_EQ(ipv6_mtu(), "1280");
    const unsigned resets = bridge.ipv6_mtu_resets;

    // The bridge takes the smallest MTU of its ports, and the kernel its IPv6 MTU with that.
    shell("ip link del eth0");
    EXPECT_EQ(net("br/mtu") + " " + ipv6_mtu(), "1500 1500");
    run_until([&] { return bridge->link_mtu == 1500; });
    EXPECT_EQ(ipv6_mtu(), "1280");
    EXPECT_EQ(bridge.ipv6_mtu_resets, resets + 1);
}

TEST_F(devices, report_the_counters_that_the_kernel_keeps) {
    // Without IPv6 no packet but ours passes, and broadcast pings go unanswered: what is received differs from what
    // is sent, so a counter reported under another's name shows. A device that we take over has IPv6 on unless it is
    // configured off, and would then send its own reports and solicitations while the counters are compared.
    ASSERT_TRUE(write_file("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1"));
    plug("eth0");
    configure({"device name=eth0 ipv6=0"});
    holder held{get("eth0")};
    run_until([&] { return held->link_active; });
    shell("ip address add 10.9.0.1/24 dev eth0 && ip address add 10.9.0.2/24 dev eth0-far && "
          "ping -q -b -c 10 -i 0.01 -W 1 -I eth0-far 10.9.0.255 >/dev/null; true");
    ASSERT_NE(net("eth0/statistics/rx_packets"), net("eth0/statistics/tx_packets"));

    const std::string reported = status(*held.user.dev);
    auto names = list_directory("/sys/class/net/eth0/statistics").value();
    // Left out of the status.
    std::erase_if(names, [](const std::string& name) { return name == "multicast" || name == "rx_nohandler"; });
    EXPECT_EQ(names.size(), 22U);
    for (const std::string& name : names)
        EXPECT_THAT(reported, HasSubstr(concat('"', name, "\":", net("eth0/statistics/" + name)))) << name;
}

TEST_F(devices, take_options_from_their_users_for_as_long_as_those_stay) {
    plug("eth0");
    configure({"device name=eth0 mtu=1400 txqueuelen=7"});
    holder plain{get("eth0")};
    holder demanding{get("eth0"), json(R"({"mtu": 1300})")};
    EXPECT_EQ(net("eth0/mtu") + " " + net("eth0/tx_queue_len"), "1300 7");

    plain.take_events();
    configure({"device name=eth0 mtu=1400 txqueuelen=7"});
    __device_add_user(demanding.user, get("eth0"), json(R"({"mtu": 1300, "proto": "dhcp"})"));
    EXPECT_THAT(plain.take_events(), IsEmpty());

    device_remove_user(demanding.user);
    run_until([&] { return net("eth0/mtu") == "1400"; });
}

TEST_F(devices, bridges_change_ports_without_a_restart) {
    for (const char* name : {"eth0", "eth1"})
        plug(name);
    configure({"device name=br type=bridge ifname=absent,eth0", "device name=eth1 isolate=1 learning=0"});
    holder held{get("br")};
    const int index = held->ifindex;
    EXPECT_THAT(ports_of("br"), ElementsAre("eth0"));
    EXPECT_EQ(setting("/proc/sys/net/ipv6/conf/eth0/disable_ipv6"), "1");

    configure({"device name=br type=bridge ports=eth1", "device name=eth1 isolate=1 learning=0"});
    EXPECT_EQ(held->ifindex, index);
    EXPECT_THAT(ports_of("br"), ElementsAre("eth1"));
    EXPECT_EQ(net("eth1/brport/isolated") + net("eth1/brport/learning"), "10");
    EXPECT_FALSE(is_up("eth0"));
    EXPECT_EQ(setting("/proc/sys/net/ipv6/conf/eth0/disable_ipv6"), "0");

    configure({"device name=br type=bridge ports=eth0,eth1 priority=100"});
    EXPECT_NE(held->ifindex, index);
    EXPECT_EQ(net("br/bridge/priority"), "100");
    EXPECT_EQ(net("br/address"), net("eth1/address"));
    shell("ip link del eth1");
    run_until([&] { return net("br/address") == net("eth0/address") && !get("eth1").present; });

    // The section goes while the device is still wanted.
    configure({});
    EXPECT_THAT(ports_of("br"), ElementsAre("no bridge"));
    EXPECT_THAT(status(*held.user.dev), R"({"external":false,"present":false,"type":"Network device"})");
}

TEST_F(devices, a_port_can_move_between_bridges_in_one_pass) {
    plug("eth0");
    configure({"device name=a type=bridge bridge_empty=1", "device name=b type=bridge ports=eth0"});
    holder a{get("a")};
    holder b{get("b")};
    configure({"device name=a type=bridge bridge_empty=1 ports=eth0", "device name=b type=bridge"});
    EXPECT_THAT(ports_of("a"), ElementsAre("eth0"));
    EXPECT_FALSE(b->present);
}

TEST_F(devices, bridges_need_a_port_or_preparation) {
    configure({"device name=br type=bridge ports=absent"});
    holder held{get("br")};
    EXPECT_EQ(device_claim(held.user).error_or(0), ENOENT);

    held->as_master()->prepare();
    EXPECT_THAT(ports_of("br"), IsEmpty());
    plug("eth0");
    held->as_master()->add_hotplug_port(get("eth0"), {});
    configure({"device name=br type=bridge ports=absent"});
    EXPECT_THAT(ports_of("br"), ElementsAre("eth0"));
    EXPECT_THAT(status(*held.user.dev),
                HasSubstr(R"("bridge-members":["absent","eth0"],"bridge-attributes":{"stp":false,)"));

    EXPECT_FALSE(held->as_master()->remove_hotplug_port(get("absent")));
    EXPECT_TRUE(held->as_master()->remove_hotplug_port(get("eth0")));
    EXPECT_THAT(ports_of("br"), ElementsAre("no bridge"));
}

TEST_F(devices, a_refused_port_is_tried_once_more) {
    // A device that carries a macvlan cannot be a port, and the loopback device never can.
    plug("eth0");
    shell("ip link add link eth0 name obstacle type macvlan");
    configure({"device name=br type=bridge ports=eth0", "device name=never type=bridge ports=lo"});
    holder held{get("br")};
    holder never{get("never")};
    EXPECT_FALSE(held->present);

    shell("ip link del obstacle");
    run_until([&] { return held->present && std::ranges::count(never.events, add) == 2; });
    EXPECT_THAT(ports_of("br"), ElementsAre("eth0"));
    run_for(300ms);
    EXPECT_EQ(std::ranges::count(never.events, add), 2);
    EXPECT_THAT(ports_of("never"), ElementsAre("no bridge"));
}

TEST_F(devices, a_port_is_in_its_bridge_only_while_it_is_authorised) {
    plug("eth0");
    configure({"device name=br type=bridge ports=eth0", "device name=eth0 auth=1"});
    holder bridge{get("br")};
    holder port{get("eth0")};
    run_until([&] { return port->link_active; });
    EXPECT_THAT(ports_of("br"), IsEmpty());

    device_set_auth_status(get("eth0"), true, {});
    EXPECT_THAT(ports_of("br"), ElementsAre("eth0"));
    port.take_events();
    device_set_auth_status(get("eth0"), false, {});
    EXPECT_THAT(port.take_events(), ElementsAre(link_down, link_up));
    EXPECT_THAT(ports_of("br"), IsEmpty());

    device_set_auth_status(get("eth0"), true, {});
    shell("ip link set eth0-far down");
    run_until([&] { return ports_of("br").empty(); });
    EXPECT_FALSE(port->auth_status);
}

TEST_F(devices, the_spanning_tree_is_announced_unless_the_kernel_runs_it) {
    std::vector<std::string> announced;
    registry.notify = [&](std::string_view type, blob_attr message, milliseconds) {
        if (type == "stp_init")
            announced.push_back(blobmsg_format_json(message).value_or(""));
    };
    configure({"device name=a type=bridge bridge_empty=1 stp=1 stp_proto=rstp",
               "device name=b type=bridge bridge_empty=1 stp=1 stp_kernel=1"});
    holder a{get("a")};
    holder b{get("b")};
    for (device* dev : registry.all())
        dev->stp_init();

    const std::string message = R"({"name":"a","proto":"rstp","forward_delay":8,"hello_time":1,"max_age":10})";
    EXPECT_THAT(announced, ElementsAre(message, message));
    EXPECT_EQ(net("b/bridge/stp_state"), "1");
}

TEST_F(devices, stack_on_each_other_and_survive_leftovers) {
    shell("ip link add mv type veth");
    const owned_blob from_service{
        blobmsg_find(json(R"({"mv": {"type": "macvlan", "ifname": "va", "mode": "private"}})"), "mv")};
    configure({"device name=va type=veth peer_name=vb peer_macaddr=02:00:00:00:00:0b"}, {.devices = {from_service}});
    EXPECT_EQ(net("va/mtu"), "absent");

    holder held{get("mv")};
    EXPECT_THAT(shell("ip -d link show mv"), AllOf(HasSubstr("mv@va"), HasSubstr("macvlan mode private")));
    EXPECT_EQ(net("vb/address"), "02:00:00:00:00:0b");

    configure({"device name=va type=veth peer_name=vc"}, {.devices = {from_service}});
    EXPECT_TRUE(is_up("mv"));
    EXPECT_THAT(status(get("va")), HasSubstr(R"("auth_status":false,"peer":"vc",)"));

    device_release(held.user);
    EXPECT_EQ(net("mv/mtu") + net("va/mtu"), "absentabsent");
}

TEST_F(devices, dotted_names_mean_vlans) {
    configure(
        {"device name=br type=bridge", "bridge-vlan device=br vlan=7 alias=guest", "device name=eth0.10.20 mtu=1400"});
    EXPECT_EQ(get("br.guest").name, "br.7");
    EXPECT_EQ(get("eth0.10", device_lookup::existing).type.name, "VLAN");
    EXPECT_EQ(get("eth0.10.20").settings.mtu, 1400U);
    EXPECT_EQ(get("wlan0.sta1").type.name, "Network device");
    EXPECT_EQ(__device_get(registry, "eth1.5", device_lookup::create, false)->type.name, "Network device");
    EXPECT_FALSE(__device_get(registry, "eth2.5", device_lookup::existing));
}

TEST_F(devices, an_alias_follows_its_interface) {
    for (const char* name : {"eth0", "eth1"})
        plug(name);
    registry.find_interface = [this](std::string_view) { return interface_link{true, &get("eth0")}; };
    holder held{get("@wan")};
    run_until([&] { return held->link_active; });
    EXPECT_EQ(held->ifname, "eth0");

    alias_notify_device(registry, "wan", nullptr);
    EXPECT_FALSE(held->present || held->link_active || is_up("eth0"));
    alias_notify_device(registry, "wan", &get("eth1"));
    EXPECT_TRUE(is_up("eth1"));
    EXPECT_EQ(held->ifindex, system_if_resolve(kernel, "eth1"));
}

TEST_F(devices, a_changed_tunnel_is_made_anew_under_its_users) {
    const auto define = [&](std::string_view options) {
        return device_create(registry, "vx", *registry.find_type("tunnel"), json(options));
    };
    device* first = define(R"({"mode": "vxlan", "data": {"id": 1}})");
    holder held{*first};
    EXPECT_EQ(define(R"({"mode": "vxlan", "data": {"id": 1}, "unknown": 1})"), first);

    define(R"({"mode": "vxlan", "mtu": 1300, "data": {"id": 2}})");
    EXPECT_THAT(shell("ip -d link show vx up"), AllOf(HasSubstr("mtu 1300"), HasSubstr("vxlan id 2")));

    define(R"({"mode": "vxlan", "link": "unknown", "data": {"id": 2}})");
    EXPECT_EQ(device_claim(held.user).error_or(0), EINVAL);
    EXPECT_EQ(net("vx/mtu"), "absent");
}

} // namespace
} // namespace vx::netmgr
