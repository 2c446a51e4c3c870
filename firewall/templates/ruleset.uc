{#
The whole firewall, as a script that nftables applies in one transaction. Variables: ve4.

Flushing the table keeps its sets' elements, which other programs add to while the firewall runs.
#}{%
const zones = ve4.zones();
const offload_devices = ve4.resolve_offload_devices();
const helpers = filter(ve4.helpers(), helper => helper.available);
const log_limited_zones = filter(zones, zone => zone.log_limit);
const limits_syn = ve4.default_option("synflood_protect") && ve4.default_option("synflood_rate");
const drops_invalid = ve4.default_option("drop_invalid");
const invalid_state = drops_invalid ? ", invalid : drop" : "";
const flow_states = `ct state vmap { established : accept, related : accept${invalid_state} }`;

function heading(title) {
    print(`\n\n\t#\n\t# ${title}\n\t#\n`);
}

function zones_with(flag) {
    return filter(zones, zone => zone.dflags[flag]);
}

function prepended(chain) {
    ve4.includes("chain-prepend", chain);
}

function appended(chain) {
    ve4.includes("chain-append", chain);
}

function rules(chain, zone) {
    for (let _, rule in ve4.rules(chain))
        include("rule.uc", { ve4, zone, rule });
}

function redirects(chain, zone) {
    for (let _, redirect in ve4.redirects(chain))
        include("redirect.uc", { ve4, zone, redirect });
}

// Prints a template for each match rule of some zones.
function each_match(some_zones, template, variables) {
    for (let _, zone in some_zones) {
        for (let _, rule in zone.match_rules)
            include(template, { ve4, zone, rule, ...variables });
    }
}

function jump(direction, zone, rule) {
    if (rule)
        include("zone-jump.uc", { ve4, zone, rule, direction });
}

// `part_of` narrows each match rule, if given.
function jumps(direction, some_zones, part_of) {
    for (let _, zone in some_zones) {
        for (let _, rule in zone.match_rules)
            jump(direction, zone, part_of ? part_of(rule) : rule);
    }
}

function verdicts_to(zone, verdict) {
    const may_leak = (zone.masq || zone.masq6) && !zone.masq_allow_invalid && !drops_invalid;

    for (let _, rule in zone.match_rules) {
        if (verdict == "accept" && may_leak)
            include("zone-drop-invalid.uc", { ve4, zone, rule });
        include("zone-verdict.uc", { ve4, zone, rule, verdict, egress: true });
    }
}

function masquerading(zone) {
    for (let _, family in filter([4, 6], family => ve4.masquerades(zone, family) && !ve4.uses_fullcone(family))) {
        for (let _, sources in zone[`masq${family}_src_subnets`]) {
            for (let _, destinations in zone[`masq${family}_dest_subnets`])
                include("zone-masq.uc", { ve4, zone, family, sources, destinations });
        }
    }
}

function fullcone(zone, direction) {
    for (let _, family in filter([4, 6], family => ve4.masquerades(zone, family) && ve4.uses_fullcone(family)))
        include("zone-fullcone.uc", { ve4, zone, family, direction });
}
%}
table inet ve4
flush table inet ve4
{% if (ve4.check_flowtable()): %}
delete flowtable inet ve4 ft
{% endif %}
{% ve4.includes("ruleset-prepend") %}

