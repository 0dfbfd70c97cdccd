#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// The runs of consecutive rows in an ascending list, as (first, count), from the last run up: removed in this
// order, the rows before each run stay where they are.
inline std::vector<std::pair<int, int>> rowRangesFromLast(const std::vector<int>& rows)
{
    std::vector<std::pair<int, int>> ranges;
    for (std::size_t end = rows.size(); end > 0;) {
        std::size_t start = end - 1;
        while (start > 0 && rows[start - 1] == rows[start] - 1)
            --start;
        ranges.emplace_back(rows[start], int(end - start));
        end = start;
    }
    return ranges;
}
