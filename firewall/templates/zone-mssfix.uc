{#
Lowers the segment size that TCP offers to what fits the route. Variables: ve4, zone, rule, egress.
#}{%
const ending = ve4.statements(
    zone.log & ve4.LOG_MSS_FIXING && ve4.log_prefix(`MSSFIX ${zone.name} out: `),
    ve4.comment(`Zone ${zone.name} ${ve4.nfproto(rule.family, true)} ${egress ? "egress" : "ingress"} MTU fixing`));

include("zone-match.uc", { ve4, rule, family: rule.family, egress });
%}
tcp flags syn / syn,fin,rst tcp option maxseg size set rt mtu {{ ending }}
