#include "bus/daemon/access_lists.h"

#include "core/blobmsg_json.h"
#include "core/files.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>

namespace vx::ravad {
namespace {

constexpr blobmsg_policy_entry file_policy[] = {
    {"user", BLOBMSG_TYPE_STRING},   {"group", BLOBMSG_TYPE_STRING},    {"access", BLOBMSG_TYPE_TABLE},
    {"publish", BLOBMSG_TYPE_ARRAY}, {"subscribe", BLOBMSG_TYPE_ARRAY}, {"listen", BLOBMSG_TYPE_ARRAY},
    {"send", BLOBMSG_TYPE_ARRAY},
};

constexpr blobmsg_policy_entry access_policy[] = {{"methods", BLOBMSG_TYPE_ARRAY}, {"acl", BLOBMSG_TYPE_TABLE}};

constexpr mode_t forbidden_modes = S_IWGRP | S_IWOTH | S_IXOTH;

// The file that is checked is the one that is read, whatever happens to its name.
bool read_trusted_file(const std::string& path, blob_buf& contents) {
    const auto file = open_file(path, O_RDONLY | O_NONBLOCK);
    struct stat status{};
    if ((file ? fstat(file->get(), &status) : stat(path.c_str(), &status)) < 0 || !S_ISREG(status.st_mode))
        return false;

    if (status.st_uid != 0 || status.st_gid != 0) {
        syslog(LOG_ERR, "%s has wrong owner\n", path.c_str());
        return false;
    }
    if (status.st_mode & forbidden_modes) {
        syslog(LOG_ERR, "%s has wrong permissions\n", path.c_str());
        return false;
    }
    if (!file || !blobmsg_add_json_from_string(contents, read_all(file->get()).value_or(""))) {
        syslog(LOG_ERR, "failed to parse %s\n", path.c_str());
        return false;
    }
    syslog(LOG_INFO, "loading %s\n", path.c_str());
    return true;
}

} // namespace

access_lists::grantee access_lists::grantee::resolve(bool is_user, zstring_view name) {
    grantee resolved{is_user, std::string{name}};
    if (const passwd* user = is_user ? getpwnam(name.c_str()) : nullptr)
        resolved.id = user->pw_uid;
    if (const group* named = is_user ? nullptr : getgrnam(name.c_str()))
        resolved.id = named->gr_gid;
    return resolved;
}

bool access_lists::grantee::includes(const credentials& who) const {
    if (!id)
        return false;
    return is_user ? who.uid == *id : who.gid == *id || std::ranges::contains(who.supplementary_groups, *id);
}

bool access_lists::load(std::string_view directory) {
    const std::vector<std::string> paths = glob_paths(concat(directory, "/*.json"));
    if (paths.empty())
        return false;

    grants_.clear();
    for (const std::string& path : paths) {
        if (blob_buf contents; read_trusted_file(path, contents))
            add(contents.head());
    }
    ++generation_;
    return true;
}

void access_lists::add(blob_attr file) {
    const auto [user, group, access, publish, subscribe, listen, send] = blobmsg_fields(file_policy, file);
    if (!user && !group)
        return;
    const grantee to = grantee::resolve(static_cast<bool>(user), blobmsg_get_string(user ? user : group));

    for (const blob_attr entry : blobmsg_children(access))
        add_access(to, entry);
    add_patterns(to, access_kind::publish, publish);
    add_patterns(to, access_kind::subscribe, subscribe);
    add_patterns(to, access_kind::listen, listen);
    add_patterns(to, access_kind::send, send);
}

void access_lists::add_access(const grantee& to, blob_attr entry) {
    const std::string_view pattern = blobmsg_name(entry);
    if (pattern.empty() || blobmsg_type_of(entry) != BLOBMSG_TYPE_TABLE)
        return;
    const auto [methods, free_form] = blobmsg_fields(access_policy, entry);
    grants_.add(name_pattern::parse(pattern),
                {to, access_kind::access, blobmsg_get_strings(methods), blob_memdup(free_form)});
}

void access_lists::add_patterns(const grantee& to, access_kind kind, blob_attr patterns) {
    for (const std::string& pattern : blobmsg_get_strings(patterns)) {
        if (!pattern.empty())
            grants_.add(name_pattern::parse(pattern), {to, kind});
    }
}

bool access_lists::allows(const credentials& who, access_kind kind, const name_pattern& name,
                          std::string_view method) const {
    if (who.uid == 0)
        return true;
    const auto names_method = [&](std::string_view granted) { return granted == method || granted == "*"; };

    bool allowed = false;
    grants_.for_each_covering(name, [&](const grant& entry) {
        if (entry.kind == kind && entry.to.includes(who))
            allowed = allowed || kind != access_kind::access || std::ranges::any_of(entry.methods, names_method);
    });
    return allowed;
}

void access_lists::describe(std::string_view path, blob_buf& out) const {
    grants_.for_each_covering({path}, [&](const grant& entry) {
        if (!entry.free_form)
            return;
        const auto table = blobmsg_table(out);
        blobmsg_add_string(out, "obj", path);
        blobmsg_add_string(out, entry.to.is_user ? "user" : "group", entry.to.name);
        blobmsg_add_blob(out, "acl", entry.free_form);
    });
}

} // namespace vx::ravad
