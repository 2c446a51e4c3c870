#include "netclient/http/url.h"

#include "core/files.h"
#include "core/text.h"

#include <algorithm>

namespace vx {
namespace {

constexpr std::string_view scheme_mark = "://";
constexpr auto absent = std::string_view::npos;

std::string_view scheme_name(bool secure) {
    return secure ? "https" : "http";
}

std::string_view before_any(std::string_view text, std::string_view stops) {
    return text.substr(0, text.find_first_of(stops));
}

bool is_control(char character) {
    return static_cast<uint8_t>(character) < ' ' || character == '\x7f';
}

bool parse_host_and_port(std::string_view text, zavuvoz_url& url) {
    const bool bracketed = text.starts_with('[');
    const size_t colon = text.ends_with(']') ? absent : text.rfind(':');
    std::string_view host = text.substr(0, colon);
    if (colon != absent)
        url.port = text.substr(colon + 1);

    if (bracketed) {
        if (!host.ends_with(']'))
            return false;
        host = host.substr(1, host.size() - 2);
    }
    url.host = host;
    return !host.empty() && host.find_first_of(bracketed ? " []" : " []:") == absent &&
           (url.port.empty() || parse_number<uint16_t>(url.port));
}

std::string request_target(std::string_view rest) {
    rest = before_any(rest, "#");
    return concat(rest.starts_with('/') ? "" : "/", join(split(rest, ' '), "%20"));
}

std::string without_dot_segments(std::string_view location) {
    const std::string_view path = before_any(location, "?");
    const auto segments = split(path.substr(1), '/');

    std::vector<std::string_view> kept;
    for (const std::string_view segment : segments) {
        if (segment == ".." && !kept.empty())
            kept.pop_back();
        else if (segment != "." && segment != "..")
            kept.push_back(segment);
    }
    if (segments.back() == "." || segments.back() == "..")
        kept.emplace_back();
    return concat('/', join(kept, "/"), location.substr(path.size()));
}

std::string absolute_form(const zavuvoz_url& base, std::string_view reference) {
    if (before_any(reference, "/?").contains(':'))
        return std::string{reference};
    if (reference.starts_with("//"))
        return concat(scheme_name(base.secure), ':', reference);

    const std::string_view path = before_any(base.location, "?");
    std::string_view inherited = path.substr(0, path.rfind('/') + 1);
    if (reference.empty())
        inherited = base.location;
    else if (reference.starts_with('?'))
        inherited = path;
    else if (reference.starts_with('/'))
        inherited = {};
    return concat(scheme_name(base.secure), scheme_mark, base.authority(), inherited, reference);
}

} // namespace

std::optional<zavuvoz_url> zavuvoz_url::parse(std::string_view text, http_credentials credentials) {
    const size_t scheme_end = text.find(scheme_mark);
    if (scheme_end == absent || std::ranges::any_of(text, is_control))
        return std::nullopt;

    zavuvoz_url url{.secure = equal_ignoring_case(text.substr(0, scheme_end), "https")};
    if (!equal_ignoring_case(text.substr(0, scheme_end), scheme_name(url.secure)))
        return std::nullopt;
    text.remove_prefix(scheme_end + scheme_mark.size());

    std::string_view authority = before_any(text, "/?#");
    url.location = request_target(text.substr(authority.size()));
    url.credentials = std::move(credentials);
    if (const size_t at = authority.rfind('@'); at != absent) {
        url.credentials = zavuvoz_urldecode(authority.substr(0, at), false);
        if (!url.credentials)
            return std::nullopt;
        authority.remove_prefix(at + 1);
    }
    if (!parse_host_and_port(authority, url))
        return std::nullopt;
    return url;
}

std::optional<zavuvoz_url> zavuvoz_url::resolve(std::string_view reference) const {
    auto target = parse(absolute_form(*this, before_any(reference, "#")));
    if (!target)
        return std::nullopt;
    target->location = without_dot_segments(target->location);
    if (!target->credentials && same_origin(*target))
        target->credentials = credentials;
    return target;
}

std::string zavuvoz_url::effective_port() const {
    if (!port.empty())
        return port;
    return secure ? "443" : "80";
}

bool zavuvoz_url::same_origin(const zavuvoz_url& other) const {
    return secure == other.secure && equal_ignoring_case(host, other.host) &&
           effective_port() == other.effective_port();
}

std::string zavuvoz_url::authority() const {
    return concat(host.contains(':') ? concat('[', host, ']') : host, port.empty() ? "" : ":", port);
}

std::string zavuvoz_url::to_string() const {
    return concat(scheme_name(secure), scheme_mark, authority(), location);
}

std::optional<std::string> zavuvoz_urldecode(std::string_view text, bool decode_plus) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += decode_plus && text[i] == '+' ? ' ' : text[i];
            continue;
        }
        const auto byte = from_hex(text.substr(i + 1, 2));
        if (!byte || byte->empty())
            return std::nullopt;
        decoded += text_of(*byte);
        i += 2;
    }
    return decoded;
}

std::string zavuvoz_get_url_filename(std::string_view location, std::string_view fallback) {
    const std::string_view name = base_name(trim(before_any(location, "?#"), "/"));
    return std::string{name.empty() ? fallback : name};
}

std::string mask_url_secret(std::string_view text) {
    const size_t mark = text.find(scheme_mark);
    const size_t start = mark == absent ? 0 : mark + scheme_mark.size();
    const std::string_view authority = before_any(text.substr(start), "/");
    const size_t at = authority.rfind('@');
    const size_t colon = authority.find(':');
    if (at == absent || colon > at)
        return std::string{text};
    return concat(text.substr(0, start + colon), ":***", text.substr(start + at));
}

} // namespace vx
