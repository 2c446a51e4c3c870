// What clients other than root may do, read from a directory of JSON files. docs/bus.md describes the files.
#pragma once

#include "bus/daemon/credentials.h"
#include "bus/daemon/pattern_index.h"
#include "core/blob.h"

namespace vx::ravad {

enum class access_kind : uint8_t { publish, subscribe, access, listen, send };

class access_lists {
public:
    // Replaces all entries with those of the directory. False, and no change, when it holds no file at all.
    bool load(std::string_view directory);
    // Adds the entries of one file's contents.
    void add(blob_attr file);

    // The number of loads so far.
    [[nodiscard]] uint32_t generation() const { return generation_; }

    // `name` is an object's path or an event's name, and for listening it may be a prefix.
    [[nodiscard]] bool allows(const credentials& who, access_kind kind, const name_pattern& name,
                              std::string_view method = {}) const;

    // Adds a table to the open array for each entry that matches the path and has free-form data.
    void describe(std::string_view path, blob_buf& out) const;

private:
    // The user or the group that a file is about.
    struct grantee {
        bool is_user;
        std::string name;
        std::optional<id_t> id; // absent when the system does not know the name

        [[nodiscard]] static grantee resolve(bool is_user, zstring_view name);
        [[nodiscard]] bool includes(const credentials& who) const;
    };

    struct grant {
        grantee to;
        access_kind kind;
        std::vector<std::string> methods;
        owned_blob free_form;
    };

    void add_access(const grantee& to, blob_attr entry);
    void add_patterns(const grantee& to, access_kind kind, blob_attr patterns);

    pattern_index<grant> grants_;
    uint32_t generation_ = 0;
};

} // namespace vx::ravad
