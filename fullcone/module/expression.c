// SPDX-License-Identifier: GPL-2.0-only
// The nf_tables expression "fullcone", for the families inet, ip and ip6.
#include "fullcone.h"

#include <linux/module.h>
#include <net/netfilter/nf_nat_masquerade.h>
#include <net/netfilter/nf_tables.h>

// Numbered as in fullcone/nftables/nftnl_fullcone.h.
enum nft_fullcone_attributes {
    NFTA_FULLCONE_UNSPEC,
    NFTA_FULLCONE_FLAGS,
    NFTA_FULLCONE_REG_PROTO_MIN,
    NFTA_FULLCONE_REG_PROTO_MAX,
    NFTA_FULLCONE_MAX = NFTA_FULLCONE_REG_PROTO_MAX,
};

#define SUPPORTED_FLAGS (NF_NAT_RANGE_PROTO_SPECIFIED | NF_NAT_RANGE_PROTO_RANDOM_ALL | NF_NAT_RANGE_PERSISTENT)

struct nft_fullcone {
    u32 flags;
    u8 sreg_proto_min; // 0: no port range
    u8 sreg_proto_max;
};

static const struct nla_policy nft_fullcone_policy[NFTA_FULLCONE_MAX + 1] = {
    [NFTA_FULLCONE_FLAGS] = NLA_POLICY_MASK(NLA_BE32, SUPPORTED_FLAGS),
    [NFTA_FULLCONE_REG_PROTO_MIN] = {.type = NLA_U32},
    [NFTA_FULLCONE_REG_PROTO_MAX] = {.type = NLA_U32},
};

// --- Evaluation ---

static struct nf_nat_range2 range_of(const struct nft_expr* expr, const struct nft_regs* regs) {
    const struct nft_fullcone* priv = nft_expr_priv(expr);
    struct nf_nat_range2 range = {.flags = priv->flags & ~NF_NAT_RANGE_PROTO_SPECIFIED};

    if (priv->sreg_proto_min) {
        range.flags |= NF_NAT_RANGE_PROTO_SPECIFIED;
        range.min_proto.all = nft_reg_load_be16(&regs->data[priv->sreg_proto_min]);
        range.max_proto.all = nft_reg_load_be16(&regs->data[priv->sreg_proto_max]);
    }
    return range;
}

static void nft_fullcone_ipv4_eval(const struct nft_expr* expr, struct nft_regs* regs, const struct nft_pktinfo* pkt) {
    const struct nf_nat_range2 range = range_of(expr, regs);

    regs->verdict.code = nf_nat_fullcone_ipv4(pkt->skb, nft_hook(pkt), &range, nft_out(pkt));
}

static void nft_fullcone_ipv6_eval(const struct nft_expr* expr, struct nft_regs* regs, const struct nft_pktinfo* pkt) {
    const struct nf_nat_range2 range = range_of(expr, regs);

    regs->verdict.code = nf_nat_fullcone_ipv6(pkt->skb, nft_hook(pkt), &range, nft_out(pkt));
}

static void nft_fullcone_inet_eval(const struct nft_expr* expr, struct nft_regs* regs, const struct nft_pktinfo* pkt) {
    if (nft_pf(pkt) == NFPROTO_IPV4)
        nft_fullcone_ipv4_eval(expr, regs, pkt);
    else if (nft_pf(pkt) == NFPROTO_IPV6)
        nft_fullcone_ipv6_eval(expr, regs, pkt);
    else
        WARN_ON_ONCE(true);
}

// --- Instances ---

static int nft_fullcone_validate(const struct nft_ctx* ctx, const struct nft_expr* expr) {
    return nft_chain_validate_dependency(ctx->chain, NFT_CHAIN_T_NAT)
               ?: nft_chain_validate_hooks(ctx->chain, BIT(NF_INET_PRE_ROUTING) | BIT(NF_INET_POST_ROUTING));
}

static int parse_port_registers(const struct nft_ctx* ctx, struct nft_fullcone* priv,
                                const struct nlattr* const attributes[]) {
    const struct nlattr* lowest = attributes[NFTA_FULLCONE_REG_PROTO_MIN];
    const struct nlattr* highest = attributes[NFTA_FULLCONE_REG_PROTO_MAX] ?: lowest;

    if (!lowest)
        return 0;
    return nft_parse_register_load(ctx, lowest, &priv->sreg_proto_min, sizeof(__be16))
               ?: nft_parse_register_load(ctx, highest, &priv->sreg_proto_max, sizeof(__be16));
}

