#include "config/path.h"

#include "core/text.h"

namespace vx {
namespace {

using enum uci_error_code;

// Takes "=value" off the end of the text.
bool parse_value(std::string_view& text, uci_path_ref& ref) {
    const auto [path, value] = split_once(text, '=');
    text = path;
    ref.value = value;
    return !value || uci_validate_text(*value);
}

// "@type[index]"; null if there is no such section.
uci_result<uci_config_section*> find_by_position(uci_config_package& package, std::string_view text) {
    const std::size_t bracket = text.rfind('[');
    if (!text.starts_with('@') || !text.ends_with(']') || bracket == std::string_view::npos)
        return std::unexpected(invalid_argument);
    const auto type = text.substr(1, bracket - 1);
    const auto index = parse_number<std::int64_t>(text.substr(bracket + 1, text.size() - bracket - 2));
    if (!index || (!type.empty() && !uci_validate_type(type)))
        return std::unexpected(invalid_argument);
    return package.find_section_at(type, *index);
}

} // namespace

bool parse_below_package(std::string_view text, uci_path_ref& ref) {
    if (!parse_value(text, ref))
        return false;
    const auto [section, option] = split_once(text, '.');
    ref.section = section;
    ref.option = option;
    return !option || uci_validate_name(*option);
}

uci_error_code uci_parse_ptr(uci_session& session, uci_path_ref& ref, std::string_view text) {
    uci_path_ref parsed{.package = std::string(text.substr(0, text.find_first_of(".=")))};
    text.remove_prefix(parsed.package.size());
    const bool valid = uci_validate_type(parsed.package) &&
                       (consume_prefix(text, ".") ? parse_below_package(text, parsed) : parse_value(text, parsed));
    ref = valid ? std::move(parsed) : uci_path_ref{};
    return session.conclude(valid ? ok : parse);
}

uci_error_code uci_lookup_ptr(uci_session& session, uci_path_ref& ref, uci_syntax syntax) {
    ref.found = {};
    if (ref.package.empty())
        return session.conclude(not_found);
    const auto package = uci_lookup_package(session, ref.package);
    if (!package)
        return package.error();
    ref.found.package = *package;

    if (ref.extended()) {
        const auto section = find_by_position(**package, *ref.section);
        if (syntax == uci_syntax::plain || !section)
            return session.conclude(invalid_argument);
        if (*section)
            ref.section = (*section)->name;
    }
    if (ref.section)
        ref.found.section = (*package)->find_section(*ref.section);
    if (ref.found.section && ref.option)
        ref.found.option = ref.found.section->find_option(*ref.option);
    return session.conclude(ok);
}

uci_error_code uci_lookup_ptr(uci_session& session, uci_path_ref& ref, std::string_view text, uci_syntax syntax) {
    if (uci_parse_ptr(session, ref, text) != ok)
        return session.error;
    return uci_lookup_ptr(session, ref, syntax);
}

} // namespace vx
