// Adds the "fullcone" expression to libnftnl at link time.
//
// It has the attributes of "masq", under the same numbers. So image/nftables/build links a second copy of libnftnl's
// masq.o whose operations are renamed expr_ops_fullcone, and has the linker send the look-up by name through here.
#include "nftnl_fullcone.h"

#include <string.h>

_Static_assert((int)NFTNL_EXPR_FULLCONE_FLAGS == NFTNL_EXPR_MASQ_FLAGS &&
                   (int)NFTNL_EXPR_FULLCONE_REG_PROTO_MIN == NFTNL_EXPR_MASQ_REG_PROTO_MIN &&
                   (int)NFTNL_EXPR_FULLCONE_REG_PROTO_MAX == NFTNL_EXPR_MASQ_REG_PROTO_MAX,
               "libnftnl has renumbered the attributes of masq");

// All that is assumed of libnftnl's private structure: it begins with the name.
struct expr_ops {
    const char* name;
};

extern struct expr_ops expr_ops_fullcone;

struct expr_ops* __real_nftnl_expr_ops_lookup(const char* name);

struct expr_ops* __wrap_nftnl_expr_ops_lookup(const char* name) {
    if (strcmp(name, "fullcone") != 0)
        return __real_nftnl_expr_ops_lookup(name);

    expr_ops_fullcone.name = "fullcone";
    return &expr_ops_fullcone;
}
