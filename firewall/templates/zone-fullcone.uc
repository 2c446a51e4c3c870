{#
Full-cone NAT for one family of a zone, in one direction. Variables: ve4, zone, family, direction.
#}{%
const comment = ve4.comment(`Handle ${zone.name} IPv${family} fullcone NAT ${direction} traffic`);
%}
		{{ ve4.match_family(family) }} fullcone {{ comment }}
