{#
One record of a filter, raw or mangle chain. Variables: ve4, rule, and zone, whose log limit applies (or null).
#}{%
const icmp = rule.family == 6 ? "icmpv6" : "icmp";
const protocol_is_implied = rule.has_ports || rule.icmp_types || rule.icmp_codes;

const matches = ve4.leading_statements(
    !rule.has_addrs && ve4.match_family(rule.family),
    !protocol_is_implied && ve4.match_protocol(rule.proto, ve4.l4proto(rule.family, rule.proto)),
    rule.iifnames && `iifname ${ve4.device_set(rule.iifnames)}`,
    rule.oifnames && `oifname ${ve4.device_set(rule.oifnames)}`,
    ve4.match_endpoints(rule),
    rule.icmp_types && `${icmp} type ${ve4.set(rule.icmp_types)}`,
    rule.icmp_codes && `${icmp} type . ${icmp} code ${ve4.set(rule.icmp_codes, true)}`,
    ve4.match_conditions(rule));

function verdict() {
    switch (rule.target) {
    case "mark":
        return ve4.set_mark(rule.set_xmark);
    case "dscp":
        return `${ve4.ipproto(rule.family)} dscp set ${ve4.hex(rule.set_dscp.dscp)}`;
    case "helper":
        return `ct helper set ${ve4.quote(rule.set_helper.name, true)}`;
    default:
        return rule.jump_chain ? `jump ${rule.jump_chain}` : rule.target;
    }
}
%}
{% for (let _, ending in ve4.endings(rule, zone, verdict())): %}
		{{ matches }}{{ ending }}
{% endfor %}
