// SPDX-License-Identifier: GPL-2.0-only
#include "mappings.h"

#include <linux/jhash.h>
#include <net/netfilter/nf_conntrack_core.h>
#include <net/netfilter/nf_conntrack_zones.h>

// A connection cannot be looked up until its first packet has been confirmed, perhaps on another CPU. For this long a
// new one is taken on trust.
#define CONFIRM_GRACE (HZ / 4)

// A connection that uses a mapping.
struct nat_mapping_original_tuple {
    struct nf_conntrack_tuple tuple;
    struct nf_conntrack_zone zone;
    unsigned long added; // jiffies
    struct nat_mapping* mapping;
    struct list_head node;
    struct hlist_node node_by_tuple;
};

struct mapping_table mapping_table = {
    .lock = __SPIN_LOCK_UNLOCKED(mapping_table.lock),
    .address_size = sizeof(struct in_addr),
    .name_suffix = "",
};

struct mapping_table mapping6_table = {
    .lock = __SPIN_LOCK_UNLOCKED(mapping6_table.lock),
    .address_size = sizeof(struct in6_addr),
    .name_suffix = "6",
};

static const struct nf_conntrack_tuple* original_tuple(const struct nf_conn* ct) {
    return &ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple;
}

static int compare_addresses(const struct mapping_table* table, const union nf_inet_addr* a,
                             const union nf_inet_addr* b) {
    return memcmp(a, b, table->address_size);
}

static u32 endpoint_key(const struct mapping_table* table, const union nf_inet_addr* addr, u32 port) {
    return jhash2(addr->all, table->address_size / sizeof(u32), port);
}

static u32 tuple_key(const struct mapping_table* table, const struct nf_conntrack_tuple* tuple) {
    return endpoint_key(table, &tuple->src.u3, endpoint_key(table, &tuple->dst.u3, ntohs(tuple->dst.u.all))) +
           ntohs(tuple->src.u.all);
}

// --- Tuples ---

void add_original_tuple_to_mapping(struct mapping_table* table, struct nat_mapping* mapping, const struct nf_conn* ct) {
    const struct nf_conntrack_tuple* tuple = original_tuple(ct);
    const u32 key = tuple_key(table, tuple);
    struct nat_mapping_original_tuple* entry;

    // An earlier connection with this tuple may have ended a moment ago; the new one takes its entry over.
    hash_for_each_possible (table->tuples, entry, node_by_tuple, key) {
        if (entry->mapping == mapping && entry->zone.id == nf_ct_zone(ct)->id &&
            nf_ct_tuple_equal(&entry->tuple, tuple)) {
            entry->added = jiffies;
            return;
        }
    }

    entry = kmalloc(sizeof(*entry), GFP_ATOMIC);
    if (!entry) {
        pr_err_ratelimited("kmalloc() for add_original_tuple_to_mapping%s failed.\n", table->name_suffix);
        return;
    }
    entry->tuple = *tuple;
    entry->zone = *nf_ct_zone(ct);
    entry->added = jiffies;
    entry->mapping = mapping;
    list_add_tail(&entry->node, &mapping->original_tuple_list);
    hash_add(table->tuples, &entry->node_by_tuple, key);
    mapping->refer_count++;
}

static void drop_tuple(struct nat_mapping_original_tuple* entry) {
    entry->mapping->refer_count--;
    list_del(&entry->node);
    hash_del(&entry->node_by_tuple);
    kfree(entry);
}

static bool connection_exists(const struct nat_mapping_original_tuple* entry) {
    const struct nf_conntrack_tuple_hash* found;

    if (time_in_range(jiffies, entry->added, entry->added + CONFIRM_GRACE))
        return true;

    found = nf_conntrack_find_get(entry->mapping->net, &entry->zone, &entry->tuple);
    if (found)
        nf_ct_put(nf_ct_tuplehash_to_ctrack(found));
    return found != NULL;
}

// --- Mappings ---

struct nat_mapping* allocate_mapping(struct mapping_table* table, const struct nf_conn* ct) {
    const struct nf_conntrack_tuple* original = original_tuple(ct);
    const struct nf_conntrack_tuple* reply = &ct->tuplehash[IP_CT_DIR_REPLY].tuple;
    struct nat_mapping* mapping = kzalloc(sizeof(*mapping), GFP_ATOMIC);

    if (!mapping) {
        pr_err_ratelimited("kmalloc() for allocate_mapping%s failed.\n", table->name_suffix);
        return NULL;
    }
    mapping->net = nf_ct_net(ct);
    mapping->addr = reply->dst.u3;
    mapping->port = ntohs(reply->dst.u.udp.port);
    mapping->int_addr = original->src.u3;
    mapping->int_port = ntohs(original->src.u.udp.port);
    INIT_LIST_HEAD(&mapping->original_tuple_list);
    hash_add(table->by_ext_port, &mapping->node_by_ext_port, mapping->port);
    hash_add(table->by_int_src, &mapping->node_by_int_src, endpoint_key(table, &mapping->int_addr, mapping->int_port));
    return mapping;
}

