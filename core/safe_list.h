// An intrusive list that may change in any way while it is being walked: the list for observers, whose callbacks add
// and remove observers and raise further events. A walk visits each element that is on the list when its turn comes.
//
// An element derives from safe_list_node, and leaves its list when it is destroyed.
#pragma once

#include "core/list.h"

#include <type_traits>

namespace vx {

template <typename T, typename Tag>
class safe_list;

// Elements and the cursors of running walks share one chain, so no change to the list can strand a walk.
template <typename Tag = void>
class safe_list_node : list_node<safe_list_node<Tag>> {
    using link = list_node<safe_list_node>;

public:
    using link::linked;
    using link::unlink;

private:
    template <typename, typename>
    friend class safe_list;
    friend class intrusive_list<safe_list_node, safe_list_node>;

    bool is_cursor_ = false;
};

template <typename T, typename Tag = void>
class safe_list {
    using node = safe_list_node<Tag>;

public:
    void push_back(node& added) { chain_.push_back(added); }
    void push_front(node& added) { chain_.push_front(added); }

    [[nodiscard]] T* first() const { return element_from(chain_.first()); }
    [[nodiscard]] bool empty() const { return first() == nullptr; }

    // `visit` returns nothing, or an int that ends the walk and becomes its result when it is not 0. The walk also
    // ends when the list itself is destroyed.
    template <typename Visitor>
    int for_each(Visitor visit) {
// The cursor leaves the chain in its destructor, which the optimiser's check of stored addresses does not follow.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
        node cursor;
        cursor.is_cursor_ = true;
        chain_.push_front(cursor);
        while (T* element = cursor.linked() ? element_from(&cursor) : nullptr) {
            chain_.insert_after(static_cast<node&>(*element), cursor);
            if constexpr (std::is_void_v<std::invoke_result_t<Visitor&, T&>>)
                visit(*element);
            else if (const int result = visit(*element))
                return result;
        }
        return 0;
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }

private:
    T* element_from(node* position) const {
        while (position && position->is_cursor_)
            position = chain_.next(*position);
        return static_cast<T*>(position);
    }

    intrusive_list<node, node> chain_;
};

template <typename T, typename Tag>
void safe_list_add(std::type_identity_t<T>& element, safe_list<T, Tag>& list) {
    list.push_back(element);
}

template <typename T, typename Tag>
void safe_list_add_first(std::type_identity_t<T>& element, safe_list<T, Tag>& list) {
    list.push_front(element);
}

template <typename Tag>
void safe_list_del(safe_list_node<Tag>& element) {
    element.unlink();
}

template <typename T, typename Tag, typename Visitor>
int safe_list_for_each(safe_list<T, Tag>& list, Visitor visit) {
    return list.for_each(visit);
}

} // namespace vx