static int nft_fullcone_init(const struct nft_ctx* ctx, const struct nft_expr* expr,
                             const struct nlattr* const attributes[]) {
    struct nft_fullcone* priv = nft_expr_priv(expr);
    const int error = parse_port_registers(ctx, priv, attributes) ?: nf_ct_netns_get(ctx->net, ctx->family);

    if (error)
        return error;
    if (attributes[NFTA_FULLCONE_FLAGS])
        priv->flags = ntohl(nla_get_be32(attributes[NFTA_FULLCONE_FLAGS]));
    fullcone_events_get(ctx->net);
    return 0;
}

static void nft_fullcone_destroy(const struct nft_ctx* ctx, const struct nft_expr* expr) {
    fullcone_events_put(ctx->net);
    nf_ct_netns_put(ctx->net, ctx->family);
}

static int nft_fullcone_dump(struct sk_buff* skb, const struct nft_expr* expr, bool reset) {
    const struct nft_fullcone* priv = nft_expr_priv(expr);

    if (priv->flags && nla_put_be32(skb, NFTA_FULLCONE_FLAGS, htonl(priv->flags)))
        return -1;
    if (priv->sreg_proto_min && (nft_dump_register(skb, NFTA_FULLCONE_REG_PROTO_MIN, priv->sreg_proto_min) ||
                                 nft_dump_register(skb, NFTA_FULLCONE_REG_PROTO_MAX, priv->sreg_proto_max)))
        return -1;
    return 0;
}

// --- The module ---

static struct registration {
    u8 family;
    void (*eval)(const struct nft_expr* expr, struct nft_regs* regs, const struct nft_pktinfo* pkt);
    struct nft_expr_ops ops;
    struct nft_expr_type type;
} registrations[] __read_mostly = {
    {NFPROTO_IPV6, nft_fullcone_ipv6_eval},
    {NFPROTO_INET, nft_fullcone_inet_eval},
    {NFPROTO_IPV4, nft_fullcone_ipv4_eval},
};

static int __init register_type(struct registration* entry) {
    entry->ops = (struct nft_expr_ops){
        .type = &entry->type,
        .size = NFT_EXPR_SIZE(sizeof(struct nft_fullcone)),
        .eval = entry->eval,
        .init = nft_fullcone_init,
        .destroy = nft_fullcone_destroy,
        .dump = nft_fullcone_dump,
        .validate = nft_fullcone_validate,
    };
    entry->type = (struct nft_expr_type){
        .family = entry->family,
        .name = "fullcone",
        .ops = &entry->ops,
        .policy = nft_fullcone_policy,
        .maxattr = NFTA_FULLCONE_MAX,
        .owner = THIS_MODULE,
    };
    return nft_register_expr(&entry->type);
}

// Undoes the loading, of which the first `count` registrations have succeeded.
static void unload(size_t count) {
    while (count > 0)
        nft_unregister_expr(&registrations[--count].type);
    fullcone_lifetime_exit();
    nf_nat_masquerade_inet_unregister_notifiers();
}

static int __init nft_fullcone_module_init(void) {
    // These end the connections of an interface or address that goes away.
    int error = nf_nat_masquerade_inet_register_notifiers();

    if (error)
        return error;

    error = fullcone_lifetime_init();
    if (error) {
        nf_nat_masquerade_inet_unregister_notifiers();
        return error;
    }

    for (size_t i = 0; i < ARRAY_SIZE(registrations) && !error; i++) {
        error = register_type(&registrations[i]);
        if (error)
            unload(i);
    }
    return error;
}

static void __exit nft_fullcone_module_exit(void) {
    unload(ARRAY_SIZE(registrations));
}

module_init(nft_fullcone_module_init);
module_exit(nft_fullcone_module_exit);

MODULE_DESCRIPTION("Full-cone NAT expression for nf_tables");
MODULE_LICENSE("GPL");
MODULE_ALIAS_NFT_EXPR("fullcone");