void kill_mapping(struct mapping_table* table, struct nat_mapping* mapping) {
    struct nat_mapping_original_tuple *entry, *next;

    lockdep_assert_held(&table->lock);
    list_for_each_entry_safe (entry, next, &mapping->original_tuple_list, node)
        drop_tuple(entry);
    hash_del(&mapping->node_by_ext_port);
    hash_del(&mapping->node_by_int_src);
    kfree(mapping);
}

// Frees the mapping unless one of its connections exists. The search ends at the first that does, which then goes to
// the back: so a check costs little however many there are, and still comes round to every dead one.
static bool check_mapping(struct mapping_table* table, struct nat_mapping* mapping) {
    struct nat_mapping_original_tuple *entry, *next;

    list_for_each_entry_safe (entry, next, &mapping->original_tuple_list, node) {
        if (connection_exists(entry)) {
            list_move_tail(&entry->node, &mapping->original_tuple_list);
            return true;
        }
        drop_tuple(entry);
    }
    kill_mapping(table, mapping);
    return false;
}

struct nat_mapping* mapping_by_ext_port(struct mapping_table* table, const struct net* net,
                                        const union nf_inet_addr* addr, u16 port) {
    struct nat_mapping* mapping;
    struct hlist_node* next;

    hash_for_each_possible_safe (table->by_ext_port, mapping, next, node_by_ext_port, port) {
        if (mapping->port == port && mapping->net == net && compare_addresses(table, &mapping->addr, addr) == 0 &&
            check_mapping(table, mapping))
            return mapping;
    }
    return NULL;
}

struct nat_mapping* mapping_by_int_src(struct mapping_table* table, const struct nf_conn* ct,
                                       const struct nf_nat_range2* range) {
    const union nf_inet_addr* addr = &original_tuple(ct)->src.u3;
    const u16 port = ntohs(original_tuple(ct)->src.u.udp.port);
    struct nat_mapping* mapping;
    struct hlist_node* next;

    hash_for_each_possible_safe (table->by_int_src, mapping, next, node_by_int_src, endpoint_key(table, addr, port)) {
        if (mapping->int_port == port && mapping->net == nf_ct_net(ct) &&
            compare_addresses(table, &mapping->int_addr, addr) == 0 &&
            compare_addresses(table, &mapping->addr, &range->min_addr) >= 0 &&
            compare_addresses(table, &mapping->addr, &range->max_addr) <= 0 && check_mapping(table, mapping))
            return mapping;
    }
    return NULL;
}

// --- Freeing ---

void mappings_forget_connection(struct mapping_table* table, const struct tuple_list* dying) {
    struct nat_mapping_original_tuple* entry;
    struct hlist_node* next;

    spin_lock_bh(&table->lock);
    hash_for_each_possible_safe (table->tuples, entry, next, node_by_tuple, tuple_key(table, &dying->original)) {
        struct nat_mapping* mapping = entry->mapping;

        // An entry that is not older than the event belongs to a new connection with the same tuple.
        if (mapping->net != dying->net || !nf_ct_tuple_equal(&entry->tuple, &dying->original) ||
            !time_before(entry->added, dying->ended))
            continue;
        drop_tuple(entry);
        if (mapping->refer_count == 0)
            kill_mapping(table, mapping);
    }
    spin_unlock_bh(&table->lock);
}

typedef bool mapping_filter(struct nat_mapping* mapping, const struct net* net);

// Locks for one bucket at a time, so that packets are never held up for long.
static void kill_mappings_if(struct mapping_table* table, mapping_filter* condemned, const struct net* net) {
    for (size_t bucket = 0; bucket < HASH_SIZE(table->by_ext_port); bucket++) {
        struct nat_mapping* mapping;
        struct hlist_node* next;

        spin_lock_bh(&table->lock);
        hlist_for_each_entry_safe (mapping, next, &table->by_ext_port[bucket], node_by_ext_port) {
            if (condemned(mapping, net))
                kill_mapping(table, mapping);
        }
        spin_unlock_bh(&table->lock);
        cond_resched();
    }
}

static bool unused_after_pruning(struct nat_mapping* mapping, const struct net* ignored) {
    struct nat_mapping_original_tuple *entry, *next;

    list_for_each_entry_safe (entry, next, &mapping->original_tuple_list, node) {
        if (!connection_exists(entry))
            drop_tuple(entry);
    }
    return mapping->refer_count == 0;
}

static bool belongs_to(struct nat_mapping* mapping, const struct net* net) {
    return !net || mapping->net == net;
}

void mappings_sweep(struct mapping_table* table) {
    kill_mappings_if(table, unused_after_pruning, NULL);
}

void mappings_flush(struct mapping_table* table, const struct net* net) {
    kill_mappings_if(table, belongs_to, net);
}
