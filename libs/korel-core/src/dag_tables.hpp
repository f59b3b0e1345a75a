// The tables a recalculation works in, private to the engine: positions to
// nodes and value slots (dense over a window from A1, hashed outside it), the
// numbers of the values beside them, and the edge lists of the dependency
// graph, each laid out flat so that a pass over a full sheet walks arrays,
// not maps. Also the walk over a tree's references that both the pass and
// dag::collect_refs_inner make.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/eval.hpp"
#include "korel_core/parser.hpp"
#include "korel_core/types.hpp"

namespace korel_core::dag {

inline std::uint64_t pos_key(Position p) {
  return (static_cast<std::uint64_t>(p.col) << 32) | p.row;
}

// The 1-based column number and row of a position, as extents and ranges count.
inline std::uint32_t col_number(Position p) {
  return p.col + 1;
}
inline std::uint32_t row_number(Position p) {
  return p.row + 1;
}

// A rectangle of cells, inclusive, normalised.
struct Rect {
  std::uint32_t c1, r1, c2, r2;
  std::uint64_t cells() const {
    return (static_cast<std::uint64_t>(c2) - c1 + 1) * (static_cast<std::uint64_t>(r2) - r1 + 1);
  }
};

inline Rect make_rect(std::uint32_t ca, std::uint32_t ra, std::uint32_t cb, std::uint32_t rb) {
  return Rect{std::min(ca, cb), std::min(ra, rb), std::max(ca, cb), std::max(ra, rb)};
}

// Walks a tree left to right, reporting single cells and rectangles. Rectangles
// over MAX_ARRAY_CELLS are not reported (evaluating them fails anyway).
template <typename OnCell, typename OnRect>
void walk_refs(const AstNode& node, const UsedExtent& reach, OnCell& on_cell, OnRect& on_rect) {
  auto rect = [&](Rect r) {
    if (r.cells() <= MAX_ARRAY_CELLS) on_rect(r);
  };
  node.visit([&](const auto& n) {
    using T = std::decay_t<decltype(n)>;
    if constexpr (std::is_same_v<T, AstNode::CellRef> || std::is_same_v<T, AstNode::SpillRef>) {
      on_cell(std::string_view(n.col), a1::column_number_bytewise(n.col), n.row);
    } else if constexpr (std::is_same_v<T, AstNode::Range>) {
      rect(make_rect(a1::column_number_bytewise(n.start_col), n.start_row,
                     a1::column_number_bytewise(n.end_col), n.end_row));
    } else if constexpr (std::is_same_v<T, AstNode::ColumnRange>) {
      const std::uint32_t c1 = a1::column_number_bytewise(n.start_col),
                          c2 = a1::column_number_bytewise(n.end_col);
      rect(make_rect(c1, 1, c2, reach.rows_of_columns(c1, c2)));
    } else if constexpr (std::is_same_v<T, AstNode::RowRange>) {
      rect(make_rect(1, n.start_row, reach.cols_of_rows(n.start_row, n.end_row), n.end_row));
    } else if constexpr (std::is_same_v<T, AstNode::BinaryOp> ||
                         std::is_same_v<T, AstNode::Comparison>) {
      walk_refs(*n.left, reach, on_cell, on_rect);
      walk_refs(*n.right, reach, on_cell, on_rect);
    } else if constexpr (std::is_same_v<T, AstNode::UnaryOp>) {
      walk_refs(*n.operand, reach, on_cell, on_rect);
    } else if constexpr (std::is_same_v<T, AstNode::FunctionCall>) {
      for (const AstNode& arg : n.args) walk_refs(arg, reach, on_cell, on_rect);
    } else if constexpr (std::is_same_v<T, AstNode::ArrayLiteral>) {
      for (const auto& row : n.rows)
        for (const AstNode& el : row) walk_refs(el, reach, on_cell, on_rect);
    }
  });
}

// Position to a 32-bit value; dense over a window from A1, hashed outside it.
class PosTable {
 public:
  static constexpr std::int32_t kNone = -1;
  void reset(std::uint32_t cols, std::uint32_t rows) {
    if (static_cast<std::uint64_t>(cols) * rows > (1u << 22)) cols = rows = 0;
    cols_ = cols;
    rows_ = rows;
    dense_.assign(static_cast<std::size_t>(cols) * rows, kNone);
    sparse_.clear();
  }
  // Inlined at every lookup: the dense case is two compares and a load.
  [[gnu::always_inline]] std::int32_t get(Position p) const {
    if (p.col < cols_ && p.row < rows_)
      return dense_[static_cast<std::size_t>(p.row) * cols_ + p.col];
    return sparse_.empty() ? kNone : get_sparse(p);
  }
  // The dense entries from `first` rightwards, `count` of them, when all lie in the window.
  const std::int32_t* dense_run(Position first, std::uint32_t count) const {
    if (first.row >= rows_ || std::uint64_t{first.col} + count > cols_) return nullptr;
    return dense_.data() + static_cast<std::size_t>(first.row) * cols_ + first.col;
  }
  void set(Position p, std::int32_t v) {
    if (p.col < cols_ && p.row < rows_)
      dense_[static_cast<std::size_t>(p.row) * cols_ + p.col] = v;
    else
      sparse_[pos_key(p)] = v;
  }

