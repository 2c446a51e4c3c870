// SPDX-License-Identifier: GPL-2.0-only
// Frees the mappings whose connections have ended. Connection tracking reports an end from wherever it notices one,
// which may be a look-up under a table's lock; so the event only queues the connection, and a worker does the rest.
// The worker also sweeps, for the connections that end without an event.
#include "mappings.h"

#include <linux/workqueue.h>
#include <net/netfilter/nf_conntrack_ecache.h>
#include <net/netns/generic.h>

#define BATCH_DELAY 10 // jiffies
#define SWEEP_INTERVAL (30 * HZ)
#define QUEUE_NAME pr_fmt("wq")

static void gc_worker(struct work_struct* work);

static struct workqueue_struct* queue;
static DECLARE_DELAYED_WORK(gc_work, gc_worker);

static LIST_HEAD(dying_tuples);
static DEFINE_SPINLOCK(dying_lock); // the innermost lock

// --- The worker ---

void nf_nat_fullcone_dying_tuple_list_add(struct tuple_list* dying) {
    spin_lock_bh(&dying_lock);
    if (list_empty(&dying_tuples) && queue)
        mod_delayed_work(queue, &gc_work, BATCH_DELAY);
    list_add_tail(&dying->list, &dying_tuples);
    spin_unlock_bh(&dying_lock);
}
EXPORT_SYMBOL_GPL(nf_nat_fullcone_dying_tuple_list_add);

void nf_nat_fullcone_handle_dying_tuples(void) {
    struct tuple_list *dying, *next;
    LIST_HEAD(batch);

    spin_lock_bh(&dying_lock);
    list_splice_init(&dying_tuples, &batch);
    spin_unlock_bh(&dying_lock);

    list_for_each_entry_safe (dying, next, &batch, list) {
        if (dying->original.src.l3num == NFPROTO_IPV4)
            mappings_forget_connection(&mapping_table, dying);
        else if (dying->original.src.l3num == NFPROTO_IPV6)
            mappings_forget_connection(&mapping6_table, dying);
        kfree(dying);
    }
}
EXPORT_SYMBOL_GPL(nf_nat_fullcone_handle_dying_tuples);

void nf_nat_fullcone_destroy_mappings(void) {
    mappings_flush(&mapping_table, NULL);
    mappings_flush(&mapping6_table, NULL);
}
EXPORT_SYMBOL_GPL(nf_nat_fullcone_destroy_mappings);

static void gc_worker(struct work_struct* work) {
    static unsigned long last_sweep;

    nf_nat_fullcone_handle_dying_tuples();
    if (jiffies - last_sweep >= SWEEP_INTERVAL) {
        last_sweep = jiffies;
        mappings_sweep(&mapping_table);
        mappings_sweep(&mapping6_table);
    }
    queue_delayed_work(queue, &gc_work, SWEEP_INTERVAL);
}

// --- Connection events ---

static int ct_event_cb(unsigned int events, const struct nf_ct_event* event) {
    struct tuple_list* dying;

    if (!(events & BIT(IPCT_DESTROY)) || nf_ct_protonum(event->ct) != IPPROTO_UDP || !queue)
        return 0;

    dying = kmalloc(sizeof(*dying), GFP_ATOMIC | __GFP_NOWARN);
    if (dying) {
        dying->net = nf_ct_net(event->ct);
        dying->original = event->ct->tuplehash[IP_CT_DIR_ORIGINAL].tuple;
        dying->ended = jiffies;
        nf_nat_fullcone_dying_tuple_list_add(dying);
    }
    return 0;
}

static int exp_event_cb(unsigned int events, const struct nf_exp_event* event) {
    return 0;
}

static const struct nf_ct_event_notifier ct_event_notifier = {
    .ct_event = ct_event_cb,
    .exp_event = exp_event_cb,
};

// --- Namespaces ---

struct fullcone_net {
    unsigned int module_refer_count; // instances of the expression
};

static unsigned int net_id;
static DEFINE_MUTEX(instances_mutex);

// A namespace has one place for a notifier. It is taken only when free, and given up only while it is still ours.
static bool ct_event_notifier_registered(const struct net* net) {
    return rcu_access_pointer(net->ct.nf_conntrack_event_cb) == &ct_event_notifier;
}

void fullcone_events_get(struct net* net) {
    struct fullcone_net* state = net_generic(net, net_id);

    guard(mutex)(&instances_mutex);
    if (state->module_refer_count++ == 0 && !rcu_access_pointer(net->ct.nf_conntrack_event_cb))
        nf_conntrack_register_notifier(net, &ct_event_notifier);
}

void fullcone_events_put(struct net* net) {
    struct fullcone_net* state = net_generic(net, net_id);

    guard(mutex)(&instances_mutex);
    if (--state->module_refer_count == 0 && ct_event_notifier_registered(net))
        nf_conntrack_unregister_notifier(net);
}

static void __net_exit fullcone_net_exit(struct net* net) {
    mappings_flush(&mapping_table, net);
    mappings_flush(&mapping6_table, net);
}

static struct pernet_operations net_operations = {
    .exit = fullcone_net_exit,
    .id = &net_id,
    .size = sizeof(struct fullcone_net),
};

int fullcone_lifetime_init(void) {
    const int error = register_pernet_subsys(&net_operations);

    if (error)
        return error;

    queue = alloc_ordered_workqueue("%s", 0, QUEUE_NAME);
    if (queue)
        queue_delayed_work(queue, &gc_work, SWEEP_INTERVAL);
    else
        pr_err("failed to create workqueue %s\n", QUEUE_NAME);
    return 0;
}

void fullcone_lifetime_exit(void) {
    // The notifiers went with the last instances, but an event may still be on its way through one.
    synchronize_rcu();
    if (queue) {
        disable_delayed_work_sync(&gc_work);
        destroy_workqueue(queue);
    }
    nf_nat_fullcone_handle_dying_tuples();
    nf_nat_fullcone_destroy_mappings();
    unregister_pernet_subsys(&net_operations);
}
