{#
Sends the packets of one match rule to a chain of their zone. Variables: ve4, zone, rule, direction.
#}{%
const egress = direction in ["output", "srcnat"];
const subject = `${ve4.nfproto(rule.family, true)} ${direction} ${direction == "helper" ? "assignment" : "traffic"}`;

include("zone-match.uc", { ve4, rule, family: rule.family, egress });
%}
jump {{ direction }}_{{ zone.name }} {{ ve4.comment(`Handle ${zone.name} ${subject}`) }}
