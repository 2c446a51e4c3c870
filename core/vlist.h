// A keyed collection for reloading configuration, which tells its owner exactly what came, changed and went:
//
//     vlist_update(routes);                       a new version begins
//     for (...) vlist_add(routes, make_route());  on_update(added, nullptr), or on_update(added, old) for a known key
//     vlist_flush(routes);                        on_update(nullptr, old) for each one that was not added again
//
// The list owns its elements, which derive from vlist_entry. An element that it lets go lives until the callback has
// returned. Destroying the list destroys the elements without a callback.
#pragma once

#include "core/avl.h"
#include "core/delegate.h"

#include <memory>

namespace vx {

// An element of this version survives every flush but a full one.
inline constexpr int vlist_permanent = -1;

// The list node queues an element for deletion during a flush.
struct vlist_entry : avl_entry, list_node<vlist_entry> {
    int version = 0;
};

template <typename T, auto Key, typename Compare = std::compare_three_way>
class vlist : avl_index<T, Key, Compare> {
    using index = avl_index<T, Key, Compare>;

public:
    using update_callback = delegate<void(T* added, T* old)>;

    explicit vlist(update_callback on_update = {}) : on_update_{on_update} {}
    ~vlist() {
        while (T* element = first())
            (void)release(*element);
    }

    // With keep_old, adding a known key keeps the old element: the callback takes what it wants from the new one.
    bool keep_old = false;
    // As keep_old; and deleting only tells the callback, the element stays until the owner calls release().
    bool no_delete = false;
    int version = 1;

    using index::begin, index::end, index::empty, index::size;
    using index::find, index::first, index::last, index::next, index::previous;

    void add(std::unique_ptr<T> added) {
        added->version = version;
        T* old = find(std::invoke(Key, *added));
        if (old && (keep_old || no_delete)) {
            old->version = version;
            notify(added.get(), old);
            return;
        }
        const std::unique_ptr<T> replaced = old ? release(*old) : nullptr;
        index::insert(*added);
        notify(added.release(), old);
    }

    void remove(T& element) {
        const std::unique_ptr<T> removed = no_delete ? nullptr : release(element);
        notify(nullptr, &element);
    }

    // The callbacks may add and remove any element meanwhile.
    void flush() {
        intrusive_list<vlist_entry, vlist_entry> stale;
        for (T& element : *this) {
            if (is_stale(element))
                stale.push_back(element);
        }
        while (T* element = static_cast<T*>(stale.pop_front())) {
            if (is_stale(*element))
                remove(*element);
        }
    }

    // Takes the element out without a callback.
    [[nodiscard]] std::unique_ptr<T> release(T& element) {
        index::erase(element);
        static_cast<list_node<vlist_entry>&>(element).unlink();
        return std::unique_ptr<T>{&element};
    }

private:
    bool is_stale(const T& element) const {
        return version == vlist_permanent || (element.version != version && element.version != vlist_permanent);
    }

    void notify(T* added, T* old) {
        if (on_update_)
            on_update_(added, old);
    }

    update_callback on_update_;
};

template <typename T, auto Key, typename Compare>
void vlist_update(vlist<T, Key, Compare>& list) {
    list.version = list.version == vlist_permanent ? 1 : list.version + 1;
}

template <typename T, auto Key, typename Compare>
void vlist_add(vlist<T, Key, Compare>& list, std::type_identity_t<std::unique_ptr<T>> element) {
    list.add(std::move(element));
}

template <typename T, auto Key, typename Compare>
void vlist_delete(vlist<T, Key, Compare>& list, std::type_identity_t<T>& element) {
    list.remove(element);
}

template <typename T, auto Key, typename Compare>
void vlist_flush(vlist<T, Key, Compare>& list) {
    list.flush();
}

// Deletes every element. The version stays at vlist_permanent until the next vlist_update.
template <typename T, auto Key, typename Compare>
void vlist_flush_all(vlist<T, Key, Compare>& list) {
    list.version = vlist_permanent;
    list.flush();
}

} // namespace vx
