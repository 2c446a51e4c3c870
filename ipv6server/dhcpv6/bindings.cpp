// Where the bindings lie among an interface's prefixes and host identifiers, their routes, their expiry, what becomes
// of them when the prefixes change, and the Reconfigure messages that tell their clients.
#include "core/ipv6/hmac_md5.h"
#include "core/ulog.h"
#include "ipv6server/dhcpv6/server.h"

#include <algorithm>
#include <cstdlib>

namespace vx::dorozo {
namespace {

// Keeps each interface's bindings in one ordered list: addresses by host id, then delegations by
// block, then a border entry whose assigned value is the first block index out of reach. setup
// creates the border and compute_border sizes it from the prefixes; placement needs it, and
// without one place_pd and refit give up. Placing splices a node from a caller's list into its
// sorted spot, so pointers to bindings survive. When prefixes change, refit withdraws old routes,
// resizes the border, moves or drops delegations that no longer fit, then restores routes and
// starts Reconfigure.
constexpr unsigned host_id_attempts = 100;
constexpr milliseconds reconfigure_start{2000};
constexpr unsigned reconfigure_transmissions = 8;

} // namespace

// Besides zero, this rules out the identifiers built on the IANA Ethernet block (02-00-5E-FF-FE
// and any last three bytes) and the 128 reserved subnet anycast ones, fdff:ffff:ffff:ff80 to
// fdff:ffff:ffff:ffff.
bool reserved_host_id(uint64_t id) {
    return id == 0 || (id >> 24) == 0x02005efffeULL || (id | 0x7f) == 0xfdffffffffffffffULL;
}

std::vector<prefix_use> usable_prefixes(const dorozo_interface& iface, int64_t now, bool quiet) {
    std::vector<prefix_use> usable;
    for (const dorozo_address& address : iface.addresses) {
        if (address.prefix_length > 96 || remaining(address.preferred_end, now) == 0 ||
            remaining(address.valid_end, now) == 0)
            continue;
        if (!iface.settings.passes_filter(address.address)) {
            if (!quiet)
                ulog(LOG_INFO, "Address %s filtered out on %s\n", address.address.to_string().c_str(),
                     iface.name.c_str());
            continue;
        }
        // The delegation length is how far up the address's prefix may be carved. A /64 address
        // inside a /60 assignment yields 60; with no shorter assignment around it, it stays 64 and
        // leaves no room for delegation.
        uint8_t delegation = address.prefix_length;
        for (const ip_prefix& assignment : iface.assignments) {
            if (assignment.length < delegation && assignment.contains(address.address)) {
                delegation = assignment.length;
                break;
            }
        }
        usable.push_back({address.prefix(), delegation, address.preferred_end, address.valid_end});
    }
    return usable;
}

// The block index counts /64s, so it lands in the low bits of the prefix's second 32-bit word.
// With 2001:db8:0:10::/60, index 4 and length 62, the word 0x10 becomes 0x14 and the result is
// 2001:db8:0:14::/62.
ip_prefix delegated_prefix(const prefix_use& from, const dhcpv6_binding& binding) {
    ip_address base = from.prefix.address.masked(from.delegation);
    const uint32_t word = byte_reader{base.bytes().subspan(4)}.u32() | static_cast<uint32_t>(binding.assigned);
    store(base.bytes(), 4, word);
    return {base.masked(binding.length), binding.length};
}

void dhcpv6_server::compute_border(dorozo_interface& iface) {
    auto border = std::ranges::find_if(iface.bindings, [](const dhcpv6_binding& b) { return b.is_border(); });
    if (border == iface.bindings.end())
        return;
    const int64_t now = hooks_.now();
    // The longest delegable prefix is the one with the least room, and since an index is applied
    // to each usable prefix alike, it sets the limit. A /56 beside a /60 gives 1 << 4 = 16, so
    // indexes stay below 16.
    int longest = 0;
    for (const dorozo_address& address : iface.addresses) {
        if (remaining(address.valid_end, now) == 0 || !iface.settings.passes_filter(address.address))
            continue;
        uint8_t length = address.prefix_length;
        for (const ip_prefix& assignment : iface.assignments)
            if (assignment.length < length && assignment.contains(address.address))
                length = assignment.length;
        if (length < 64)
            longest = std::max<int>(longest, length);
    }
    // Zero means nothing can be delegated: no block ends below it, so place_pd fails and refit
    // treats every live delegation as a misfit. Lengths under 33 are excluded because
    // delegated_prefix writes the index into one 32-bit word.
    border->assigned = longest >= 33 && longest <= 63 ? uint64_t{1} << (64 - longest) : 0;
}

// Returns false with the binding still in source, so the caller keeps ownership; on success the
// node itself moves into the interface's list. A hint that is misaligned or occupied is not an
// error, it falls through to the first-fit search.
bool dhcpv6_server::place_pd(dorozo_interface& iface, binding_list& source, binding_list::iterator binding,
                             uint64_t hint) {
    binding_list& list = iface.bindings;
    auto border = std::ranges::find_if(list, [](const dhcpv6_binding& b) { return b.is_border(); });
    if (border == list.end() || binding->length < 33)
        return false;
    const uint64_t size = binding->block_size();
    const auto first_pd = std::ranges::find_if(list, [](const dhcpv6_binding& b) { return !b.is_na(); });

    // A hint names a block by the subnet bits of the interface's prefix, and must lie on the block's boundary.
    if (border->assigned != 0)
        hint &= border->assigned - 1;
    if (hint != 0 && hint % size == 0) {
        // Counting starts at 1, so block 0 is never delegated. current is the first index after
        // the previous delegation, and the gap ends just before the next entry or the border.
        uint64_t current = 1;
        for (auto it = first_pd; it != list.end(); ++it) {
            if (hint >= current && hint + size - 1 < it->assigned) {
                binding->assigned = hint;
                list.splice(it, source, binding);
                return true;
            }
            current = it->assigned + it->block_size();
            if (it->is_border())
                break;
        }
    }
    // First fit, with the start rounded up to the block size. Under a border of 16, a /62 (size 4)
    // can go to 4, 8 or 12; the next try, 16, would end at 19 and fails.
    uint64_t current = 1;
    for (auto it = first_pd; it != list.end(); ++it) {
        current = align_up(current, size);
        if (current + size - 1 < it->assigned) {
            binding->assigned = current;
            // Inserting before the entry that closes the gap keeps delegations sorted by block,
            // which both searches rely on.
            list.splice(it, source, binding);
            return true;
        }
        current = it->assigned + it->block_size();
        if (it->is_border())
            break;
    }
    return false;
}

bool dhcpv6_server::place_na(dorozo_interface& iface, binding_list& source, binding_list::iterator binding) {
    binding_list& list = iface.bindings;
    const auto taken = [&](uint64_t id) {
        return std::ranges::any_of(
            list, [&](const dhcpv6_binding& b) { return b.is_na() && b.assigned == id && &b != &*binding; });
    };
    const auto insert = [&](uint64_t id) {
        binding->assigned = id;
        auto at = std::ranges::find_if(list, [&](const dhcpv6_binding& b) { return !b.is_na() || b.assigned > id; });
        list.splice(at, source, binding);
    };

    // A preset identifier is taken as it is or refused; there is no fallback to a drawn one.
    if (binding->assigned != 0) {
        if (taken(binding->assigned))
            return false;
        insert(binding->assigned);
        return true;
    }

    const unsigned bits = static_cast<unsigned>(iface.settings.dhcpv6_hostidlength);
    const uint64_t mask = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    // The seed comes from the last six DUID bytes, so a client that returns starts at the same
    // candidate and tends to get its former address.
    unsigned short seed[3] = {};
    const byte_view duid = binding->duid;
    const byte_view tail = duid.last(std::min<size_t>(duid.size(), 6));
    for (size_t i = 0; i < tail.size(); ++i)
        seed[i / 2] = static_cast<unsigned short>(seed[i / 2] | (tail[i] << (8 * (i % 2))));
    const uint64_t draw =
        (static_cast<uint64_t>(static_cast<uint32_t>(jrand48(seed))) << 32) | static_cast<uint32_t>(jrand48(seed));
    // Maps the draw to 256..mask, keeping low identifiers out of the pool. With 12 bits the mask
    // is 4095, so the remainder is 0..3839 and the candidate 256..4095.
    uint64_t candidate = draw % (mask - 255) + 256;
    for (unsigned attempt = 0; attempt < host_id_attempts; ++attempt, ++candidate) {
        // The search walks upwards from the draw and wraps to 256. The lower test catches a 64-bit
        // mask, where stepping past the maximum overflows to 0.
        if (candidate > mask || candidate < 256)
            candidate = 256;
        if (reserved_host_id(candidate) || taken(candidate))
            continue;
        // Identifiers configured in static leases stay free for their hosts even while those hosts
        // hold no binding.
        if (std::ranges::any_of(globals_.leases, [&](const static_lease& lease) {
                return lease.has_hostid && lease.hostid == candidate;
            }))
            continue;
        insert(candidate);
        return true;
    }
    return false;
}

// The routes_installed flag makes repeated calls harmless. Callers pass prefixes when the routes
// belong to a set other than the interface's present one, as refit does; otherwise the usable
// prefixes are computed here.
void dhcpv6_server::install_routes(dorozo_interface& iface, dhcpv6_binding& binding, bool add,
                                   std::optional<std::span<const prefix_use>> prefixes) {
    if (!binding.is_pd() || binding.routes_installed == add)
        return;
    // Declared outside the branch because prefixes is only a view and needs this storage until the
    // loop ends.
    std::vector<prefix_use> current;
    if (!prefixes) {
        current = usable_prefixes(iface, hooks_.now(), true);
        prefixes = current;
    }
    const ip_address via{binding.peer.sin6_addr};
    for (const prefix_use& use : *prefixes)
        if (use.delegation < binding.length)
            hooks_.setup_route(iface, delegated_prefix(use, binding), via, add);
    binding.routes_installed = add;
}

void dhcpv6_server::free_binding(dorozo_interface& iface, binding_list::iterator binding) {
    // Routes go first, since their destination and gateway are worked out from the binding that
    // erase destroys.
    install_routes(iface, *binding, false);
    iface.bindings.erase(binding);
}

void dhcpv6_server::setup(dorozo_interface& iface, bool serving) {
    if (!serving) {
        // The border goes too, and its absence is what marks the interface as not serving
        // delegations.
        while (!iface.bindings.empty())
            free_binding(iface, iface.bindings.begin());
        return;
    }
    if (std::ranges::none_of(iface.bindings, [](const dhcpv6_binding& b) { return b.is_border(); })) {
        dhcpv6_binding& border = iface.bindings.emplace_back();
        border.length = 64;
    }
    compute_border(iface);
}

// Returns true only if a binding that was actually bound was freed; expired unbound ones go
// silently. A valid_until of 0 never expires.
bool dhcpv6_server::sweep(dorozo_interface& iface) {
    const int64_t now = hooks_.now();
    bool freed_bound = false;
    for (auto it = iface.bindings.begin(); it != iface.bindings.end();) {
        // The iterator steps on before the node may be erased, which would invalidate it.
        const auto current = it++;
        if (current->is_border() || !current->expired(now))
            continue;
        freed_bound = freed_bound || current->bound;
        free_binding(iface, current);
    }
    return freed_bound;
}

// Expects iface.addresses to hold the new addresses already, with previous holding the ones the
// installed routes were built from.
void dhcpv6_server::refit(dorozo_interface& iface, const address_list& previous) {
    const int64_t now = hooks_.now();
    {
        // The routes towards prefixes that are gone go with them.
        address_list current = std::exchange(iface.addresses, previous);
        // usable_prefixes reads the interface's own list, so the old addresses are swapped in just
        // for this call.
        const std::vector<prefix_use> before = usable_prefixes(iface, now, true);
        iface.addresses = std::move(current);
        for (dhcpv6_binding& binding : iface.bindings)
            if (binding.routes_installed) {
                binding.routes_installed = true;
                install_routes(iface, binding, false, before);
            }
    }
    // Must precede the sorting below, which measures each delegation against the new border.
    compute_border(iface);
    const auto border = std::ranges::find_if(iface.bindings, [](const dhcpv6_binding& b) { return b.is_border(); });
    if (border == iface.bindings.end())
        return;

    binding_list misfits;
    std::vector<dhcpv6_binding*> kept;
    for (auto it = iface.bindings.begin(); it != iface.bindings.end();) {
        const auto current = it++;
        if (!current->is_pd() || current->expired(now))
            continue;
        // Tests the block's last index. A /62 at 12 ends at 15 and stays under a border of 16, but
        // must move when the border shrinks to 8. All misfits leave the list before any is placed
        // again, so they do not block one another.
        if (current->assigned + current->block_size() - 1 < border->assigned)
            kept.push_back(&*current);
        else
            misfits.splice(misfits.end(), iface.bindings, current);
    }
    const bool have_addresses = !usable_prefixes(iface, now, true).empty();
    while (!misfits.empty()) {
        const auto moved = misfits.begin();
        // The holder owns one binding for one round. If placement fails, the binding is destroyed
        // with it; its routes are already withdrawn.
        binding_list holder;
        holder.splice(holder.end(), misfits, moved);
        if (have_addresses && place_pd(iface, holder, moved, 0)) {
            kept.push_back(&*moved);
        }
    }
    for (dhcpv6_binding* binding : kept) {
        if (binding->bound)
            install_routes(iface, *binding, true);
        if (binding->accept_reconf && binding->reconf_count == 0 && !binding->reconf_waived && binding->bound) {
            start_reconfigure(iface, *binding);
            // One Reconfigure per client is enough, so the client's other bindings are waived and
            // later rounds of this loop skip them.
            for (dhcpv6_binding& other : iface.bindings)
                if (&other != binding && other.duid == binding->duid)
                    other.reconf_waived = true;
        }
    }
    hooks_.bindings_changed();
}

byte_vector dhcpv6_server::reconfigure_message(const dorozo_interface& iface, const dhcpv6_binding& binding) {
    byte_writer out;
    out.u8(std::to_underlying(dhcpv6_type::reconfigure)).u8(0).u16(0);
    put_option(out, dhcpv6_code::server_id, server_id(iface));
    put_option(out, dhcpv6_code::client_id, binding.duid);
    {
        const dhcpv6_option_scope option{out, dhcpv6_code::reconfigure_message};
        out.u8(std::to_underlying(dhcpv6_type::renew));
    }
    // The digest is computed over the complete message with its own field zeroed, then written
    // over those zeros. The authentication option has to stay last, because the copy targets the
    // final 16 bytes.
    const md5_digest zero{};
    put_auth(out, auth_carries_digest, zero);
    byte_vector message = out.take();
    const md5_digest digest = hmac_md5(binding.reconf_key, message);
    std::ranges::copy(digest, message.end() - static_cast<ptrdiff_t>(digest.size()));
    return message;
}

void dhcpv6_server::start_reconfigure(dorozo_interface& iface, dhcpv6_binding& binding) {
    binding.reconf_count = 1;
    binding.owner = &iface;
    // The callback holds a pointer to the binding, which stays valid when the node is spliced
    // between lists, and reads the owner only when it fires.
    binding.reconf_timer.cb = [this, current = &binding] { reconfigure_timer(*current->owner, *current); };
    hooks_.send_to(iface, binding.peer, reconfigure_message(iface, binding));
    uloop_timeout_set(binding.reconf_timer, reconfigure_start);
}

// The count includes the first send, and each wait doubles: 2 s after the first, then 4, 8 and so
// on. The eight transmissions thus fall at 0, 2, 6, 14, 30, 62, 126 and 254 seconds. Resetting the
// count to 0 ends the series at the next firing.
void dhcpv6_server::reconfigure_timer(dorozo_interface& iface, dhcpv6_binding& binding) {
    if (binding.reconf_count == 0 || binding.reconf_count >= reconfigure_transmissions)
        return;
    hooks_.send_to(iface, binding.peer, reconfigure_message(iface, binding));
    uloop_timeout_set(binding.reconf_timer, reconfigure_start * (1 << binding.reconf_count));
    ++binding.reconf_count;
}

// Bindings point at leases directly, so the match is by address, not content. A null replacement
// leaves the binding in place without a lease.
void dhcpv6_server::relink_lease(std::span<dorozo_interface* const> interfaces, const static_lease& old,
                                 const static_lease* replacement) {
    for (dorozo_interface* iface : interfaces)
        for (dhcpv6_binding& binding : iface->bindings)
            if (binding.lease == &old)
                binding.lease = replacement;
}

} // namespace vx::dorozo
