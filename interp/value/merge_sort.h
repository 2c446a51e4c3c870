// A stable sort that stays in bounds whatever the comparison answers, which script callbacks give no promise about.
#pragma once

#include <algorithm>
#include <vector>

namespace vx {

template <class T, class Order>
void uc_merge_sort(std::vector<T>& items, Order order) {
    const size_t count = items.size();
    std::vector<T> merged(count);

    for (size_t width = 1; width < count; width *= 2) {
        for (size_t start = 0; start < count; start += 2 * width) {
            const size_t middle = std::min(start + width, count);
            const size_t end = std::min(middle + width, count);
            size_t left = start;
            size_t right = middle;
            for (size_t out = start; out < end; out++) {
                const bool take_left = right == end || (left < middle && order(items[left], items[right]) <= 0);
                merged[out] = std::move(items[take_left ? left++ : right++]);
            }
        }
        items.swap(merged);
    }
}

} // namespace vx