table inet ve4 {
{% if (length(offload_devices)): %}
{%     heading("Flowtable") %}

	flowtable ft {
		hook ingress priority 0;
		devices = {{ ve4.device_set(offload_devices, true) }};
		counter;
{%     if (ve4.default_option("flow_offloading_hw")): %}
		flags offload;
{%     endif %}
	}
{% endif %}
{% if (length(helpers)) heading("CT helper definitions") %}
{% for (let _, helper in helpers): %}

	ct helper {{ helper.name }} {
		type {{ ve4.quote(helper.name, true) }} protocol {{ helper.proto[0].name }};
	}
{% endfor %}
{% if (length(ve4.ipsets())) heading("Set definitions") %}
{% for (let _, set in ve4.ipsets()): %}

	set {{ set.name }} {
{%     if (set.comment): %}
		comment {{ ve4.quote_comment(set.comment) }}
{%     endif %}
		type {{ ve4.concat(set.types) }}
{%     if (set.maxelem >= 1): %}
		size {{ int(set.maxelem) }}
{%     endif %}
{%     if (set.timeout >= 1): %}
		timeout {{ int(set.timeout) }}s
{%     endif %}
{%     if (set.interval): %}
		auto-merge
{%     endif %}
{%     if (length(set.flags)): %}
		flags {{ join(",", set.flags) }}
{%     endif %}
{%     ve4.print_setentries(set) %}
	}
{% endfor %}
{% heading("Defines") %}
{% for (let _, zone in zones): %}

	define {{ zone.name }}_devices = {{ ve4.device_set(zone.match_devices, true) }}
	define {{ zone.name }}_subnets = {{ ve4.set(zone.match_subnets, true) }}
{% endfor %}
{% if (length(log_limited_zones)) heading("Limits") %}
{% for (let _, zone in log_limited_zones): %}

	limit {{ zone.name }}.log_limit {
		comment {{ ve4.quote_comment(`${zone.name} log limit`) }}
		{{ ve4.rate(zone.log_limit) }}
	}
{% endfor %}
{% heading("User includes") %}

	include "/etc/nftables.d/*.nft"
{% ve4.includes("table-prepend") %}
{% heading("Filter rules") %}

	chain input {
		type filter hook input priority filter; policy {{ ve4.input_policy(true) }};
		iif "lo" accept comment "!ve4: Accept traffic from loopback"
{% prepended("input") %}
		{{ flow_states }} comment "!ve4: Handle inbound flows"
{% if (limits_syn): %}
		tcp flags & (fin | syn | rst | ack) == syn jump syn_flood comment "!ve4: Rate limit TCP syn packets"
{% endif %}
{% rules("input") %}
{% jumps("input", zones) %}
{% if (ve4.input_policy() == "reject"): %}
		jump handle_reject
{% endif %}
{% appended("input") %}
	}

	chain forward {
		type filter hook forward priority filter; policy {{ ve4.forward_policy(true) }};
{% if (length(offload_devices)): %}
		meta l4proto { tcp, udp } flow offload @ft;
{% endif %}
{% prepended("forward") %}
		{{ flow_states }} comment "!ve4: Handle forwarded flows"
{% for (let _, rule in ve4.rules("forward")): %}
{%     include("rule.uc", { ve4, rule, zone: rule.src.zone?.log_limit ? rule.src.zone : rule.dest.zone }) %}
{% endfor %}
{% jumps("forward", zones) %}
{% appended("forward") %}
{% if (ve4.forward_policy() == "reject"): %}
		jump handle_reject
{% endif %}
	}

	chain output {
		type filter hook output priority filter; policy {{ ve4.output_policy(true) }};
		oif "lo" accept comment "!ve4: Accept traffic towards loopback"
{% prepended("output") %}
		{{ flow_states }} comment "!ve4: Handle outbound flows"
{% rules("output") %}
{% for (let _, zone in zones): %}
{%     for (let _, rule in zone.match_rules): %}
{%         if (zone.dflags.helper) jump("helper", zone, ve4.loopback_part(rule)) %}
{%         jump("output", zone, rule) %}
{%     endfor %}
{% endfor %}
{% appended("output") %}
{% if (ve4.output_policy() == "reject"): %}
		jump handle_reject
{% endif %}
	}

	chain prerouting {
		type filter hook prerouting priority filter; policy accept;
{% jumps("helper", zones_with("helper"), ve4.external_part) %}
	}

	chain handle_reject {
		meta l4proto tcp {{ ve4.reject_with(ve4.default_option("tcp_reject_code")) }} comment "!ve4: Reject TCP traffic"
		{{ ve4.reject_with(ve4.default_option("any_reject_code")) }} comment "!ve4: Reject any other traffic"
	}
{% if (limits_syn): %}
{%     const limit = ve4.match_limit(ve4.default_option("synflood_rate"), ve4.default_option("synflood_burst")) %}

	chain syn_flood {
		{{ limit }} return comment "!ve4: Accept SYN packets below rate-limit"
		drop comment "!ve4: Drop excess packets"
	}
{% endif %}
{% for (let _, zone in zones): %}

	chain input_{{ zone.name }} {
{%     prepended(`input_${zone.name}`) %}
{%     rules(`input_${zone.name}`, zone) %}
{%     if (zone.dflags.dnat): %}
		ct status dnat accept comment "!ve4: Accept port redirections"
{%     endif %}
{%     appended(`input_${zone.name}`) %}
		jump {{ zone.input }}_from_{{ zone.name }}
	}

	chain output_{{ zone.name }} {
{%     prepended(`output_${zone.name}`) %}
{%     rules(`output_${zone.name}`, zone) %}
{%     appended(`output_${zone.name}`) %}
		jump {{ zone.output }}_to_{{ zone.name }}
	}

	chain forward_{{ zone.name }} {
{%     prepended(`forward_${zone.name}`) %}
{%     rules(`forward_${zone.name}`, zone) %}
{%     if (zone.dflags.dnat): %}
		ct status dnat accept comment "!ve4: Accept port forwards"
{%     endif %}
{%     appended(`forward_${zone.name}`) %}
		jump {{ zone.forward }}_to_{{ zone.name }}
{%     if (ve4.forward_policy() != "accept" && zone.log & ve4.LOG_VERDICTS): %}
		{{ ve4.statements(ve4.zone_log_limit(zone), ve4.log_prefix(`${ve4.forward_policy()} ${zone.name} forward: `)) }}
{%     endif %}
	}
{%     if (zone.dflags.helper): %}

	chain helper_{{ zone.name }} {
{%         rules(`helper_${zone.name}`, zone) %}
	}
{%     endif %}
{%     for (let _, verdict in ["accept", "reject", "drop"]): %}
{%         if (zone.sflags[verdict]): %}

	chain {{ verdict }}_from_{{ zone.name }} {
{%             each_match([zone], "zone-verdict.uc", { verdict, egress: false }) %}
	}
{%         endif %}
{%         if (zone.dflags[verdict]): %}

	chain {{ verdict }}_to_{{ zone.name }} {
{%             verdicts_to(zone, verdict) %}
	}
{%         endif %}
{%     endfor %}
{% endfor %}
{% heading("NAT rules") %}

	chain dstnat {
		type nat hook prerouting priority dstnat; policy accept;
{% prepended("dstnat") %}
{% jumps("dstnat", zones_with("dnat")) %}
{% appended("dstnat") %}
	}

	chain srcnat {
		type nat hook postrouting priority srcnat; policy accept;
{% prepended("srcnat") %}
{% redirects("srcnat") %}
{% jumps("srcnat", zones_with("snat")) %}
{% appended("srcnat") %}
	}
{% for (let _, zone in zones): %}
{%     if (zone.dflags.dnat): %}

	chain dstnat_{{ zone.name }} {
{%         prepended(`dstnat_${zone.name}`) %}
{%         redirects(`dstnat_${zone.name}`, zone) %}
{%         fullcone(zone, "dstnat") %}
{%         appended(`dstnat_${zone.name}`) %}
	}
{%     endif %}
{%     if (zone.dflags.snat): %}

	chain srcnat_{{ zone.name }} {
{%         prepended(`srcnat_${zone.name}`) %}
{%         redirects(`srcnat_${zone.name}`, zone) %}
{%         masquerading(zone) %}
{%         fullcone(zone, "srcnat") %}
{%         appended(`srcnat_${zone.name}`) %}
	}
{%     endif %}
{% endfor %}
{% heading("Raw rules (notrack)") %}

	chain raw_prerouting {
		type filter hook prerouting priority raw; policy accept;
{% jumps("notrack", zones_with("notrack"), ve4.external_part) %}
{% appended("raw_prerouting") %}
	}

	chain raw_output {
		type filter hook output priority raw; policy accept;
{% prepended("raw_output") %}
{% jumps("notrack", zones_with("notrack"), ve4.loopback_part) %}
{% appended("raw_output") %}
	}
{% for (let _, zone in zones_with("notrack")): %}

	chain notrack_{{ zone.name }} {
{%     rules(`notrack_${zone.name}`, zone) %}
	}
{% endfor %}
{% heading("Mangle rules") %}
{% for (let _, hook in ["prerouting", "postrouting", "input", "output", "forward"]): %}

	chain mangle_{{ hook }} {
		type {{ hook == "output" ? "route" : "filter" }} hook {{ hook }} priority mangle; policy accept;
{%     prepended(`mangle_${hook}`) %}
{%     rules(`mangle_${hook}`) %}
{%     if (hook in ["postrouting", "forward"]): %}
{%         each_match(filter(zones, zone => zone.mtu_fix), "zone-mssfix.uc", { egress: hook == "postrouting" }) %}
{%     endif %}
{%     appended(`mangle_${hook}`) %}
	}
{% endfor %}
{% ve4.includes("table-append") %}
}
{% ve4.includes("ruleset-append") %}
