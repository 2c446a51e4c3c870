/*
 * Keeps an intrusive tree balanced and its entries chained in order without looking at keys;
 * whoever calls link has already chosen the place. Linking and erasing change both structures, and
 * rebalance_from then walks from the lowest changed entry up to the root, refreshing heights and
 * rotating where the sides differ by more than one. Each linked entry points back to its tree, so
 * that it can erase itself when destroyed.
 */
#include "core/avl.h"

#include "core/blob.h"

#include <algorithm>

namespace vx {

// Entries may outlive the tree. Clearing their pointer keeps their destructors from calling erase
// on a tree that is gone.
avl_tree::~avl_tree() {
    for (avl_entry& entry : order_)
        entry.tree_ = nullptr;
}

int avl_tree::height() const {
    return height_of(root_);
}

int avl_tree::height_of(const avl_entry* entry) {
    return entry ? entry->height_ : 0;
}

// Positive when the right subtree is the taller.
int avl_tree::balance_of(const avl_entry& entry) {
    return height_of(entry.children_[right]) - height_of(entry.children_[left]);
}

void avl_tree::update_height(avl_entry& entry) {
    entry.height_ =
        static_cast<uint8_t>(1 + std::max(height_of(entry.children_[left]), height_of(entry.children_[right])));
}

void avl_tree::adopt(avl_entry& parent, side place, avl_entry* new_child) {
    parent.children_[place] = new_child;
    if (new_child)
        new_child->parent_ = &parent;
}

// Puts `new_child` where `old_child` hangs.
void avl_tree::replace_child(avl_entry& old_child, avl_entry* new_child) {
    // The old child's own links stay as they were, and avl_delete_worker still reads them
    // afterwards.
    if (avl_entry* parent = old_child.parent_) {
        adopt(*parent, parent->children_[left] == &old_child ? left : right, new_child);
        return;
    }
    root_ = new_child;
    if (new_child)
        new_child->parent_ = nullptr;
}

// Moves the entry down on the given side, and returns the child that has taken its place.
avl_entry& avl_tree::rotate(avl_entry& entry, side towards) {
    avl_entry& risen = *entry.children_[opposite(towards)];
    replace_child(entry, &risen);
    // The inner subtree changes sides before the next step overwrites its slot in the risen child.
    adopt(entry, opposite(towards), risen.children_[towards]);
    adopt(risen, towards, &entry);
    // The risen child's height depends on this one, so the lower entry comes first.
    update_height(entry);
    update_height(risen);
    return risen;
}

void avl_tree::rebalance_from(avl_entry* entry) {
    for (; entry; entry = entry->parent_) {
        update_height(*entry);
        const int balance = balance_of(*entry);
        if (balance >= -1 && balance <= 1)
            continue;

        const side tall = balance > 0 ? right : left;
        // With balances of 2 here and -1 in the right child, the product is negative: the child is
        // turned right first, or the single rotation would only mirror the imbalance. A child with
        // balance 0 needs no such turn.
        if (balance_of(*entry->children_[tall]) * balance < 0)
            rotate(*entry->children_[tall], tall);
        entry = &rotate(*entry, opposite(tall));
    }
}

void avl_tree::link(avl_entry& entry, avl_entry* parent, side place) {
    VX_CHECK(entry.tree_ == nullptr);
    entry.tree_ = this;
    entry.parent_ = entry.children_[left] = entry.children_[right] = nullptr;
    ++size_;

    if (!parent) {
        root_ = &entry;
        order_.push_back(entry);
    } else {
        adopt(*parent, place, &entry);
        // The place was empty, so the new entry is the direct neighbour of its parent in key
        // order.
        if (place == left)
            chain::insert_before(*parent, entry);
        else
            chain::insert_after(*parent, entry);
    }
    rebalance_from(&entry);
}

void avl_tree::erase(avl_entry& entry) {
    // The worker finds the successor through the chain, so the entry may leave the chain only
    // afterwards.
    avl_delete_worker(entry);
    entry.unlink();
    entry.tree_ = nullptr;
    --size_;
}

void avl_tree::avl_delete_worker(avl_entry& entry) {
    VX_CHECK(entry.tree_ == this);
    VX_CHECK(entry.parent_ ? std::ranges::contains(entry.parent_->children_, &entry) : root_ == &entry);

    if (!entry.children_[left] || !entry.children_[right]) {
        replace_child(entry, entry.children_[entry.children_[left] ? left : right]);
        rebalance_from(entry.parent_);
        return;
    }

    // The successor has no left child, so it is easily taken out and can fill the gap.
    avl_entry& successor = *order_.next(entry);
    // The walk starts where the successor was taken out. If its parent is the erased entry itself,
    // it starts at the successor, which takes that place.
    avl_entry* lowest_change = successor.parent_ == &entry ? &successor : successor.parent_;
    // If the successor is the entry's own right child, this changes the entry's right link, so the
    // children must be adopted after it.
    replace_child(successor, successor.children_[right]);
    replace_child(entry, &successor);
    adopt(successor, left, entry.children_[left]);
    adopt(successor, right, entry.children_[right]);
    rebalance_from(lowest_change);
}

int avl_blobcmp::operator()(blob_attr a, blob_attr b) const {
    const size_t length = std::min(a.raw_length(), b.raw_length());
    return text_of(a.bytes().first(length)).compare(text_of(b.bytes().first(length)));
}

} // namespace vx
