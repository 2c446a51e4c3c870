/*
 * Keeps the members of a script object in a vector in insertion order and adds a hash index once
 * there are more than eight slots. Erasing leaves a hole, so positions in the index stay valid;
 * holes go when the vector is full and more than a quarter of it is empty, or when the object is
 * sorted. Cursors link themselves into the table they walk so that closing holes can shift them.
 * ucv_object_add(), ucv_object_delete() and the sorts leave immutable objects alone.
 */
#include "interp/value/object.h"

#include "interp/value/merge_sort.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

constexpr size_t initial_members = 4;
constexpr size_t max_scanned_members = 8;

// FNV-1a, and never 0.
uint32_t hash_text(std::string_view text) {
    uint32_t hash = 2166136261;
    for (const char byte : text)
        hash = (hash ^ static_cast<uint8_t>(byte)) * 16777619;
    // 0 is kept free: in a string it means that the hash is not yet computed, and in a member it
    // belongs to a hole.
    return hash ? hash : 1;
}

uint32_t hash_key(const uc_value& key) {
    if (!key.is_heap())
        return hash_text(uc_text(key));
    auto& string = uc_as<uc_string>(key);
    if (!string.hash)
        string.hash = hash_text(uc_text(key));
    return string.hash;
}

uc_object* mutable_object(const uc_value& value) {
    auto* object = uc_if<uc_object>(value);
    return object && !object->immutable() ? object : nullptr;
}

} // namespace

uc_member* uc_object::find(std::string_view key) {
    return find(key, hash_text(key));
}

uc_member* uc_object::find_by_text(const uc_value& key) {
    return find(uc_text(key), hash_key(key));
}

uc_member* uc_object::find(std::string_view key, uint32_t hash) {
    const auto matches = [&](const uc_member& member) {
        // A hole has hash 0, which no key has, so this test also keeps uc_text() from seeing a
        // hole's null key.
        if (member.hash != hash)
            return false;
        const std::string_view text = uc_text(member.key);
        return text.size() == key.size() && (text.data() == key.data() || text == key);
    };

    if (!index_) {
        const auto found = std::ranges::find_if(members_, matches);
        return found == members_.end() ? nullptr : &*found;
    }
    // Probing ends at a free bucket. Buckets of erased members still point to their holes, so
    // members stored further along remain reachable.
    for (uint32_t bucket = hash & index_mask_; index_[bucket]; bucket = (bucket + 1) & index_mask_) {
        if (uc_member& member = members_[index_[bucket] - 1]; matches(member))
            return &member;
    }
    return nullptr;
}

void uc_object::put(const uc_value& key, uc_value value) {
    if (uc_member* member = find(key)) {
        member->value = std::move(value);
        return;
    }

    // The key is copied before make_room(), which may move the storage that the reference points
    // into.
    uc_member member{{key, std::move(value)}, hash_key(key)};
    if (members_.size() == members_.capacity())
        make_room();
    members_.push_back(std::move(member));

    // The index is at most half full. Nine members make bit_ceil(19) = 32 buckets and a mask of
    // 31, so up to 16 slots are added directly and the 17th rebuilds it with 64.
    if (index_ && members_.size() <= index_mask_ / 2 + 1)
        index_member(members_.size() - 1);
    else if (members_.size() > max_scanned_members)
        rebuild_index();
}

bool uc_object::erase(uc_member* member) {
    if (!member)
        return false;
    holes_++;
    // The table must be whole again before the old value's destructors run.
    const uc_member removed = std::exchange(*member, {});
    return true;
}

void uc_object::replace(std::vector<uc_member> members) {
    members_.swap(members);
    holes_ = 0;
    rebuild_index();
}

void uc_object::make_room() {
    // With 8 slots, 3 holes are closed and leave room for 3 more members without growing, while 2
    // holes lead to a reserve of 16.
    if (holes_ > members_.size() / 4)
        close_holes();
    else
        members_.reserve(std::max(initial_members, members_.size() * 2));
}

void uc_object::close_holes() {
    // This must come before the holes go, as it counts them: a cursor at 5 with 2 holes before it
    // moves to 3 and still faces the same next member.
    for (uc_object_cursor* cursor = cursors_; cursor; cursor = cursor->sibling_) {
        const auto passed = members().first(std::min(cursor->position_, members_.size()));
        cursor->position_ -= static_cast<size_t>(std::ranges::count_if(passed, &uc_member::is_hole));
    }
    std::erase_if(members_, [](const uc_member& member) { return member.is_hole(); });
    holes_ = 0;
    rebuild_index();
}

