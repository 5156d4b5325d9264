// Sorting input that is often in order already.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace tovik::host {

// Sorts [first, last) by less. Input of a few ordered runs, rising or
// falling (a directory read in the order its names were made, or in the
// reverse of it; aliases numbered in order), is merged run by run; anything
// else is sorted afresh by sort(first, last), after a look at its first few
// runs.
template <class Iterator, class Less, class Sort>
void sort_runs(Iterator first, Iterator last, Less less, Sort sort) {
    constexpr std::size_t most_runs = 16;
    std::array<Iterator, most_runs + 1> bounds{};
    std::size_t runs = 0;
    bounds[0] = first;
    for (Iterator at = first; at < last;) {
        if (runs == most_runs) {
            sort(first, last);
            return;
        }
        Iterator end = at + 1;
        if (end < last && less(*end, *at)) {
            while (end < last && less(*end, *(end - 1))) {
                ++end;
            }
            std::reverse(at, end);
        } else {
            while (end < last && !less(*end, *(end - 1))) {
                ++end;
            }
        }
        at = end;
        bounds[++runs] = end;
    }
    while (runs > 1) {
        std::size_t merged = 0;
        for (std::size_t k = 0; k < runs; k += 2) {
            if (k + 1 < runs) {
                std::inplace_merge(bounds[k], bounds[k + 1], bounds[k + 2], less);
            }
            bounds[merged++] = bounds[k];
        }
        bounds[merged] = last;
        runs = merged;
    }
}

template <class Iterator, class Less>
void sort_runs(Iterator first, Iterator last, Less less) {
    sort_runs(first, last, less,
              [&less](Iterator from, Iterator to) { std::sort(from, to, less); });
}

} // namespace tovik::host
