// Address expressions and lists of them.
//
// An address record is { family, addr, mask, bits }, or { family, addr, addr2, range } for a range. `addr` keeps its
// host part, which for an interface is the router's own address. In a list, a record also has `invert`.

import { negative, non_empty, positive, to_list } from "./lists.uc";
import { state } from "./state.uc";

// The `bits` of a mask that is no prefix.
const NON_CONTIGUOUS = -1;

const WIDTH = { "4": 32, "6": 128 };
const FULL_MASK = { "4": "255.255.255.255", "6": "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff" };

function family_of(bytes) {
    return length(bytes) == 4 ? 4 : 6;
}

function prefix_mask(family, bits) {
    const mask = [];

    for (let offset = 0; offset < WIDTH[family]; offset += 8)
        push(mask, (0xff00 >> max(0, min(8, bits - offset))) & 0xff);
    return mask;
}

function prefix_length(mask) {
    const binary = join("", map(mask, byte => {
        let digits = "";

        for (let bit = 0x80; bit; bit >>= 1)
            digits += byte & bit ? "1" : "0";
        return digits;
    }));

    return index(binary, "01") >= 0 ? NON_CONTIGUOUS : length(rtrim(binary, "0"));
}

function apply_mask(bytes, mask) {
    return arrtoip(map(bytes, (byte, i) => byte & mask[i]));
}

function is_ordered(first, last) {
    return chr(...first) <= chr(...last);
}

function host_record(family, addr) {
    return { family, addr, mask: FULL_MASK[family], bits: WIDTH[family] };
}

function masked_record(bytes, mask, bits) {
    const addr = bits == NON_CONTIGUOUS ? apply_mask(bytes, mask) : arrtoip(bytes);

    return { family: family_of(bytes), addr, mask: arrtoip(mask), bits };
}

// `suffix` is a mask, a prefix length, or a negative prefix length for the inverse of that mask.
function parse_masked(bytes, suffix) {
    const mask = iptoarr(suffix);

    if (mask)
        return length(mask) == length(bytes) ? masked_record(bytes, mask, prefix_length(mask)) : null;

    const family = family_of(bytes);
    const number = match(suffix, /^(-?)(\d{1,3})$/);
    const bits = number && +number[2];

    if (!number || bits > WIDTH[family])
        return null;
    if (number[1] && bits > 0)
        return masked_record(bytes, map(prefix_mask(family, bits), byte => byte ^ 0xff), NON_CONTIGUOUS);
    return masked_record(bytes, prefix_mask(family, bits), bits);
}

function parse_range(first, last) {
    if (first && length(first) == length(last) && is_ordered(first, last))
        return { family: family_of(first), addr: arrtoip(first), addr2: arrtoip(last), range: true };
}

// The record of an address, "address/mask", "address/length" or "first-last"; null for any other text.
export function parse_address(text) {
    const host = iptoarr(text);

    if (host)
        return host_record(family_of(host), arrtoip(host));

    const parts = match(text, /^([^/-]+)([/-])(.+)$/);
    const bytes = parts && iptoarr(parts[1]);

    if (bytes)
        return parts[2] == "/" ? parse_masked(bytes, parts[3]) : parse_range(bytes, iptoarr(parts[3]));
}

// The records that an address expression stands for: one, or as many as the interface that it names has.
export function parse_subnet(text) {
    const address = parse_address(text);

    return address ? [address] : state.networks[text]?.ipaddrs;
}

export function is_host(address) {
    return address.bits == WIDTH[address.family];
}

export function is_non_contiguous(address) {
    return address.bits == NON_CONTIGUOUS;
}

export function to_host(address) {
    return host_record(address.family, address.addr);
}

// The text of an address that packets are rewritten to.
export function host(address, brackets) {
    const enclose = text => brackets && address.family == 6 ? `[${text}]` : text;

    if (address.range)
        return `${enclose(address.addr)}-${enclose(address.addr2)}`;
    return enclose(is_host(address) ? address.addr : apply_mask(iptoarr(address.addr), iptoarr(address.mask)));
}

// The text of an address that packets are matched against.
export function cidr(address) {
    if (address.range || is_host(address))
        return host(address);
    return `${host(address)}/${is_non_contiguous(address) ? address.mask : address.bits}`;
}

export function subnet_contains(subnet, address) {
    if (subnet.invert || subnet.family != address.family)
        return false;

    const bytes = iptoarr(address.addr);

    if (subnet.range)
        return is_ordered(iptoarr(subnet.addr), bytes) && is_ordered(bytes, iptoarr(subnet.addr2));
    return apply_mask(bytes, iptoarr(subnet.mask)) == host(subnet);
}

// The addresses of a parsed option of type `network`, as one list.
export function addresses_of(option) {
    const addresses = [];

    for (let _, item in to_list(option))
        push(addresses, ...map(item.addrs ?? [], address => ({ ...address, invert: item.invert })));
    return addresses;
}

// Whether an option asks for addresses and gets none, as its interfaces are down. It must then match nothing.
export function is_unresolved(option) {
    const wanted = positive(to_list(option));

    return length(wanted) > 0 && !length(filter(wanted, item => item.addrs));
}

// { 4: records, 6: records, family }. The family is 0 when there are both, and null when there are none.
export function split_by_family(addresses) {
    const ipv4 = filter(addresses, address => address.family == 4);
    const ipv6 = filter(addresses, address => address.family == 6);
    let family = null;

    if (length(addresses))
        family = length(ipv4) && length(ipv6) ? 0 : addresses[0].family;
    return { "4": ipv4, "6": ipv6, family };
}

// The triples [plain, inverted plain, masked] of a list. A rule can look an address up in one set, but test only one
// non-contiguous mask for equality, so each such mask needs a rule of its own. Every rule has all the exclusions.
export function subnets_group_by_masking(addresses) {
    if (!length(addresses))
        return [[null, null, null]];

    const plain = filter(addresses, address => !is_non_contiguous(address));
    const masked = filter(addresses, is_non_contiguous);
    const excluded = non_empty(negative(plain));
    const groups = map(positive(masked), address => [null, excluded, [address, ...negative(masked)]]);

    if (length(positive(plain)) || !length(groups))
        push(groups, [non_empty(positive(plain)), excluded, non_empty(negative(masked))]);
    return groups;
}
