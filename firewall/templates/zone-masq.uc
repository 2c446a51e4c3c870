{#
Masquerades one family of a zone. Variables: ve4, zone, family, and the masking groups sources and destinations.
#}{%
function match_group(field, group) {
    return ve4.match_addresses(family, field, map(group[0], ve4.cidr), map(group[1], ve4.cidr), group[2]);
}

const matches = ve4.statements(
    ve4.match_family(family), match_group("saddr", sources), match_group("daddr", destinations));
%}
		{{ matches }} masquerade {{ ve4.comment(`Masquerade IPv${family} ${zone.name} traffic`) }}
