/*
 * Reads and changes a device's link settings and switches through SIOCETHTOOL, and writes them out
 * as blobmsg status. A link request is a fixed head with three equal masks after it; fetch_link
 * learns their length from the kernel, and ethtool_get_link and ethtool_set_link both start from
 * what it returns. The switches work in a like way: the whole structure is read, one field
 * changed, and the structure written back. negotiate_as_wished computes a new link without
 * touching the device.
 */
#include "netmgr/kernel/ethtool.h"

#include "core/blobmsg.h"
#include "netmgr/kernel/link_modes.h"

#include <linux/sockios.h>

namespace vx::netmgr {
namespace {

using mode_set = ethtool_link::mode_set;

constexpr size_t word_bits = 32;
constexpr size_t pause_bit = ETHTOOL_LINK_MODE_Pause_BIT;
constexpr size_t asym_pause_bit = ETHTOOL_LINK_MODE_Asym_Pause_BIT;

// A request of the kind that is a fixed part with words of data after it.
template <typename Head>
class open_ended_request {
public:
    open_ended_request(const Head& first, size_t data_size) : memory_(sizeof(Head) + data_size) { set_head(first); }

    // The buffer is plain bytes, so the head goes in and out by memcpy. This is a copy: changes to
    // it reach the kernel only after set_head.
    [[nodiscard]] Head head() const {
        Head copy;
        std::memcpy(&copy, memory_.data(), sizeof(Head));
        return copy;
    }
    void set_head(const Head& head) { std::memcpy(memory_.data(), &head, sizeof(Head)); }
    [[nodiscard]] byte_span data() { return byte_span{memory_}.subspan(sizeof(Head)); }

    sys_result<> send(system_control& kernel, std::string_view ifname) {
        // The kernel answers in the same memory, so after success head() and data() show the
        // answer, not the request.
        return kernel.device_ioctl_data(SIOCETHTOOL, ifname, memory_.data());
    }

private:
    byte_vector memory_;
};

// --- Link settings: three masks follow them ---

using link_request = open_ended_request<ethtool_link_settings>;
enum link_mask : uint8_t { supported_mask, advertising_mask, partner_mask, mask_count };

byte_span mask_of(link_request& request, link_mask which) {
    // The masks share the data equally. Of 48 bytes each gets 16, so the advertising mask starts
    // at 1 * 16 and the partner mask at 2 * 16.
    const size_t size = request.data().size() / mask_count;
    return request.data().subspan(which * size, size);
}

mode_set read_mask(byte_view mask) {
    mode_set modes;
    byte_reader words{mask};
    // Word n holds the modes from 32 * n on: bit 3 of the second word is mode 35. What lies past
    // the set's 256 bits is shifted out and lost.
    for (size_t shift = 0; !words.empty(); shift += word_bits)
        modes |= mode_set{words.object<uint32_t>()} << shift;
    return modes;
}

void write_mask(byte_span mask, mode_set modes) {
    // The reverse of read_mask, lowest word first. The cut to 32 bits comes before to_ulong, which
    // throws when a set bit does not fit its result. Words beyond the 256 bits are written as
    // zero.
    for (size_t offset = 0; offset < mask.size(); offset += sizeof(uint32_t), modes >>= word_bits)
        store(mask, offset, static_cast<uint32_t>((modes & mode_set{UINT32_MAX}).to_ulong()), std::endian::native);
}

// Asked without room for the masks, the kernel answers with their length, negated.
std::optional<link_request> fetch_link(system_control& kernel, std::string_view ifname) {
    ethtool_link_settings head{};
    head.cmd = ETHTOOL_GLINKSETTINGS;
    link_request probe{head, 0};
    if (!probe.send(kernel, ifname) || probe.head().link_mode_masks_nwords >= 0)
        return std::nullopt;

    // An answer of -4 means four words for each mask, so the second request gets 3 * 4 * 4 = 48
    // bytes after the head and is the one that brings the settings.
    head.link_mode_masks_nwords = static_cast<int8_t>(-probe.head().link_mode_masks_nwords);
    link_request request{head, mask_count * sizeof(uint32_t) * static_cast<uint8_t>(head.link_mode_masks_nwords)};
    return request.send(kernel, ifname) ? std::optional{std::move(request)} : std::nullopt;
}

// --- Switches ---

template <typename Request>
std::optional<Request> fetch(system_control& kernel, std::string_view ifname, uint32_t command) {
    Request request{};
    request.cmd = command;
    return kernel.device_ioctl_data(SIOCETHTOOL, ifname, &request) ? std::optional{request} : std::nullopt;
}

// One field of a structure that is read and written whole.
template <typename Request>
struct switch_field {
    // Both commands must take the same Request, as set sends back what get_command filled in.
    uint32_t get_command;
    uint32_t set_command;
    uint32_t Request::* field;

