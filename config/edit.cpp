#include "config/edit.h"

#include "config/uci.h"
#include "core/text.h"

namespace vx {
namespace {

using enum uci_error_code;
using outcome = uci_result<bool>;

// A change, with the elements that it names as far as they exist.
struct target {
    uci_config_package& package;
    uci_change_record& change;
    uci_config_section* section = package.find_section(change.section);
    uci_config_option* option = section && change.option ? section->find_option(*change.option) : nullptr;

    bool exists() const { return section && (option || !change.option); }
    bool names_option_of_a_section() const { return section && change.option && uci_validate_name(*change.option); }
};

uci_config_option& find_or_add_option(uci_config_section& section, std::string_view name) {
    if (auto* option = section.find_option(name))
        return *option;
    auto& added = section.options.emplace_back();
    added.name = name;
    return added;
}

outcome remove_list_item(uci_config_option& list, std::string_view index_text) {
    const auto index = parse_number<std::int64_t>(index_text);
    if (!index)
        return std::unexpected(invalid_argument);
    if (*index < 0 || *index >= std::ssize(list.values))
        return false;
    list.values.erase(list.values.begin() + static_cast<std::ptrdiff_t>(*index));
    return true;
}

void erase(const target& at) {
    if (at.option)
        at.section->options.remove_if([&](const auto& option) { return &option == at.option; });
    else
        at.package.erase_section(*at.section);
}

outcome remove(const target& at) {
    if (!at.exists())
        return std::unexpected(not_found);
    if (at.option && at.option->is_list() && at.change.value && !at.change.value->empty())
        return remove_list_item(*at.option, *at.change.value);

    at.change.value.reset();
    erase(at);
    return true;
}

uci_result<uci_config_section*> set_section(const target& at, std::string_view type) {
    if (at.change.option || !uci_validate_name(at.change.section) || !uci_validate_type(type))
        return std::unexpected(invalid_argument);
    if (!at.section)
        return &at.package.append_section(type, at.change.section);
    at.section->type = type;
    return at.section;
}

outcome add(const target& at, std::string_view type) {
    return set_section(at, type).transform([](uci_config_section* section) { return section->anonymous = true; });
}

outcome set(const target& at, std::string_view value) {
    // Setting nothing removes, and is recorded as it was asked for even where there was nothing to remove.
    if (value.empty()) {
        if (at.exists())
            erase(at);
        return true;
    }
    if (at.names_option_of_a_section())
        return set_option(*at.section, *at.change.option, value);
    return set_section(at, value).transform([](uci_config_section*) { return true; });
}

outcome rename(const target& at, std::string_view name) {
    if (!at.exists())
        return std::unexpected(not_found);
    if (!uci_validate_name(name))
        return std::unexpected(invalid_argument);

    if (at.option) {
        if (name != at.option->name && at.section->find_option(name))
            return std::unexpected(duplicate);
        at.option->name = name;
    } else {
        if (name != at.section->name && at.package.find_section(name))
            return std::unexpected(duplicate);
        at.package.rename_section(*at.section, name);
        at.section->anonymous = false;
    }
    return true;
}

outcome reorder(const target& at, std::string_view position_text) {
    const auto position = parse_number<std::uint64_t>(position_text);
    if (!position || at.change.option)
        return std::unexpected(invalid_argument);
    if (!at.section)
        return std::unexpected(not_found);
    return at.package.move_section(*at.section, *position);
}

outcome list_add(const target& at, std::string_view item) {
    if (!at.names_option_of_a_section())
        return std::unexpected(invalid_argument);
    append_list_item(*at.section, *at.change.option, item);
    return true;
}

outcome list_del(const target& at, std::string_view item) {
    if (!at.section)
        return std::unexpected(invalid_argument);
    if (!at.option || !at.option->is_list())
        return false;
    std::erase(at.option->values, item);
    return true;
}

uci_error_code apply_and_record(uci_config_package& package, uci_change_record change) {
    const auto changed = apply_change(package, change);
    if (!changed)
        return changed.error();
    if (*changed)
        record_change(package, std::move(change));
    return ok;
}

uci_error_code edit(uci_session& session, uci_path_ref& ref, uci_change_command command) {
    if (uci_lookup_ptr(session, ref) != ok)
        return session.error;
    if (!ref.section)
        return session.conclude(invalid_argument);

    const auto code = apply_and_record(*ref.found.package, {command, *ref.section, ref.option, ref.value});
    if (code != ok)
        return session.conclude(code);
    if (command == uci_change_command::rename)
        (ref.option ? ref.option : ref.section) = ref.value;
    return uci_lookup_ptr(session, ref);
}

} // namespace

uci_result<bool> apply_change(uci_config_package& package, uci_change_record& change) {
    const target at{package, change};
    if (change.command == uci_change_command::remove)
        return remove(at);
    if (!change.value || !uci_validate_text(*change.value))
        return std::unexpected(invalid_argument);

    switch (change.command) {
    case uci_change_command::add:
        return add(at, *change.value);
    case uci_change_command::rename:
        return rename(at, *change.value);
    case uci_change_command::reorder:
        return reorder(at, *change.value);
    case uci_change_command::list_add:
        return list_add(at, *change.value);
    case uci_change_command::list_del:
        return list_del(at, *change.value);
    default:
        return set(at, *change.value);
    }
}

void record_change(uci_config_package& package, uci_change_record change) {
    if (package.has_changes)
        package.pending_changes.push_back(std::move(change));
}

bool set_option(uci_config_section& section, std::string_view name, std::string_view value) {
    auto& option = find_or_add_option(section, name);
    if (!option.is_list() && !option.values.empty() && option.string() == value)
        return false;
    option.kind = uci_option_kind::string;
    option.values.clear();
    option.values.emplace_back(value);
    return true;
}

void append_list_item(uci_config_section& section, std::string_view name, std::string_view item) {
    auto& option = find_or_add_option(section, name);
    option.kind = uci_option_kind::list;
    option.values.emplace_back(item);
}

uci_error_code uci_set(uci_session& session, uci_path_ref& ref) {
    return edit(session, ref, uci_change_command::change);
}

uci_error_code uci_add_list(uci_session& session, uci_path_ref& ref) {
    return edit(session, ref, uci_change_command::list_add);
}

uci_error_code uci_del_list(uci_session& session, uci_path_ref& ref) {
    return edit(session, ref, uci_change_command::list_del);
}

uci_error_code uci_delete(uci_session& session, uci_path_ref& ref) {
    return edit(session, ref, uci_change_command::remove);
}

uci_error_code uci_rename(uci_session& session, uci_path_ref& ref) {
    return edit(session, ref, uci_change_command::rename);
}

uci_result<uci_config_section*> uci_add_section(uci_session& session, uci_config_package& package,
                                                std::string_view type) {
    if (!uci_validate_type(type))
        return std::unexpected(session.conclude(invalid_argument));
    auto& section = package.append_anonymous_section(type);
    record_change(package, {.command = uci_change_command::add, .section = section.name, .value = section.type});
    session.conclude(ok);
    return &section;
}

uci_error_code uci_reorder_section(uci_session& session, uci_config_section& section, std::uint64_t position) {
    return session.conclude(apply_and_record(
        *section.package,
        {.command = uci_change_command::reorder, .section = section.name, .value = std::to_string(position)}));
}

} // namespace vx