void uc_object::rebuild_index() {
    if (members_.size() <= max_scanned_members) {
        index_.reset();
        return;
    }
    const size_t buckets = std::bit_ceil(members_.size() * 2 + 1);
    index_ = std::make_unique<uint32_t[]>(buckets);
    index_mask_ = static_cast<uint32_t>(buckets - 1);
    for (size_t position = 0; position < members_.size(); position++) {
        if (!members_[position].is_hole())
            index_member(position);
    }
}

void uc_object::index_member(size_t position) {
    uint32_t bucket = members_[position].hash & index_mask_;
    while (index_[bucket])
        bucket = (bucket + 1) & index_mask_;
    index_[bucket] = static_cast<uint32_t>(position + 1);
}

void uc_object::attach(uc_object_cursor& cursor) {
    cursor.sibling_ = std::exchange(cursors_, &cursor);
}

void uc_object::detach(uc_object_cursor& cursor) {
    uc_object_cursor** link = &cursors_;
    // The cursor must be on the list; the walk has no other end.
    while (*link != &cursor)
        link = &(*link)->sibling_;
    *link = cursor.sibling_;
}

uc_object_cursor::uc_object_cursor(uc_value object) : object_(std::move(object)) {
    if (auto* table = uc_if<uc_object>(object_))
        table->attach(*this);
}

uc_object_cursor::~uc_object_cursor() {
    if (auto* table = uc_if<uc_object>(object_))
        table->detach(*this);
}

bool uc_object_cursor::next() {
    auto* table = uc_if<uc_object>(object_);
    // The size is read anew at each step, so members added during the walk are visited too. The
    // position moves on before the entry is handed out and entry_ is a copy, so the loop body may
    // delete the current member.
    while (table && position_ < table->members().size()) {
        if (const uc_member& member = table->members()[position_++]; !member.is_hole()) {
            entry_ = {member.key, uc_dereference(member.value)};
            return true;
        }
    }
    return false;
}

void uc_object_merge(uc_object& target, const uc_value& source) {
    // For an array the cursor yields nothing, and the second loop stores the elements under `0`,
    // `1` and so on.
    for (const auto& [key, value] : uc_object_cursor(source))
        target.put(key, value);
    for (size_t index = 0; index < ucv_array_length(source); index++)
        target.put(ucv_to_string_value(nullptr, ucv_uint64_new(index)), ucv_array_get(source, index));
}

uc_value ucv_object_new() {
    return uc_make<uc_object>();
}

uc_value ucv_object_new(uc_vm& vm) {
    return vm.machine->track(ucv_object_new());
}

size_t ucv_object_length(const uc_value& object) {
    return object.is_object() ? uc_as<uc_object>(object).size() : 0;
}

const uc_value& ucv_object_get(const uc_value& object, std::string_view key, bool* found) {
    const uc_member* member = object.is_object() ? uc_as<uc_object>(object).find(key) : nullptr;
    if (found)
        *found = member != nullptr;
    return member ? uc_dereference(member->value) : uc_null;
}

bool ucv_object_add(const uc_value& object, std::string_view key, uc_value value) {
    uc_object* table = mutable_object(object);
    if (table)
        table->put(ucv_string_new(key), std::move(value));
    return table != nullptr;
}

bool ucv_object_delete(const uc_value& object, std::string_view key) {
    uc_object* table = mutable_object(object);
    return table && table->erase(table->find(key));
}

void ucv_object_sort_r(const uc_value& object, uc_object_order_r order, void* context) {
    uc_object* table = mutable_object(object);
    if (!table)
        return;

    // The comparison runs on a copy, so the table stays whole and searchable while callbacks run.
    // Members bring their hashes along, and nothing is hashed again.
    std::vector<uc_member> sorted;
    std::ranges::remove_copy_if(table->members(), std::back_inserter(sorted), &uc_member::is_hole);
    uc_merge_sort(sorted, [&](const uc_member& a, const uc_member& b) { return order(a, b, context); });
    table->replace(std::move(sorted));
}

void ucv_object_sort(const uc_value& object, uc_object_order order) {
    const auto forward = [](const uc_entry& a, const uc_entry& b, void* context) {
        return (*static_cast<uc_object_order*>(context))(a, b);
    };
    // A function pointer cannot portably become a void pointer, so the address of the parameter is
    // passed; it lives until the sort returns.
    ucv_object_sort_r(object, forward, static_cast<void*>(&order));
}

} // namespace vx
