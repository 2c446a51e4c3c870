// Loading packages, and what is in them as script values.
#include "core/files.h"
#include "interp/modules/uci/uci.h"

namespace vx::modules::uci {
namespace {

uc_value string_array(uc_vm& vm, const std::vector<std::string>& texts) {
    uc_value array = ucv_array_new_length(vm, texts.size());
    for (const std::string& text : texts)
        ucv_array_push(array, ucv_string_new(text));
    return array;
}

uc_value option_value(uc_vm& vm, const uci_config_option& option) {
    return option.is_list() ? string_array(vm, option.values) : ucv_string_new(option.string());
}

uc_value section_object(uc_vm& vm, const uci_config_section& section, std::optional<size_t> index) {
    uc_value object = ucv_object_new(vm);
    ucv_object_add(object, ".anonymous", ucv_boolean_new(section.anonymous));
    ucv_object_add(object, ".type", ucv_string_new(section.type));
    ucv_object_add(object, ".name", ucv_string_new(section.name));
    if (index)
        ucv_object_add(object, ".index", ucv_uint64_new(*index));
    for (const uci_config_option& option : section.options)
        ucv_object_add(object, option.name, option_value(vm, option));
    return object;
}

// By its name, or by a path that ends in it.
uci_config_package* loaded_package(uci_session& session, std::string_view name) {
    return uci_lookup_next(session.packages, base_name(name));
}

} // namespace

uci_result<uci_path_ref> look_up(uci_session& session, const uc_args& args, depth required, depth allowed) {
    std::array<std::optional<std::string>, std::to_underlying(depth::option)> names;
    for (size_t level = 0; level < std::to_underlying(allowed); level++) {
        if (const char* name = ucv_string_cstr(args[level]))
            names[level] = name;
        else if (level < std::to_underlying(required) || !args[level].is_null())
            return invalid;
    }

    uci_path_ref ref{.package = names[0].value_or(""), .section = names[1], .option = names[2]};
    if (uci_lookup_ptr(session, ref) != uci_error_code::ok)
        return std::unexpected(session.error);
    return ref;
}

uci_result<uci_path_ref> find(uci_session& session, const uc_args& args, depth required, depth allowed) {
    auto ref = look_up(session, args, required, allowed);
    return ref && !ref->complete() ? absent : std::move(ref);
}

// A package that is loaded already is read anew.
result cursor_load(uc_vm&, uci_session& session, const uc_args& args) {
    const char* name = ucv_string_cstr(args[0]);
    if (!name)
        return invalid;
    if (auto* package = loaded_package(session, name))
        uci_unload(session, *package);
    return uci_load(session, name).transform([](auto*) { return success(); });
}

result cursor_unload(uc_vm&, uci_session& session, const uc_args& args) {
    const char* name = ucv_string_cstr(args[0]);
    if (!name)
        return invalid;
    auto* package = loaded_package(session, name);
    return package ? outcome(uci_unload(session, *package)) : absent;
}

result cursor_get(uc_vm& vm, uci_session& session, const uc_args& args) {
    return find(session, args, depth::section, depth::option).transform([&](const uci_path_ref& ref) {
        return ref.found.option ? option_value(vm, *ref.found.option) : ucv_string_new(ref.found.section->type);
    });
}

result cursor_get_all(uc_vm& vm, uci_session& session, const uc_args& args) {
    return find(session, args, depth::package, depth::section).transform([&](const uci_path_ref& ref) {
        if (ref.found.section)
            return section_object(vm, *ref.found.section, std::nullopt);

        uc_value sections = ucv_object_new(vm);
        for (size_t index = 0; const uci_config_section& section : ref.found.package->sections())
            ucv_object_add(sections, section.name, section_object(vm, section, index++));
        return sections;
    });
}

result cursor_get_first(uc_vm& vm, uci_session& session, const uc_args& args) {
    const std::string_view type = ucv_string_get(args[1]);
    if (type.empty() || !(args[2].is_null() || args[2].is_string()))
        return invalid;

    return find(session, args, depth::package, depth::package).and_then([&](const uci_path_ref& ref) -> result {
        const uci_config_section* section = ref.found.package->find_section_at(type, 0);
        if (!section)
            return absent;
        if (args[2].is_null())
            return ucv_string_new(section->name);
        const uci_config_option* option = section->find_option(ucv_string_get(args[2]));
        return option ? result(option_value(vm, *option)) : absent;
    });
}

result cursor_foreach(uc_vm& vm, uci_session& session, const uc_args& args) {
    const bool has_type = args.size() > 2;
    const uc_value& type = has_type ? args[1] : uc_null;
    const uc_value& callback = args[has_type ? 2 : 1];
    if (!callback.is_callable() || !(type.is_null() || type.is_string()))
        return invalid;
    const auto ref = find(session, args, depth::package, depth::package);
    if (!ref)
        return std::unexpected(ref.error());

    // The callback may edit, commit or unload the package, so the walk goes by names.
    std::vector<std::pair<std::string, size_t>> chosen;
    for (size_t index = 0; const uci_config_section& section : ref->found.package->sections()) {
        if (type.is_null() || section.type == ucv_string_get(type))
            chosen.emplace_back(section.name, index);
        index++;
    }

    for (const auto& [name, index] : chosen) {
        const auto package = uci_lookup_package(session, ref->package);
        const uci_config_section* section = package ? (*package)->find_section(name) : nullptr;
        if (!section)
            continue;
        const auto answer = uc_call(vm, callback, {section_object(vm, *section, index)});
        if (!answer || answer->is(ucv_boolean_new(false)))
            break;
    }
    return ucv_boolean_new(!chosen.empty());
}

result cursor_configs(uc_vm& vm, uci_session& session, const uc_args&) {
    return uci_list_configs(session).transform([&](const auto& names) { return string_array(vm, names); });
}

} // namespace vx::modules::uci
