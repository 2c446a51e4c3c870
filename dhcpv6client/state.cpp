/*
 * Gives each exchange its default timings and name, and keeps the lists of learnt entries bounded
 * and ageing. An entry comes in through update, which looks for its equal with same_as, then adds
 * it within slot_budget or lets worth_refreshing decide whether its lifetimes are news. age later
 * counts those lifetimes down.
 */
#include "dhcpv6client/state.h"

#include <algorithm>

namespace vx::dhcpv6c {

// Values are in the order max_delay, initial, maximum, max_count: a Request starts at 1 s, is
// capped at 30 s and is sent at most 10 times.
retransmission default_retransmission(exchange type) {
    switch (type) {
    case exchange::poll:
        return {0, 1, 120, 0};
    case exchange::solicit:
        return {1, 1, 120, 0};
    case exchange::request:
        return {0, 1, 30, 10};
    case exchange::renew:
    case exchange::rebind:
        return {0, 10, 600, 0};
    case exchange::release:
    case exchange::decline:
        return {0, 1, 0, 4};
    case exchange::information_request:
        return {1, 1, 3600, 0};
    }
    return {};
}

std::string_view exchange_name(exchange type) {
    switch (type) {
    case exchange::poll:
        return "<POLL>";
    case exchange::solicit:
        return "SOLICIT";
    case exchange::request:
        return "REQUEST";
    case exchange::renew:
        return "RENEW";
    case exchange::rebind:
        return "REBIND";
    case exchange::release:
        return "RELEASE";
    case exchange::decline:
        return "DECLINE";
    case exchange::information_request:
        return "INFOREQ";
    }
    return "UNKNOWN";
}

retransmission* client_config::row(exchange type) {
    const auto found = std::ranges::find(configurable_exchanges, type);
    // The position in configurable_exchanges is also the index into rows, so both must keep one
    // order. poll has no row and gives null.
    return found == configurable_exchanges.end() ? nullptr : &rows[found - configurable_exchanges.begin()];
}

const retransmission* client_config::row(exchange type) const {
    return const_cast<client_config*>(this)->row(type);
}

bool client_entry::same_as(const client_entry& other) const {
    // Counts whole bytes: a /56 compares 7, a /60 compares 8, and a length above 128 stops at 16.
    const size_t compared = std::min<size_t>((length + 7) / 8, ipv6_address_size);
    return router == other.router && aux == other.aux && length == other.length && ra_flags == other.ra_flags &&
           exclusion_length == other.exclusion_length &&
           std::ranges::equal(target.bytes().first(compared), other.target.bytes().first(compared));
}

namespace {

bool worth_refreshing(uint32_t stored, uint32_t fresh, uint32_t hold_off) {
    // The sum is 64 bits wide so that a stored lifetime near the maximum cannot wrap. With 1000
    // stored and a hold-off of 3, 1002 is ignored, but 999 and 1003 count.
    return fresh == infinite_lifetime || fresh < stored || uint64_t{fresh} >= uint64_t{stored} + hold_off;
}

uint32_t aged(uint32_t lifetime, uint32_t seconds) {
    if (lifetime == infinite_lifetime)
        return lifetime;
    return lifetime > seconds ? lifetime - seconds : 0;
}

} // namespace

bool entry_list::update(const client_entry& entry, uint32_t hold_off) {
    const auto found = std::ranges::find_if(entries_, [&](const client_entry& e) { return e.same_as(entry); });
    if (found == entries_.end()) {
        size_t used = entry.stored_size();
        for (const client_entry& e : entries_)
            used += e.stored_size();
        // Entries without aux take 58 each, so 17 fit (986) and an 18th (1044) is refused.
        if (used > slot_budget)
            return false;
        entries_.push_back(entry);
        return true;
    }
    if (!worth_refreshing(found->valid, entry.valid, hold_off) &&
        !worth_refreshing(found->preferred, entry.preferred, hold_off))
        return false;
    *found = entry;
    return true;
}

void entry_list::age(uint32_t seconds, bool remove) {
    for (client_entry& e : entries_) {
        e.valid = aged(e.valid, seconds);
        e.preferred = aged(e.preferred, seconds);
        e.t1 = aged(e.t1, seconds);
        e.t2 = aged(e.t2, seconds);
    }
    // Without remove, expired entries stay listed with a valid lifetime of 0.
    if (remove)
        std::erase_if(entries_, [](const client_entry& e) { return e.valid == 0; });
}

bool append_within_budget(byte_vector& slot, byte_view data) {
    if (slot.size() + data.size() > slot_budget)
        return false;
    slot.insert(slot.end(), data.begin(), data.end());
    return true;
}

} // namespace vx::dhcpv6c
