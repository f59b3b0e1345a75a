// Which of the cells an ordering left out lie on a cycle. The ordering stops
// at a cycle and leaves out, besides the cycle's own cells, every cell that
// reads one of them; a user mends the cycle, not its readers, so the error
// names the two apart. Tarjan's strongly connected components, without
// recursion: a sheet's dependency chain may be as long as the sheet.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace korel_core::dag {

/// For each node, whether it lies on a cycle among the nodes `left` marks:
/// whether it reaches itself through them. `for_each_dependent(x, f)` calls
/// f(target) for every node that depends on node x.
template <typename ForEachDependent>
std::vector<char> on_cycle(const std::vector<char>& left, ForEachDependent&& for_each_dependent) {
  const std::size_t n = left.size();
  std::vector<char> looped(n, 0);
  // The edges among the left-out nodes, as flat lists.
  std::vector<std::size_t> first(n + 1, 0);
  std::vector<std::int32_t> targets;
  for (std::size_t x = 0; x < n; ++x) {
    first[x] = targets.size();
    if (!left[x]) continue;
    for_each_dependent(x, [&](std::int32_t to) {
      if (left[static_cast<std::size_t>(to)]) targets.push_back(to);
    });
  }
  first[n] = targets.size();

  constexpr std::int32_t kUnvisited = -1;
  std::vector<std::int32_t> index(n, kUnvisited);
  std::vector<std::int32_t> low(n, 0);
  std::vector<char> on_stack(n, 0);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> calls;  // node, its next edge
  std::int32_t visited = 0;
  const auto visit = [&](std::size_t v) {
    index[v] = low[v] = visited++;
    stack.push_back(v);
    on_stack[v] = 1;
    calls.emplace_back(v, first[v]);
  };
  for (std::size_t root = 0; root < n; ++root) {
    if (!left[root] || index[root] != kUnvisited) continue;
    visit(root);
    while (!calls.empty()) {
      const std::size_t v = calls.back().first;
      if (std::size_t& edge = calls.back().second; edge < first[v + 1]) {
        const auto w = static_cast<std::size_t>(targets[edge++]);
        if (w == v) looped[v] = 1;
        if (index[w] == kUnvisited)
          visit(w);
        else if (on_stack[w])
          low[v] = std::min(low[v], index[w]);
        continue;
      }
      calls.pop_back();
      if (!calls.empty()) {
        const std::size_t caller = calls.back().first;
        low[caller] = std::min(low[caller], low[v]);
      }
      if (low[v] != index[v]) continue;
      // v roots a component: more than one node in it makes a cycle.
      const auto start = std::find(stack.rbegin(), stack.rend(), v).base() - 1;
      const bool cycle = stack.end() - start > 1;
      for (auto it = start; it != stack.end(); ++it) {
        on_stack[*it] = 0;
        if (cycle) looped[*it] = 1;
      }
      stack.erase(start, stack.end());
    }
  }
  return looped;
}

}  // namespace korel_core::dag
