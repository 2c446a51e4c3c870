// An intrusive doubly linked list: the elements carry the links, and the list neither allocates nor owns them.
//
// An element derives from list_node. One that is on several lists at once derives from it once for each, with a tag
// type to tell them apart. An element that is destroyed leaves its list, and a list that is destroyed lets its
// elements go.
#pragma once

#include "core/check.h"
#include "core/owner.h"

#include <cstddef>
#include <iterator>

namespace vx {

template <typename T, typename Tag>
class intrusive_list;

template <typename Tag = void>
class list_node : pinned {
public:
    constexpr list_node() = default;
    ~list_node() { unlink(); }

    [[nodiscard]] bool linked() const { return next_ != nullptr; }

    void unlink() {
        if (!linked())
            return;
        next_->previous_ = previous_;
        previous_->next_ = next_;
        next_ = previous_ = nullptr;
    }

private:
    template <typename, typename>
    friend class intrusive_list;

    list_node* next_ = nullptr;
    list_node* previous_ = nullptr;
};

template <typename T, typename Tag = void>
class intrusive_list {
    using node = list_node<Tag>;

public:
    // Knows its successor in advance, so the element that a forward loop stands on may be unlinked or destroyed.
    class iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;

        iterator() = default;
        explicit iterator(node* position) : at_{position}, next_{position->next_} {}

        T& operator*() const { return static_cast<T&>(*at_); }
        T* operator->() const { return &**this; }
        iterator& operator++() { return *this = iterator{next_}; }
        iterator& operator--() { return *this = iterator{at_->previous_}; }
        iterator operator++(int) { return std::exchange(*this, iterator{next_}); }
        iterator operator--(int) { return std::exchange(*this, iterator{at_->previous_}); }
        bool operator==(const iterator& other) const { return at_ == other.at_; }

    private:
        node* at_ = nullptr;
        node* next_ = nullptr;
    };

    constexpr intrusive_list() { head_.next_ = head_.previous_ = &head_; }
    ~intrusive_list() { clear(); }

    [[nodiscard]] bool empty() const { return head_.next_ == &head_; }
    [[nodiscard]] iterator begin() const { return iterator{head_.next_}; }
    [[nodiscard]] iterator end() const { return iterator{head_.next_->previous_}; }

    // These four give null where there is no such element.
    [[nodiscard]] T* first() const { return element(head_.next_); }
    [[nodiscard]] T* last() const { return element(head_.previous_); }
    [[nodiscard]] T* next(const node& from) const { return element(from.next_); }
    [[nodiscard]] T* previous(const node& from) const { return element(from.previous_); }

    // An element that is on a list already moves.
    void push_back(T& added) { insert_before(head_, added); }
    void push_front(T& added) { insert_after(head_, added); }

    static void insert_after(node& position, node& added) {
        VX_CHECK(&position != &added);
        added.unlink();
        added.previous_ = &position;
        added.next_ = position.next_;
        position.next_->previous_ = &added;
        position.next_ = &added;
    }

    static void insert_before(node& position, node& added) {
        added.unlink();
        insert_after(*position.previous_, added);
    }

    // Unlinks the first element and returns it.
    T* pop_front() {
        T* removed = first();
        if (removed)
            head_.next_->unlink();
        return removed;
    }

    // Moves all elements of `other` to the end of this list.
    void splice(intrusive_list& other) {
        while (T* moved = other.pop_front())
            push_back(*moved);
    }

    void clear() {
        while (!empty())
            head_.next_->unlink();
    }

private:
    T* element(node* position) const { return position == &head_ ? nullptr : static_cast<T*>(position); }

    node head_;
};

} // namespace vx