    [[nodiscard]] std::optional<bool> get(system_control& kernel, std::string_view ifname) const {
        return fetch<Request>(kernel, ifname, get_command).transform([&](const Request& r) { return r.*field != 0; });
    }

    [[nodiscard]] sys_result<> set(system_control& kernel, std::string_view ifname, bool on) const {
        // Read first, so that the other fields go back unchanged: switching rx_pause must not
        // clear tx_pause or autoneg. A failed read is reported as EOPNOTSUPP whatever its cause; a
        // failed write keeps its own error.
        auto request = fetch<Request>(kernel, ifname, get_command);
        if (!request)
            return std::unexpected{EOPNOTSUPP};
        request->cmd = set_command;
        (*request).*field = on;
        return kernel.device_ioctl_data(SIOCETHTOOL, ifname, &*request);
    }
};

template <typename Action>
auto with_switch(ethtool_switch which, Action action) {
    // The cases make switch_field objects of different types, so action has to be generic and
    // return the same type for each.
    switch (which) {
    case ethtool_switch::rx_pause:
        return action(switch_field{ETHTOOL_GPAUSEPARAM, ETHTOOL_SPAUSEPARAM, &ethtool_pauseparam::rx_pause});
    case ethtool_switch::tx_pause:
        return action(switch_field{ETHTOOL_GPAUSEPARAM, ETHTOOL_SPAUSEPARAM, &ethtool_pauseparam::tx_pause});
    case ethtool_switch::gro:
        return action(switch_field{ETHTOOL_GGRO, ETHTOOL_SGRO, &ethtool_value::data});
    // Stands for eee and gives every path a return; a new switch needs a case of its own above.
    default:
        return action(switch_field{ETHTOOL_GEEE, ETHTOOL_SEEE, &ethtool_eee::eee_enabled});
    }
}

// --- Features, which are known by name only ---

std::optional<size_t> feature_index(system_control& kernel, std::string_view ifname, std::string_view feature) {
    ethtool_sset_info query{};
    query.cmd = ETHTOOL_GSSET_INFO;
    // One bit asks about one string set, and the answer is one 32-bit count, hence the four bytes
    // after the head.
    query.sset_mask = uint64_t{1} << ETH_SS_FEATURES;
    open_ended_request counts{query, sizeof(uint32_t)};
    if (!counts.send(kernel, ifname))
        return std::nullopt;

    ethtool_gstrings list{};
    list.cmd = ETHTOOL_GSTRINGS;
    list.string_set = ETH_SS_FEATURES;
    list.len = byte_reader{counts.data()}.object<uint32_t>();
    open_ended_request names{list, size_t{list.len} * ETH_GSTRING_LEN};
    if (!names.send(kernel, ifname))
        return std::nullopt;

    byte_reader input{names.data()};
    for (size_t index = 0; !input.empty(); ++index) {
        // A slot is filled up with NULs, so the name ends at the first one. Its position in the
        // list is the feature's bit number.
        if (split_once(input.text(ETH_GSTRING_LEN), '\0').head == feature)
            return index;
    }
    return std::nullopt;
}

bool feature_is_active(system_control& kernel, std::string_view ifname, std::string_view feature) {
    const auto index = feature_index(kernel, ifname, feature);
    if (!index)
        return false;

    ethtool_gfeatures query{};
    query.cmd = ETHTOOL_GFEATURES;
    // Just enough blocks to reach the bit, which makes the last block the one that holds it. Index
    // 37 asks for 37 / 32 + 1 = 2 blocks and tests bit 37 % 32 = 5 of the second.
    query.size = static_cast<uint32_t>(*index / word_bits + 1);
    open_ended_request blocks{query, query.size * sizeof(ethtool_get_features_block)};
    if (!blocks.send(kernel, ifname))
        return false;
    byte_reader last{blocks.data().last(sizeof(ethtool_get_features_block))};
    return ((last.object<ethtool_get_features_block>().active >> (*index % word_bits)) & 1) != 0;
}

// --- Status ---

void dump_modes(blob_buf& buf, std::string_view name, const mode_set& modes) {
    const auto array = blobmsg_array(buf, name);
    for (const link_mode& mode : link_modes) {
        if (mode.half_duplex_bit && modes[*mode.half_duplex_bit])
            blobmsg_add_string(buf, {}, concat(mode.name, "-H"));
        if (modes[mode.full_duplex_bit])
            blobmsg_add_string(buf, {}, concat(mode.name, "-F"));
    }
}

void dump_pause_abilities(blob_buf& buf, std::string_view name, const mode_set& modes) {
    const auto array = blobmsg_array(buf, name);
    if (modes[pause_bit])
        blobmsg_add_string(buf, {}, "pause");
    if (modes[asym_pause_bit])
        blobmsg_add_string(buf, {}, "asym_pause");
}

// IEEE 802.3, table 28B-3.
ethtool_pause negotiated_pause(const mode_set& local, const mode_set& partner) {
    // Pause on both sides allows both directions. Otherwise both need asym_pause, and the side
    // that also offers pause is the one that receives pause frames: local pause and asym_pause
    // against a partner with asym_pause alone gives rx, the reverse gives tx.
    const bool symmetric = local[pause_bit] && partner[pause_bit];
    const bool asymmetric = local[asym_pause_bit] && partner[asym_pause_bit];
    return {.autoneg = true,
            .rx = symmetric || (asymmetric && local[pause_bit]),
            .tx = symmetric || (asymmetric && partner[pause_bit])};
}

void dump_flow_control(const ethtool_link& link, const ethtool_pause& pause, blob_buf& buf) {
    const auto table = blobmsg_table(buf, "flow-control");
    blobmsg_add_bool(buf, "autoneg", pause.autoneg);
    dump_pause_abilities(buf, "supported", link.supported);
    dump_pause_abilities(buf, "link-advertising", link.advertising);
    dump_pause_abilities(buf, "link-partner-advertising", link.partner);

    // With autoneg on, the rx and tx flags of pause are passed over for what the two masks yield;
    // with it off, they are the setting.
    const ethtool_pause in_effect = pause.autoneg ? negotiated_pause(link.advertising, link.partner) : pause;
    const auto directions = blobmsg_array(buf, pause.autoneg ? "negotiated" : "selected");
    if (in_effect.rx)
        blobmsg_add_string(buf, {}, "rx");
    if (in_effect.tx)
        blobmsg_add_string(buf, {}, "tx");
}

} // namespace

ethtool_link negotiate_as_wished(ethtool_link link, const link_wishes& wishes) {
    if (wishes.speed || wishes.duplex) {
        for (const link_mode& mode : link_modes) {
            const auto offer = [&](size_t bit, bool full) {
                // Sets or clears the bit, so a mode offered until now is dropped when it does not
                // fit. A speed of 1000 without a duplex keeps the supported 1000 modes of both
                // duplexes; bits that link_modes does not list stay as they are.
                link.advertising[bit] = link.supported[bit] && wishes.speed.value_or(mode.speed) == mode.speed &&
                                        wishes.duplex.value_or(full) == full;
            };
            offer(mode.full_duplex_bit, true);
            if (mode.half_duplex_bit)
                offer(*mode.half_duplex_bit, false);
        }
    }
    if (wishes.pause)
        link.advertising[pause_bit] = *wishes.pause;
    if (wishes.asym_pause)
        link.advertising[asym_pause_bit] = *wishes.asym_pause;

    // The speed and duplex themselves count where nothing is negotiated.
    link.autoneg = wishes.autoneg.value_or(link.autoneg);
    link.speed = wishes.speed.value_or(link.speed);
    // A wish for a speed alone implies full duplex: a link at 100 half with a wish for 1000
    // becomes 1000 full. With neither wish the duplex stays.
    link.full_duplex = wishes.duplex.value_or(link.full_duplex || wishes.speed.has_value());
    return link;
}

std::optional<ethtool_link> ethtool_get_link(system_control& kernel, std::string_view ifname) {
    auto request = fetch_link(kernel, ifname);
    if (!request)
        return std::nullopt;
    const ethtool_link_settings head = request->head();
    return ethtool_link{
        .speed = head.speed,
        .full_duplex = head.duplex == DUPLEX_FULL,
        .autoneg = head.autoneg == AUTONEG_ENABLE,
        .supported = read_mask(mask_of(*request, supported_mask)),
        .advertising = read_mask(mask_of(*request, advertising_mask)),
        .partner = read_mask(mask_of(*request, partner_mask)),
    };
}

sys_result<> ethtool_set_link(system_control& kernel, std::string_view ifname, const ethtool_link& link) {
    auto request = fetch_link(kernel, ifname);
    if (!request)
        return std::unexpected{EOPNOTSUPP};

    // Starting from the current settings keeps the fields not set here, and the mask length in the
    // head still matches the buffer.
    ethtool_link_settings head = request->head();
    head.cmd = ETHTOOL_SLINKSETTINGS;
    head.speed = link.speed;
    head.duplex = link.full_duplex ? DUPLEX_FULL : DUPLEX_HALF;
    head.autoneg = link.autoneg ? AUTONEG_ENABLE : AUTONEG_DISABLE;
    // The kernel reports these two, but refuses a request that carries them.
    head.master_slave_cfg = 0;
    head.master_slave_state = 0;
    request->set_head(head);
    write_mask(mask_of(*request, advertising_mask), link.advertising);
    return request->send(kernel, ifname);
}

std::optional<bool> ethtool_get(system_control& kernel, std::string_view ifname, ethtool_switch which) {
    return with_switch(which, [&](const auto& field) { return field.get(kernel, ifname); });
}

sys_result<> ethtool_set(system_control& kernel, std::string_view ifname, ethtool_switch which, bool on) {
    return with_switch(which, [&](const auto& field) { return field.set(kernel, ifname, on); });
}

void dump_link_modes(const ethtool_link& link, const std::optional<ethtool_pause>& pause, blob_buf& buf) {
    dump_modes(buf, "link-advertising", link.advertising);
    dump_modes(buf, "link-partner-advertising", link.partner);
    dump_modes(buf, "link-supported", link.supported);
    // The kernel gives an unknown speed as all bits set, which the cast turns into -1; as an
    // unknown duplex is not full, such a link reads "-1H".
    blobmsg_printf(buf, "speed", "%d%c", static_cast<int>(link.speed), link.full_duplex ? 'F' : 'H');
    blobmsg_add_bool(buf, "autoneg", link.autoneg);
    if (pause)
        dump_flow_control(link, *pause, buf);
}

void ethtool_dump(system_control& kernel, std::string_view ifname, blob_buf& buf) {
    if (const auto link = ethtool_get_link(kernel, ifname)) {
        std::optional<ethtool_pause> pause;
        if (const auto raw = fetch<ethtool_pauseparam>(kernel, ifname, ETHTOOL_GPAUSEPARAM))
            pause = ethtool_pause{.autoneg = raw->autoneg != 0, .rx = raw->rx_pause != 0, .tx = raw->tx_pause != 0};
        dump_link_modes(*link, pause, buf);
    }
    // Written even when the link settings could not be read. False means that the feature is off,
    // unknown to the driver or could not be asked for.
    blobmsg_add_bool(buf, "hw-tc-offload", feature_is_active(kernel, ifname, "hw-tc-offload"));
}

} // namespace vx::netmgr
