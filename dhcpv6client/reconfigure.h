// The settings that the bus method "reconfigure_dhcp" changes. The whole request is checked before anything is
// applied: a refused one leaves the configuration as it was.
#pragma once

#include "core/blob.h"
#include "core/blobmsg.h"
#include "dhcpv6client/state.h"

#include <expected>

namespace vx::dhcpv6c {

// The arguments, as the bus shows them. Each "msg_*" table holds "delay_max", "timeout_init", "timeout_max" and
// "rc_max".
inline constexpr blobmsg_policy_entry reconfigure_policy[] = {
    {"dscp", BLOBMSG_TYPE_INT32},           {"release", BLOBMSG_TYPE_BOOL},
    {"sol_timeout", BLOBMSG_TYPE_INT32},    {"sk_prio", BLOBMSG_TYPE_INT32},
    {"opt_requested", BLOBMSG_TYPE_ARRAY},  {"opt_strict", BLOBMSG_TYPE_BOOL},
    {"opt_reconfigure", BLOBMSG_TYPE_BOOL}, {"opt_fqdn", BLOBMSG_TYPE_BOOL},
    {"opt_unicast", BLOBMSG_TYPE_BOOL},     {"opt_send", BLOBMSG_TYPE_ARRAY},
    {"req_addresses", BLOBMSG_TYPE_STRING}, {"req_prefixes", BLOBMSG_TYPE_INT32},
    {"stateful_only", BLOBMSG_TYPE_BOOL},   {"msg_solicit", BLOBMSG_TYPE_TABLE},
    {"msg_request", BLOBMSG_TYPE_TABLE},    {"msg_renew", BLOBMSG_TYPE_TABLE},
    {"msg_rebind", BLOBMSG_TYPE_TABLE},     {"msg_release", BLOBMSG_TYPE_TABLE},
    {"msg_decline", BLOBMSG_TYPE_TABLE},    {"msg_inforeq", BLOBMSG_TYPE_TABLE},
    {"irt_default", BLOBMSG_TYPE_INT32},    {"irt_min", BLOBMSG_TYPE_INT32},
    {"rand_factor", BLOBMSG_TYPE_INT32},    {"auth_protocol", BLOBMSG_TYPE_STRING},
    {"auth_token", BLOBMSG_TYPE_STRING},
};

struct reconfigure_outcome {
    bool restart = false; // a key other than "release" was given
};

// Nothing applied and a message logged when the request is refused.
[[nodiscard]] std::expected<reconfigure_outcome, std::string> reconfigure_settings(client_config& config,
                                                                                   blob_attr request);

} // namespace vx::dhcpv6c
