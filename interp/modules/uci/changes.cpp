// Listing, saving, committing and reverting the edits of one package, or of all that have any.
#include <algorithm>

#include "core/delegate.h"
#include "core/text.h"
#include "interp/modules/uci/uci.h"

namespace vx::modules::uci {
namespace {

using change_list = std::vector<uci_change_record>;

// In the order of uci_change_command.
constexpr std::string_view operation_names[] = {"add", "remove", "set", "rename", "order", "list-add", "list-del"};

// The saved changes as they are on disk now, then the cursor's pending ones. The cursor itself loads nothing.
uci_result<change_list> changes_of(const uci_session& session, std::string_view name) {
    uci_session scratch;
    scratch.flags = session.flags;
    scratch.confdir = session.confdir;
    scratch.conf2dir = session.conf2dir;
    scratch.savedir = session.savedir;
    scratch.delta_paths = session.delta_paths;

    return uci_load(scratch, name).transform([&](uci_config_package* package) {
        change_list changes = std::move(package->saved_changes);
        if (const auto* loaded = uci_lookup_next(session.packages, name))
            changes.insert(changes.end(), loaded->pending_changes.begin(), loaded->pending_changes.end());
        return changes;
    });
}

// A package that exists only in the override directory is known once it has been loaded.
std::vector<std::string> all_packages(uci_session& session) {
    auto names = uci_list_configs(session).value_or(std::vector<std::string>());
    for (const uci_config_package& package : session.packages) {
        if (package.has_changes && !std::ranges::contains(names, package.name))
            names.push_back(package.name);
    }
    return names;
}

std::vector<std::string> changed_packages(uci_session& session) {
    auto names = all_packages(session);
    std::erase_if(names, [&](const std::string& name) {
        const auto* loaded = uci_lookup_next(session.packages, name);
        return (!loaded || loaded->pending_changes.empty()) &&
               changes_of(session, name).value_or(change_list()).empty();
    });
    return names;
}

// One package that fails does not keep the others from their turn.
result for_packages(uci_session& session, const uc_value& chosen,
                    function_ref<uci_error_code(uci_config_package&)> action) {
    if (!chosen.is_null() && !ucv_string_cstr(chosen))
        return invalid;

    const auto names = chosen.is_null() ? changed_packages(session) : std::vector{std::string(ucv_string_get(chosen))};
    uci_error_code failure = uci_error_code::ok;
    for (const std::string& name : names) {
        const auto package = uci_lookup_package(session, name);
        if (const auto code = package ? action(**package) : package.error(); code != uci_error_code::ok)
            failure = code;
    }
    return outcome(failure);
}

uc_value change_record(uc_vm& vm, const uci_change_record& change) {
    uc_value record = ucv_array_new(vm);
    ucv_array_push(record, ucv_string_new(operation_names[std::to_underlying(change.command)]));
    ucv_array_push(record, ucv_string_new(change.section));
    if (change.option)
        ucv_array_push(record, ucv_string_new(*change.option));
    if (change.value && change.command == uci_change_command::reorder)
        ucv_array_push(record, ucv_uint64_new(parse_number<uint64_t>(*change.value).value_or(0)));
    else if (change.value)
        ucv_array_push(record, ucv_string_new(*change.value));
    return record;
}

} // namespace

result cursor_save(uc_vm&, uci_session& session, const uc_args& args) {
    return for_packages(session, args[0], [&](uci_config_package& package) { return uci_save(session, package); });
}

result cursor_commit(uc_vm&, uci_session& session, const uc_args& args) {
    return for_packages(session, args[0], [&](uci_config_package& package) { return uci_commit(session, package); });
}

result cursor_revert(uc_vm&, uci_session& session, const uc_args& args) {
    return for_packages(session, args[0], [&](const uci_config_package& package) {
        uci_path_ref whole{.package = package.name};
        return uci_revert(session, whole);
    });
}

result cursor_changes(uc_vm& vm, uci_session& session, const uc_args& args) {
    const char* chosen = ucv_string_cstr(args[0]);
    if (!chosen && !args[0].is_null())
        return invalid;

    uc_value by_package = ucv_object_new(vm);
    for (const std::string& name : chosen ? std::vector<std::string>{chosen} : all_packages(session)) {
        const auto changes = changes_of(session, name);
        if (!changes && chosen)
            return std::unexpected(changes.error());
        if (!changes || changes->empty())
            continue;

        const uc_value records = ucv_array_new(vm);
        for (const uci_change_record& change : *changes)
            ucv_array_push(records, change_record(vm, change));
        ucv_object_add(by_package, name, records);
    }
    return by_package;
}

} // namespace vx::modules::uci
