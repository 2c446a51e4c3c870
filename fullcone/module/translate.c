// SPDX-License-Identifier: GPL-2.0-only
// What happens to the first packet of a connection. A mapping is looked up, chosen and recorded under one hold of its
// table's lock, so two CPUs cannot hand out the same port.
#include "mappings.h"

#include <linux/inetdevice.h>
#include <linux/jhash.h>
#include <linux/netfilter/nf_tables.h>
#include <net/addrconf.h>
#include <net/netfilter/nf_conntrack_zones.h>
#include <net/route.h>

#define LOWEST_CHOSEN_PORT 1024

// What differs between IPv4 and IPv6.
struct family {
    struct mapping_table* table;
    bool (*masquerade_address)(const struct sk_buff* skb, const struct net_device* out, union nf_inet_addr* addr);
};

static unsigned int translate_to(struct nf_conn* ct, enum nf_nat_manip_type side, const union nf_inet_addr* addr,
                                 u16 port) {
    const struct nf_nat_range2 range = {
        .flags = NF_NAT_RANGE_MAP_IPS | NF_NAT_RANGE_PROTO_SPECIFIED,
        .min_addr = *addr,
        .max_addr = *addr,
        .min_proto.udp.port = htons(port),
        .max_proto.udp.port = htons(port),
    };

    return nf_nat_setup_info(ct, &range, side);
}

// Spreads the internal hosts over the range. The address is built word by word, and an end of the range bounds a word
// only while all words before it lie on that end.
static union nf_inet_addr choose_address(const struct mapping_table* table, const struct nf_conn* ct,
                                         const struct nf_nat_range2* range) {
    const struct nf_conntrack_tuple* original = &ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple;
    const size_t words = table->address_size / sizeof(u32);
    const u32 seed =
        range->flags & NF_NAT_RANGE_PERSISTENT ? 0 : jhash2(original->dst.u3.all, words, nf_ct_zone(ct)->id);
    union nf_inet_addr addr = {};
    bool on_lowest = true;
    bool on_highest = true;

    for (size_t i = 0; i < words; i++) {
        const u32 lowest = on_lowest ? ntohl((__force __be32)range->min_addr.all[i]) : 0;
        const u32 highest = on_highest ? ntohl((__force __be32)range->max_addr.all[i]) : U32_MAX;
        const u64 hash = jhash2(original->src.u3.all, words, seed + i);
        const u32 word = lowest + (hash * (highest - lowest + 1ULL) >> 32);

        on_lowest &= word == lowest;
        on_highest &= word == highest;
        addr.all[i] = (__force u32)htonl(word);
    }
    return addr;
}

static u16 choose_port(struct mapping_table* table, const struct nf_conn* ct, const union nf_inet_addr* addr,
                       const struct nf_nat_range2* range) {
    const struct net* net = nf_ct_net(ct);
    const u16 own_port = ntohs(ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple.src.u.udp.port);
    const bool bounded = range->flags & NF_NAT_RANGE_PROTO_SPECIFIED;
    u16 lowest = bounded ? ntohs(range->min_proto.udp.port) : LOWEST_CHOSEN_PORT;
    u16 highest = bounded ? ntohs(range->max_proto.udp.port) : U16_MAX;
    struct nat_mapping* evicted;
    u32 count, start = 0;

    if (lowest > highest)
        swap(lowest, highest);
    count = highest - lowest + 1;

    if (range->flags & NF_NAT_RANGE_PROTO_RANDOM_ALL)
        start = get_random_u32_below(count);
    else if ((!bounded || (own_port >= lowest && own_port <= highest)) &&
             !mapping_by_ext_port(table, net, addr, own_port))
        return own_port;

    for (u32 i = 0; i < count; i++) {
        const u16 port = lowest + (start + i) % count;

        if (!mapping_by_ext_port(table, net, addr, port))
            return port;
    }

    evicted = mapping_by_ext_port(table, net, addr, lowest + start);
    if (evicted)
        kill_mapping(table, evicted);
    return lowest + start;
}

static unsigned int map_outbound(struct mapping_table* table, struct nf_conn* ct, const struct nf_nat_range2* range) {
    struct nat_mapping* mapping = mapping_by_int_src(table, ct, range);
    const union nf_inet_addr addr = mapping ? mapping->addr : choose_address(table, ct, range);
    const u16 port = mapping ? mapping->port : choose_port(table, ct, &addr, range);
    const unsigned int verdict = translate_to(ct, NF_NAT_MANIP_SRC, &addr, port);

    if (verdict != NF_ACCEPT)
        return verdict;
    if (!mapping)
        mapping = allocate_mapping(table, ct);
    if (mapping)
        add_original_tuple_to_mapping(table, mapping, ct);
    return NF_ACCEPT;
}

