// SPDX-License-Identifier: GPL-2.0-only
// The mappings between internal and external UDP endpoints: one set of tables for each family, shared by all network
// namespaces. A mapping lives as long as one of the connections that use it.
#pragma once

#include "fullcone.h"

#include <linux/hashtable.h>

#define MAPPING_HASH_BITS 10

struct nat_mapping {
    struct net* net;         // not counted: a namespace takes its mappings with it
    union nf_inet_addr addr; // external
    union nf_inet_addr int_addr;
    u16 port; // external; ports are in host order
    u16 int_port;
    int refer_count;
    struct list_head original_tuple_list;
    struct hlist_node node_by_ext_port;
    struct hlist_node node_by_int_src;
};

struct mapping_table {
    spinlock_t lock; // taken with bottom halves off; never together with the other family's
    size_t address_size;
    const char* name_suffix; // for messages
    DECLARE_HASHTABLE(by_ext_port, MAPPING_HASH_BITS);
    DECLARE_HASHTABLE(by_int_src, MAPPING_HASH_BITS);
    DECLARE_HASHTABLE(tuples, MAPPING_HASH_BITS);
};

extern struct mapping_table mapping_table;
extern struct mapping_table mapping6_table;

// --- With the table's lock held ---

// The look-ups give only valid mappings, and free the others that they come across.
struct nat_mapping* mapping_by_ext_port(struct mapping_table* table, const struct net* net,
                                        const union nf_inet_addr* addr, u16 port);
// The mapping of the connection's source whose external address lies in the range.
struct nat_mapping* mapping_by_int_src(struct mapping_table* table, const struct nf_conn* ct,
                                       const struct nf_nat_range2* range);

// Records the source translation that has just been set up for the connection. NULL when memory is short.
struct nat_mapping* allocate_mapping(struct mapping_table* table, const struct nf_conn* ct);
void add_original_tuple_to_mapping(struct mapping_table* table, struct nat_mapping* mapping, const struct nf_conn* ct);
void kill_mapping(struct mapping_table* table, struct nat_mapping* mapping);

// --- These take the lock, and the last two may sleep ---

void mappings_forget_connection(struct mapping_table* table, const struct tuple_list* dying);
// Drops every tuple whose connection is gone.
void mappings_sweep(struct mapping_table* table);
// Frees the mappings of a namespace, or of all when it is NULL.
void mappings_flush(struct mapping_table* table, const struct net* net);
