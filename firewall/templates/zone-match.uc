{#
The start of a line, which picks the packets of one match rule of a zone. Variables: ve4, rule, family, egress.
#}{%
// What the router sends to itself has no input device yet when it is first seen.
const device = egress || rule.looped ? "oifname" : "iifname";
const address = egress ? "daddr" : "saddr";

const matches = ve4.leading_statements(
    ve4.match_family(family),
    rule.devices_pos && `${device} ${ve4.device_set(rule.devices_pos)}`,
    rule.devices_neg && `${device} != ${ve4.device_set(rule.devices_neg)}`,
    ...map(rule.devices_neg_wildcard ?? [], name => `${device} != ${ve4.quote(name, true)}`),
    ve4.match_addresses(rule.family, address, rule.subnets_pos, rule.subnets_neg, rule.subnets_masked));
%}
		{{ matches -}}
