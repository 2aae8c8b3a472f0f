#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// The reading-order rules of local OCR have tolerances and are not transitive, so they are not
// strict weak orders and std::sort / std::stable_sort with them would be undefined behaviour.
// This insertion sort is safe with any rule and defines the order: each item, taken in turn from
// the second on, moves left past every earlier item that it comes before and stops at the first
// one that it does not come before. Items the rule leaves unordered keep their input order.
template <typename T, typename ComesBefore>
void stableInsertionSort(std::vector<T>& items, ComesBefore comesBefore)
{
    for (std::size_t i = 1; i < items.size(); ++i) {
        std::size_t j = i;
        while (j > 0 && comesBefore(items[i], items[j - 1]))
            --j;
        if (j == i)
            continue;
        T moving = std::move(items[i]);
        for (std::size_t k = i; k > j; --k)
            items[k] = std::move(items[k - 1]);
        items[j] = std::move(moving);
    }
}
