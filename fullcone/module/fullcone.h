// SPDX-License-Identifier: GPL-2.0-only
// Full-cone NAT: source NAT that gives each internal UDP endpoint one external port, whoever it talks to, and lets any
// remote host reach it through that port. Other protocols are masqueraded.
//
//     expression.c   the nf_tables expression, and the module
//     translate.c    what happens to the first packet of a connection
//     mappings.c     the tables of mappings
//     lifetime.c     freeing the mappings whose connections have ended
#pragma once

#undef pr_fmt
#define pr_fmt(format) "fullcone " KBUILD_MODNAME ": " format

#include <net/netfilter/nf_conntrack.h>
#include <net/netfilter/nf_nat.h>

// A connection that has ended, waiting to be taken out of its mappings.
struct tuple_list {
    struct list_head list;
    const struct net* net; // only compared: the namespace may be gone
    struct nf_conntrack_tuple original;
    unsigned long ended; // jiffies
};

// --- Exported ---

// For the prerouting and postrouting hooks. These return a netfilter verdict, or NFT_CONTINUE.
unsigned int nf_nat_fullcone_ipv4(struct sk_buff* skb, unsigned int hook, const struct nf_nat_range2* range,
                                  const struct net_device* out);
unsigned int nf_nat_fullcone_ipv6(struct sk_buff* skb, unsigned int hook, const struct nf_nat_range2* range,
                                  const struct net_device* out);

// Takes over an entry that came from kmalloc.
void nf_nat_fullcone_dying_tuple_list_add(struct tuple_list* dying);
void nf_nat_fullcone_handle_dying_tuples(void);
void nf_nat_fullcone_destroy_mappings(void);

// --- Within the module ---

int fullcone_lifetime_init(void);
void fullcone_lifetime_exit(void);

// A namespace's connection events are listened to while it has an instance of the expression.
void fullcone_events_get(struct net* net);
void fullcone_events_put(struct net* net);
