// An intrusive AVL tree whose elements are also chained in key order, so that stepping through them costs nothing.
// It neither allocates nor owns; where the container should own, std::map is the better choice.
//
//     struct device : avl_entry { std::string name; };
//     avl_index<device, &device::name> devices;
//
// `Key` is a member or a member function of the element. A key must not change while its element is in the tree. An
// element that is destroyed leaves its tree.
#pragma once

#include "core/export.h"
#include "core/list.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace vx {

class avl_entry;
class blob_attr;

// The part of the tree that needs no keys: linking, unlinking and balancing.
class VX_EXPORT avl_tree {
public:
    avl_tree() = default;
    ~avl_tree();

    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // The length of the longest path from the root.
    [[nodiscard]] int height() const;

    void erase(avl_entry& entry);

protected:
    using chain = intrusive_list<avl_entry, avl_tree>;
    enum side : uint8_t { left, right };

    static constexpr side opposite(side of) { return of == left ? right : left; }

    // Hangs the entry into the empty place on that side of `parent`; without a parent it becomes the root.
    void link(avl_entry& entry, avl_entry* parent, side place);

    [[nodiscard]] avl_entry* root() const { return root_; }
    [[nodiscard]] static avl_entry* child(const avl_entry& entry, side which);
    [[nodiscard]] const chain& order() const { return order_; }

private:
    static int height_of(const avl_entry* entry);
    static int balance_of(const avl_entry& entry);
    static void update_height(avl_entry& entry);
    static void adopt(avl_entry& parent, side place, avl_entry* new_child);
    void avl_delete_worker(avl_entry& entry);
    void replace_child(avl_entry& old_child, avl_entry* new_child);
    avl_entry& rotate(avl_entry& entry, side towards);
    void rebalance_from(avl_entry* entry);

    avl_entry* root_ = nullptr;
    chain order_;
    size_t size_ = 0;
};

class avl_entry : public list_node<avl_tree> {
public:
    avl_entry() = default;
    ~avl_entry() {
        if (tree_)
            tree_->erase(*this);
    }

private:
    friend class avl_tree;
    using list_node::unlink;

    avl_tree* tree_ = nullptr;
    avl_entry* parent_ = nullptr;
    avl_entry* children_[2] = {};
    uint8_t height_ = 0;
};

inline avl_entry* avl_tree::child(const avl_entry& entry, side which) {
    return entry.children_[which];
}

// Comparators give a result that compares with 0. The default is the keys' own <=>.
struct avl_strcmp {
    int operator()(std::string_view a, std::string_view b) const { return a.compare(b); }
};

// Orders records by their bytes, header included.
struct VX_EXPORT avl_blobcmp {
    int operator()(blob_attr a, blob_attr b) const;
};

enum class avl_duplicates : bool { refused, allowed };

template <typename T, auto Key, typename Compare = std::compare_three_way>
class avl_index : public avl_tree {
public:
    // The element that a loop stands on may be erased or destroyed.
    class iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        explicit iterator(chain::iterator position) : at_{position} {}

        T& operator*() const { return static_cast<T&>(*at_); }
        iterator& operator++() { return *this = iterator{std::next(at_)}; }
        iterator operator++(int) { return iterator{at_++}; }
        bool operator==(const iterator&) const = default;

    private:
        chain::iterator at_;
    };

    avl_index() = default;
    explicit avl_index(avl_duplicates duplicates, Compare compare = {}) : compare_{compare}, duplicates_{duplicates} {}

    [[nodiscard]] iterator begin() const { return iterator{order().begin()}; }
    [[nodiscard]] iterator end() const { return iterator{order().end()}; }
    [[nodiscard]] T* first() const { return static_cast<T*>(order().first()); }
    [[nodiscard]] T* last() const { return static_cast<T*>(order().last()); }
    [[nodiscard]] T* next(const avl_entry& from) const { return static_cast<T*>(order().next(from)); }
    [[nodiscard]] T* previous(const avl_entry& from) const { return static_cast<T*>(order().previous(from)); }

    // Equal keys stay in the order of their insertion. False for a refused duplicate.
    bool insert(T& element) {
        avl_entry* parent = nullptr;
        side place = left;
        for (avl_entry* at = root(); at; at = child(*at, place)) {
            const auto relation = compare_(key_of(element), key_of(*at));
            if (relation == 0 && duplicates_ == avl_duplicates::refused)
                return false;
            parent = at;
            place = relation < 0 ? left : right;
        }
        link(element, parent, place);
        return true;
    }

    // The first element whose key is not less than `key`.
    [[nodiscard]] T* lower_bound(const auto& key) const {
        return outermost(left, [&](const avl_entry& at) { return compare_(key, key_of(at)) <= 0; });
    }

    // The last element whose key is not greater than `key`.
    [[nodiscard]] T* floor(const auto& key) const {
        return outermost(right, [&](const avl_entry& at) { return compare_(key, key_of(at)) >= 0; });
    }

    // The first element with that key.
    [[nodiscard]] T* find(const auto& key) const {
        T* found = lower_bound(key);
        return found && compare_(key, key_of(*found)) == 0 ? found : nullptr;
    }

private:
    static decltype(auto) key_of(const avl_entry& entry) { return std::invoke(Key, static_cast<const T&>(entry)); }

    T* outermost(side towards, auto qualifies) const {
        avl_entry* best = nullptr;
        for (avl_entry* at = root(); at; at = child(*at, at == best ? towards : opposite(towards))) {
            if (qualifies(*at))
                best = at;
        }
        return static_cast<T*>(best);
    }

    [[no_unique_address]] Compare compare_{};
    avl_duplicates duplicates_ = avl_duplicates::refused;
};

// 0, or -1 for a refused duplicate.
template <typename T, auto Key, typename Compare>
int avl_insert(avl_index<T, Key, Compare>& tree, std::type_identity_t<T>& element) {
    return tree.insert(element) ? 0 : -1;
}

inline void avl_delete(avl_tree& tree, avl_entry& element) {
    tree.erase(element);
}

template <typename T, auto Key, typename Compare>
[[nodiscard]] T* avl_find(const avl_index<T, Key, Compare>& tree, const auto& key) {
    return tree.find(key);
}

template <typename T, auto Key, typename Compare>
[[nodiscard]] T* avl_find_lessequal(const avl_index<T, Key, Compare>& tree, const auto& key) {
    return tree.floor(key);
}

template <typename T, auto Key, typename Compare>
[[nodiscard]] T* avl_find_greaterequal(const avl_index<T, Key, Compare>& tree, const auto& key) {
    return tree.lower_bound(key);
}

} // namespace vx
