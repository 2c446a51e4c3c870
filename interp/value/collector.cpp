#include "interp/value/collector.h"

#include "interp/value/object.h"

namespace vx {
namespace {

template <class Visit>
void for_each_reference(uc_node& node, Visit visit) {
    switch (node.type()) {
    case uc_type::array:
        visit(static_cast<uc_array&>(node).prototype);
        std::ranges::for_each(static_cast<uc_array&>(node).items, visit);
        break;
    case uc_type::object:
        visit(static_cast<uc_object&>(node).prototype);
        std::ranges::for_each(static_cast<uc_object&>(node).members(), visit, &uc_member::value);
        break;
    case uc_type::closure:
        std::ranges::for_each(static_cast<uc_closure&>(node).upvalues(), visit);
        break;
    case uc_type::upvalue:
        visit(static_cast<uc_upvalue&>(node).value);
        break;
    case uc_type::resource:
        std::ranges::for_each(static_cast<uc_resource&>(node).slots, visit);
        break;
    default:
        break;
    }
}

template <class Visit>
void for_each_tracked_child(uc_node& node, Visit visit) {
    for_each_reference(node, [&](const uc_value& child) {
        if (child.is_heap() && uc_is_node(child.heap()->type()) && uc_as<uc_node>(child).tracked())
            visit(uc_as<uc_node>(child));
    });
}

// Breaks every cycle among the values; they go when the handles do. Native data is freed first, while whatever
// its destructors may look at is still whole.
void dismantle(const std::vector<uc_value>& values) {
    for (const uc_value& value : values) {
        if (auto* resource = uc_if<uc_resource>(value)) {
            ucv_resource_persistent_set(value, false);
            resource->finalize();
        }
    }
    for (const uc_value& value : values)
        for_each_reference(uc_as<uc_node>(value), [](uc_value& child) { child = {}; });
}

} // namespace

template <class Visit>
void uc_collector::for_each_node(Visit visit) const {
    for (uc_node* node = head_.next; node != &head_; node = node->next)
        visit(*node);
}

size_t uc_collector::count() const {
    size_t total = 0;
    for_each_node([&](const uc_node& node) { total += is_counted(node); });
    return total;
}

void uc_collector::count_outside_references() {
    for_each_node([](uc_node& node) { node.outside_references = node.references(); });
    for_each_node(
        [](uc_node& node) { for_each_tracked_child(node, [](uc_node& child) { child.outside_references--; }); });
}

// Afterwards, exactly the unreachable nodes have a count of zero.
void uc_collector::spread_reachability() {
    std::vector<uc_node*> frontier;
    for_each_node([&](uc_node& node) {
        if (node.outside_references)
            frontier.push_back(&node);
    });

    while (!frontier.empty()) {
        uc_node* node = frontier.back();
        frontier.pop_back();
        for_each_tracked_child(*node, [&](uc_node& child) {
            if (!std::exchange(child.outside_references, 1))
                frontier.push_back(&child);
        });
    }
}

size_t uc_collector::collect() {
    allocations_ = 0;
    count_outside_references();
    spread_reachability();

    std::vector<uc_value> garbage;
    size_t reclaimed = 0;
    for_each_node([&](uc_node& node) {
        if (!node.outside_references) {
            garbage.push_back(uc_value::share(&node));
            reclaimed += is_counted(node);
        }
    });
    dismantle(garbage);
    return reclaimed;
}

void uc_collector::release_all() {
    // Destructors of native data may make further values.
    while (head_.next != &head_) {
        std::vector<uc_value> values;
        // Newest first, as a resource may depend on an older one.
        while (head_.previous != &head_) {
            values.push_back(uc_value::share(head_.previous));
            head_.previous->unlink();
        }
        dismantle(values);
    }
}

} // namespace vx
