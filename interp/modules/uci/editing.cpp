// Edits, which stay pending in the cursor until they are saved or committed.
#include <algorithm>

#include "interp/modules/uci/uci.h"

namespace vx::modules::uci {
namespace {

using edit_function = uci_error_code(uci_session& session, uci_path_ref& ref);

std::optional<std::string> stored_text(const uc_value& value) {
    if (value.is_boolean())
        return ucv_boolean_get(value) ? "1" : "0";
    if (!value.is_string() && !value.is_number())
        return std::nullopt;
    std::string text = ucv_to_string(nullptr, value);
    return uci_validate_text(text) ? std::optional(std::move(text)) : std::nullopt;
}

// The option need not exist, but its section must.
uci_result<uci_path_ref> look_up_option(uci_session& session, const uc_args& args) {
    auto ref = look_up(session, args, depth::option, depth::option);
    return ref && !ref->found.section ? absent : std::move(ref);
}

result apply(edit_function edit, uci_session& session, uci_result<uci_path_ref> ref, const uc_value& value) {
    if (!ref)
        return std::unexpected(ref.error());
    ref->value = stored_text(value);
    return ref->value ? outcome(edit(session, *ref)) : invalid;
}

result set_list(uci_session& session, const uc_args& args, std::span<const uc_value> items) {
    // Nothing is touched unless every item will do.
    if (items.empty() ||
        !std::ranges::all_of(items, [](const uc_value& item) { return stored_text(item).has_value(); }))
        return invalid;
    auto ref = look_up_option(session, args);
    if (ref && ref->found.option && uci_delete(session, *ref) != uci_error_code::ok)
        return std::unexpected(session.error);

    for (const uc_value& item : items) {
        if (result added = apply(uci_add_list, session, ref, item); !added)
            return added;
    }
    return success();
}

// With three arguments, `set` and `rename` are about a section.
bool names_an_option(const uc_args& args) {
    return args.size() > std::to_underlying(depth::option);
}

} // namespace

result cursor_add(uc_vm&, uci_session& session, const uc_args& args) {
    if (!args[1].is_string())
        return invalid;
    return find(session, args, depth::package, depth::package)
        .and_then(
            [&](const auto& ref) { return uci_add_section(session, *ref.found.package, ucv_string_get(args[1])); })
        .transform([](const uci_config_section* section) { return ucv_string_new(section->name); });
}

result cursor_set(uc_vm&, uci_session& session, const uc_args& args) {
    if (!names_an_option(args)) {
        if (!args[2].is_string())
            return invalid;
        return apply(uci_set, session, look_up(session, args, depth::section, depth::section), args[2]);
    }
    if (args[3].is_array())
        return set_list(session, args, ucv_array_items(args[3]));
    return apply(uci_set, session, look_up_option(session, args), args[3]);
}

result cursor_rename(uc_vm&, uci_session& session, const uc_args& args) {
    const depth level = names_an_option(args) ? depth::option : depth::section;
    const uc_value& new_name = args[std::to_underlying(level)];
    return new_name.is_string() ? apply(uci_rename, session, find(session, args, level, level), new_name) : invalid;
}

result cursor_delete(uc_vm&, uci_session& session, const uc_args& args) {
    return find(session, args, depth::section, depth::option).and_then([&](uci_path_ref ref) {
        return outcome(uci_delete(session, ref));
    });
}

result cursor_list_append(uc_vm&, uci_session& session, const uc_args& args) {
    return apply(uci_add_list, session, look_up_option(session, args), args[3]);
}

result cursor_list_remove(uc_vm&, uci_session& session, const uc_args& args) {
    return apply(uci_del_list, session, look_up_option(session, args), args[3]);
}

result cursor_reorder(uc_vm&, uci_session& session, const uc_args& args) {
    const uc_value& position = args[2];
    if (!position.is_integer() || ucv_int64_get(position) < 0)
        return invalid;
    return find(session, args, depth::section, depth::section).and_then([&](const uci_path_ref& ref) {
        return outcome(uci_reorder_section(session, *ref.found.section, ucv_uint64_get(position)));
    });
}

} // namespace vx::modules::uci
