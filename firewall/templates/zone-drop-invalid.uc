{#
A packet that belongs to no connection is not translated, and would leave a masquerading zone with its internal
address. Variables: ve4, zone, rule.
#}{%
const family = zone.masq && zone.masq6 ? 0 : (zone.masq ? 4 : 6);

const record = {
    name: "Prevent NAT leakage",
    counter: zone.counter,
    log: zone.log & ve4.LOG_VERDICTS && `drop ${zone.name} invalid ct state: `,
};
%}
{% if (!family || !rule.family || rule.family == family): %}
{%     for (let _, ending in ve4.endings(record, zone, "drop")): %}
{%         include("zone-match.uc", { ve4, rule, family, egress: true }) %}
ct state invalid {{ ending }}
{%     endfor %}
{% endif %}
