// The cycle collector.
//
// It needs no list of roots. Subtracting the references that tracked values hold to each other from their counts
// leaves those held from outside: by the stack, the VM, or any handle in native code. What cannot be reached from
// such a value is garbage.
#pragma once

#include "interp/value/heap.h"

namespace vx {

class uc_collector {
public:
    uc_collector() { head_.previous = head_.next = &head_; }
    uc_collector(const uc_collector&) = delete;
    uc_collector& operator=(const uc_collector&) = delete;

    void add(uc_node& node) {
        node.previous = head_.previous;
        node.next = &head_;
        head_.previous = head_.previous->next = &node;
        allocations_ += is_counted(node);
    }

    // Tracked allocations since the last collection.
    size_t allocations() const { return allocations_; }
    size_t count() const;

    // Returns how many values went.
    size_t collect();
    // Empties and forgets every value, reachable or not.
    void release_all();

private:
    // Upvalues and resources without slots are on the list, but are not what "tracked value" means to a script.
    static bool is_counted(const uc_node& node) {
        if (node.type() == uc_type::resource)
            return !static_cast<const uc_resource&>(node).slots.empty();
        return node.type() != uc_type::upvalue;
    }

    template <class Visit>
    void for_each_node(Visit visit) const;
    void count_outside_references();
    void spread_reachability();

    uc_node head_{uc_type::null};
    size_t allocations_ = 0;
};

} // namespace vx
