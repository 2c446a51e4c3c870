// The attributes of libnftnl's "fullcone" expression.
#pragma once

#include <stdio.h> // libnftnl needs it first

#include <libnftnl/expr.h>

enum {
    NFTNL_EXPR_FULLCONE_FLAGS = 1,
    NFTNL_EXPR_FULLCONE_REG_PROTO_MIN,
    NFTNL_EXPR_FULLCONE_REG_PROTO_MAX,
};