 private:
  // Kept out of line, so that the dense lookup above inlines where it is used.
  [[gnu::noinline]] std::int32_t get_sparse(Position p) const {
    auto it = sparse_.find(pos_key(p));
    return it == sparse_.end() ? kNone : it->second;
  }

  std::uint32_t cols_ = 0, rows_ = 0;
  std::vector<std::int32_t> dense_;
  std::unordered_map<std::uint64_t, std::int32_t> sparse_;
};

// The numbers of the stored values over a dense window, kept beside the
// values: a scan over a block of numbers reads 8 bytes a cell, not a value.
class NumberGrid {
 public:
  void reset(std::uint32_t cols, std::uint32_t rows) {
    if (static_cast<std::uint64_t>(cols) * rows > (1u << 22)) cols = rows = 0;
    cols_ = cols;
    rows_ = rows;
    numbers_.assign(static_cast<std::size_t>(cols) * rows, 0.0);
    is_number_.assign(static_cast<std::size_t>(cols) * rows, 0);
  }
  [[gnu::always_inline]] bool in_window(Position p) const { return p.col < cols_ && p.row < rows_; }
  // Whether the cell at `p`, which lies in the window, holds a number, and its number.
  [[gnu::always_inline]] bool number_at(Position p, double& out) const {
    assert(in_window(p));
    const std::size_t i = static_cast<std::size_t>(p.row) * cols_ + p.col;
    out = numbers_[i];
    return is_number_[i] != 0;
  }
  void set(Position p, const CellValue& v) {
    if (!(p.col < cols_ && p.row < rows_)) return;
    const std::size_t i = static_cast<std::size_t>(p.row) * cols_ + p.col;
    is_number_[i] = v.is_number() ? 1 : 0;
    numbers_[i] = v.is_number() ? v.number_value() : 0.0;
  }
  // The numbers from `start` rightwards, `count` of them, when all are in
  // the window and hold numbers; null otherwise.
  const double* run(Position start, std::uint32_t count) const {
    if (start.row >= rows_ || std::uint64_t{start.col} + count > cols_) return nullptr;
    const std::size_t first = static_cast<std::size_t>(start.row) * cols_ + start.col;
    const std::uint8_t* flags = is_number_.data() + first;
    std::uint32_t all = 1;
    for (std::uint32_t i = 0; i < count; ++i) all &= flags[i];
    return all ? numbers_.data() + first : nullptr;
  }

 private:
  std::uint32_t cols_ = 0, rows_ = 0;
  std::vector<double> numbers_;
  std::vector<std::uint8_t> is_number_;
};

// Singly linked lists of edges kept in flat arrays, appended at the tail so
// dependents are released in the order they were recorded. The tails serve
// only the appending: once recording is over they go (seal), and a new
// recording starts with reset.
class EdgeLists {
 public:
  void seal() { std::vector<std::int32_t>().swap(tail_); }
  void reset(std::size_t vertices) {
    head_.assign(vertices, -1);
    tail_.assign(vertices, -1);
    edges_.clear();
  }
  void reserve(std::size_t edges) { edges_.reserve(edges); }
  void add(std::size_t from, std::int32_t to) {
    assert(!tail_.empty() && from < head_.size());
    auto e = static_cast<std::int32_t>(edges_.size());
    edges_.push_back({to, -1});
    if (tail_[from] < 0)
      head_[from] = e;
    else
      edges_[static_cast<std::size_t>(tail_[from])].next = e;
    tail_[from] = e;
  }
  std::size_t size() const { return edges_.size(); }
  // The edge from `from` to `to` goes after every edge of that list to a
  // target not past `to`: lists recorded in target order stay so.
  void insert(std::size_t from, std::int32_t to) {
    assert(from < head_.size());
    std::int32_t before = -1;
    for (std::int32_t e = head_[from]; e >= 0 && edges_[static_cast<std::size_t>(e)].target <= to;
         e = edges_[static_cast<std::size_t>(e)].next)
      before = e;
    const auto added = static_cast<std::int32_t>(edges_.size());
    std::int32_t& link = before < 0 ? head_[from] : edges_[static_cast<std::size_t>(before)].next;
    const std::int32_t next = link;
    link = added;
    edges_.push_back({to, next});
    if (next < 0 && !tail_.empty()) tail_[from] = added;
  }
  // Unlinks every edge from `from` to `to`; its room is not reused.
  void remove(std::size_t from, std::int32_t to) {
    assert(from < head_.size());
    std::int32_t before = -1;
    for (std::int32_t e = head_[from]; e >= 0;) {
      const Edge edge = edges_[static_cast<std::size_t>(e)];
      if (edge.target == to)
        (before < 0 ? head_[from] : edges_[static_cast<std::size_t>(before)].next) = edge.next;
      else
        before = e;
      e = edge.next;
    }
    if (!tail_.empty()) tail_[from] = before;
  }
  template <typename F>
  void for_each(std::size_t from, F f) const {
    for (std::int32_t e = head_[from]; e >= 0;) {
      const Edge& edge = edges_[static_cast<std::size_t>(e)];
      f(edge.target);
      e = edge.next;
    }
  }

 private:
  struct Edge {
    std::int32_t target, next;
  };
  std::vector<std::int32_t> head_, tail_;
  std::vector<Edge> edges_;
};

}  // namespace korel_core::dag
