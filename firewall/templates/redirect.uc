{#
One record of a NAT chain. Variables: ve4, redirect, and zone, whose log limit applies (or null).
#}{%
const new_port = redirect.rport && ve4.port(redirect.rport);

const matches = ve4.leading_statements(
    !redirect.has_addrs && ve4.match_family(redirect.family),
    !redirect.has_ports && ve4.match_protocol(redirect.proto, ve4.l4proto(redirect.family || 4, redirect.proto)),
    redirect.device && `oifname ${ve4.quote(redirect.device, true)}`,
    ve4.match_endpoints(redirect),
    ve4.match_conditions(redirect));

function verdict() {
    if (redirect.target == "redirect")
        return new_port ? `redirect to ${new_port}` : "redirect";
    if (redirect.target in ["accept", "masquerade"])
        return redirect.target;

    const new_address = redirect.raddr ? ve4.host(redirect.raddr, new_port != null) : "";

    return `${redirect.target} ${new_address}${new_port ? `:${new_port}` : ""}`;
}
%}
{% for (let _, ending in ve4.endings(redirect, zone, verdict())): %}
		{{ matches }}{{ ending }}
{% endfor %}
