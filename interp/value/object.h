// The table behind a script object: members in insertion order, found by a scan while they are few and through
// an open-addressed index otherwise. A deleted member leaves a hole until the table is next rebuilt, and rebuilding
// moves the cursors that are walking it.
#pragma once

#include "interp/value/heap.h"

namespace vx {

struct uc_member : uc_entry {
    uint32_t hash = 0;

    bool is_hole() const { return key.is_null(); }
};

struct uc_object : uc_container {
    static constexpr uc_type tag = uc_type::object;

    uc_object() : uc_container(tag) {}

    size_t size() const { return members_.size() - holes_; }
    std::span<uc_member> members() { return members_; } // holes included

    // `key` is a string.
    [[gnu::always_inline]] uc_member* find(const uc_value& key) {
        // Keys are mostly constants of one program, and then the same word.
        if (!index_) {
            for (uc_member& member : members_) {
                if (member.key.is(key))
                    return &member;
            }
        }
        return find_by_text(key);
    }
    uc_member* find(std::string_view key);

    void put(const uc_value& key, uc_value value);
    bool erase(uc_member* member);
    void reserve(size_t count) { members_.reserve(count); }
    void replace(std::vector<uc_member> members);

    void attach(uc_object_cursor& cursor);
    void detach(uc_object_cursor& cursor);

private:
    uc_member* find_by_text(const uc_value& key);
    uc_member* find(std::string_view key, uint32_t hash);
    void make_room();
    void close_holes();
    void rebuild_index();
    void index_member(size_t position);

    std::vector<uc_member> members_;
    std::unique_ptr<uint32_t[]> index_; // position + 1, or 0 for a free bucket
    uint32_t index_mask_ = 0;
    uint32_t holes_ = 0;
    uc_object_cursor* cursors_ = nullptr;
};

// The member of `value` or of the first of its prototypes that has the key, and optionally that object.
template <class Key>
uc_member* uc_find_property(const uc_value& value, const Key& key, uc_object** owner = nullptr) {
    auto* object = uc_if<uc_object>(value.is_object() ? value : ucv_prototype_get(value));
    for (; object; object = uc_if<uc_object>(object->prototype)) {
        if (uc_member* member = object->find(key)) {
            if (owner)
                *owner = object;
            return member;
        }
    }
    return nullptr;
}

// Adds the members of an object, or the elements of an array under their indices.
void uc_object_merge(uc_object& target, const uc_value& source);

} // namespace vx
