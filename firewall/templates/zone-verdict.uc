{#
Passes a verdict on the packets of one match rule. Variables: ve4, zone, rule, verdict, egress.
#}{%
const record = {
    name: `${verdict} ${zone.name} ${ve4.nfproto(rule.family, true)} traffic`,
    counter: zone.counter,
    log: verdict != "accept" && zone.log & ve4.LOG_VERDICTS && `${verdict} ${zone.name} ${egress ? "out" : "in"}: `,
};
%}
{% for (let _, ending in ve4.endings(record, zone, verdict == "reject" ? "jump handle_reject" : verdict)): %}
{%     include("zone-match.uc", { ve4, rule, family: rule.family, egress }) %}
{{ ending }}
{% endfor %}