// The sender plays no part: that is what makes the cone full.
static unsigned int map_inbound(struct mapping_table* table, struct nf_conn* ct) {
    const struct nf_conntrack_tuple* original = &ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple;
    struct nat_mapping* mapping =
        mapping_by_ext_port(table, nf_ct_net(ct), &original->dst.u3, ntohs(original->dst.u.udp.port));
    unsigned int verdict;

    if (!mapping)
        return NFT_CONTINUE;
    verdict = translate_to(ct, NF_NAT_MANIP_DST, &mapping->int_addr, mapping->int_port);
    if (verdict == NF_ACCEPT)
        add_original_tuple_to_mapping(table, mapping, ct);
    return verdict;
}

static unsigned int prerouting(const struct family* family, struct nf_conn* ct) {
    unsigned int verdict;

    if (nf_ct_protonum(ct) != IPPROTO_UDP)
        return NFT_CONTINUE;

    spin_lock_bh(&family->table->lock);
    verdict = map_inbound(family->table, ct);
    spin_unlock_bh(&family->table->lock);
    return verdict;
}

static unsigned int postrouting(const struct family* family, struct nf_conn* ct, const struct sk_buff* skb,
                                struct nf_nat_range2 range, const struct net_device* out) {
    unsigned int verdict;

    if (!(range.flags & NF_NAT_RANGE_MAP_IPS)) {
        // With the interface's index, the kernel ends the connection when the interface or its address goes.
        struct nf_conn_nat* nat = nf_ct_nat_ext_add(ct);

        if (nat)
            nat->masq_index = out->ifindex;
        range.min_addr = (union nf_inet_addr){};
        if (!family->masquerade_address(skb, out, &range.min_addr))
            return NF_DROP;
        range.max_addr = range.min_addr;
        range.flags |= NF_NAT_RANGE_MAP_IPS;
    }

    if (nf_ct_protonum(ct) != IPPROTO_UDP)
        return nf_nat_setup_info(ct, &range, NF_NAT_MANIP_SRC);

    spin_lock_bh(&family->table->lock);
    verdict = map_outbound(family->table, ct, &range);
    spin_unlock_bh(&family->table->lock);
    return verdict;
}

static unsigned int translate(const struct family* family, struct sk_buff* skb, unsigned int hook,
                              const struct nf_nat_range2* range, const struct net_device* out) {
    enum ip_conntrack_info state;
    struct nf_conn* ct = nf_ct_get(skb, &state);

    if (!ct)
        return NFT_CONTINUE;
    if (hook == NF_INET_PRE_ROUTING)
        return prerouting(family, ct);
    if (hook == NF_INET_POST_ROUTING)
        return postrouting(family, ct, skb, *range, out);
    WARN_ON_ONCE(true);
    return NF_STOP;
}

static bool masquerade_address_ipv4(const struct sk_buff* skb, const struct net_device* out, union nf_inet_addr* addr) {
    addr->ip = inet_select_addr(out, rt_nexthop(skb_rtable(skb), ip_hdr(skb)->daddr), RT_SCOPE_UNIVERSE);
    return addr->ip != 0;
}

static bool masquerade_address_ipv6(const struct sk_buff* skb, const struct net_device* out, union nf_inet_addr* addr) {
    return ipv6_dev_get_saddr(dev_net(out), out, &ipv6_hdr(skb)->daddr, 0, &addr->in6) == 0;
}

unsigned int nf_nat_fullcone_ipv4(struct sk_buff* skb, unsigned int hook, const struct nf_nat_range2* range,
                                  const struct net_device* out) {
    static const struct family ipv4 = {&mapping_table, masquerade_address_ipv4};

    return translate(&ipv4, skb, hook, range, out);
}
EXPORT_SYMBOL_GPL(nf_nat_fullcone_ipv4);

unsigned int nf_nat_fullcone_ipv6(struct sk_buff* skb, unsigned int hook, const struct nf_nat_range2* range,
                                  const struct net_device* out) {
    static const struct family ipv6 = {&mapping6_table, masquerade_address_ipv6};

    return translate(&ipv6, skb, hook, range, out);
}
EXPORT_SYMBOL_GPL(nf_nat_fullcone_ipv6);
