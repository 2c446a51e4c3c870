#include "interp/value/heap.h"
#include "interp/value/merge_sort.h"
#include "interp/vm/machine.h"

namespace vx {
namespace {

constexpr size_t initial_capacity = 8;
constexpr size_t max_length = PTRDIFF_MAX / sizeof(uc_value) / 2;

uc_array* mutable_array(const uc_value& value) {
    auto* array = uc_if<uc_array>(value);
    return array && !array->immutable() ? array : nullptr;
}

auto position(uc_array& array, size_t index) {
    return array.items.begin() + static_cast<ptrdiff_t>(index);
}

uc_value take(const uc_value& value, size_t index) {
    uc_array* array = mutable_array(value);
    if (!array || index >= array->items.size())
        return {};
    uc_value item = std::move(array->items[index]);
    array->items.erase(position(*array, index));
    return item;
}

} // namespace

void uc_array::reserve(size_t length) {
    if (length <= items.capacity())
        return;
    if (length > max_length)
        uc_out_of_memory();

    size_t capacity = std::max(items.capacity(), initial_capacity);
    while (capacity < length)
        capacity += capacity / 2;
    items.reserve(capacity);
}

uc_value ucv_array_new() {
    return uc_make<uc_array>();
}

uc_value ucv_array_new_length(uc_vm& vm, size_t capacity) {
    uc_value array = vm.machine->track(ucv_array_new());
    uc_as<uc_array>(array).reserve(capacity);
    return array;
}

uc_value ucv_array_new(uc_vm& vm, std::span<const uc_value> items) {
    uc_value array = ucv_array_new_length(vm, items.size());
    uc_as<uc_array>(array).items.assign(items.begin(), items.end());
    return array;
}

std::span<const uc_value> ucv_array_items(const uc_value& array) {
    if (!array.is_array())
        return {};
    return uc_as<uc_array>(array).items;
}

size_t ucv_array_length(const uc_value& array) {
    return ucv_array_items(array).size();
}

const uc_value& ucv_array_get(const uc_value& array, size_t index) {
    const auto items = ucv_array_items(array);
    return index < items.size() ? items[index] : uc_null;
}

bool ucv_array_set(const uc_value& array, size_t index, uc_value item) {
    uc_array* target = mutable_array(array);
    if (!target)
        return false;
    if (index >= target->items.size()) {
        target->reserve(std::min(index, max_length) + 1);
        target->items.resize(index + 1);
    }
    target->items[index] = std::move(item);
    return true;
}

bool ucv_array_push(const uc_value& array, uc_value item) {
    uc_array* target = mutable_array(array);
    if (!target)
        return false;
    target->reserve(target->items.size() + 1);
    target->items.push_back(std::move(item));
    return true;
}

bool ucv_array_insert(const uc_value& array, size_t index, std::span<const uc_value> items) {
    uc_array* target = mutable_array(array);
    if (!target || index > target->items.size())
        return false;

    // The items may be this array's own.
    std::vector<uc_value> copies(items.begin(), items.end());
    target->reserve(target->items.size() + copies.size());
    target->items.insert(position(*target, index), std::move_iterator(copies.begin()),
                         std::move_iterator(copies.end()));
    return true;
}

bool ucv_array_unshift(const uc_value& array, uc_value item) {
    return ucv_array_insert(array, 0, {&item, 1});
}

uc_value ucv_array_pop(const uc_value& array) {
    return take(array, ucv_array_length(array) - 1);
}

uc_value ucv_array_shift(const uc_value& array) {
    return take(array, 0);
}

bool ucv_array_delete(const uc_value& array, size_t index, size_t count) {
    uc_array* target = mutable_array(array);
    if (!target || index >= target->items.size())
        return false;
    count = std::min(count, target->items.size() - index);
    target->items.erase(position(*target, index), position(*target, index + count));
    return true;
}

void ucv_array_sort_r(const uc_value& array, uc_array_order_r order, void* context) {
    uc_array* target = mutable_array(array);
    if (!target)
        return;

    std::vector<uc_value> sorted = target->items;
    uc_merge_sort(sorted, [&](const uc_value& a, const uc_value& b) { return order(a, b, context); });
    target->items.swap(sorted);
}

void ucv_array_sort(const uc_value& array, uc_array_order order) {
    const auto forward = [](const uc_value& a, const uc_value& b, void* context) {
        return (*static_cast<uc_array_order*>(context))(a, b);
    };
    ucv_array_sort_r(array, forward, static_cast<void*>(&order));
}

} // namespace vx
