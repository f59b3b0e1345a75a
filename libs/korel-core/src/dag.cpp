// Recalculation of a sheet. The maps of the model are keyed by id texts, but a
// pass works on positions: a table from (column, row) to node and to value
// slot answers lookups without building texts, and range dependencies are
// counted through one segment tree over rows per column, so a formula reading
// a block of 25,000 cells costs a few hundred steps to order, not 25,000.
// A single pass that placed no block keeps its graph (edges kept in the order
// recording makes them, so relinking a changed formula leaves them as a new
// pass would), its order and its tables: an edit that changes only texts is
// evaluated from there, visiting only what reads a value that changed.
#include "korel_core/dag.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "korel_core/eval.hpp"
#include "korel_core/parser.hpp"
#include "shared_formula.hpp"

namespace korel_core {

namespace {

constexpr std::uint32_t kU32Max = 0xFFFFFFFFu;

// The id text of a position as a formula writes it (1-based column number, row).
std::string id_of(std::uint32_t col_number, std::uint32_t row_number) {
  return a1::written_id(a1::written_position(col_number, row_number));
}

std::uint64_t pos_key(Position p) {
  return (static_cast<std::uint64_t>(p.col) << 32) | p.row;
}

// The 1-based column number and row of a position, as extents and ranges count.
std::uint32_t col_number(Position p) {
  return p.col + 1;
}
std::uint32_t row_number(Position p) {
  return p.row + 1;
}

// The id's own text unless it is the A1 text of the cell it reads as.
std::string_view odd_part(std::string_view id) {
  return a1::parse_own_id(id) ? std::string_view() : id;
}

// A rectangle of cells, inclusive, normalised.
struct Rect {
  std::uint32_t c1, r1, c2, r2;
  std::uint64_t cells() const {
    return (static_cast<std::uint64_t>(c2) - c1 + 1) * (static_cast<std::uint64_t>(r2) - r1 + 1);
  }
};

Rect make_rect(std::uint32_t ca, std::uint32_t ra, std::uint32_t cb, std::uint32_t rb) {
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
    assert(!tail_.empty());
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

}  // namespace

namespace dag {

void expand_rect(std::string_view col_a, std::uint32_t row_a, std::string_view col_b,
                 std::uint32_t row_b, std::vector<std::string>& out) {
  Rect r =
      make_rect(a1::column_number_bytewise(col_a), row_a, a1::column_number_bytewise(col_b), row_b);
  if (r.cells() > MAX_ARRAY_CELLS) return;
  for (std::uint64_t row = r.r1; row <= r.r2; ++row)
    for (std::uint64_t col = r.c1; col <= r.c2; ++col)
      out.push_back(id_of(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row)));
}

void collect_refs_inner(const AstNode& tree, std::uint32_t last_row, std::uint32_t last_col,
                        std::vector<std::string>& out) {
  auto on_cell = [&](std::string_view letters, std::uint32_t, std::uint32_t row) {
    std::string id(letters);
    id += std::to_string(row);
    out.push_back(std::move(id));
  };
  auto on_rect = [&](Rect r) {
    for (std::uint64_t row = r.r1; row <= r.r2; ++row)
      for (std::uint64_t col = r.c1; col <= r.c2; ++col)
        out.push_back(id_of(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row)));
  };
  walk_refs(tree, UsedExtent{last_row, last_col, {}}, on_cell, on_rect);
}

}  // namespace dag
}  // namespace korel_core

namespace korel_core {

namespace {

// One cell (or supplied array anchor) taking part in the dependency order.
// Node i is the sheet's source entry i, and past the entries a supplied
// array's anchor that has no text: its text and id are read from there, so
// that a full sheet's nodes take 24 bytes each.
struct Node {
  std::optional<Position> pos;
  bool supplied_value = false;
  bool supplied_anchor = false;
  bool formula = false;
  // The formula calls a custom function, which may answer differently from
  // one call to the next (a clock): it is evaluated in every recalculation.
  bool varies = false;
  // Parsed once per recalculation, the passes sharing it: the index of the
  // formula's tree (kept beside the nodes, which stay small for the walks
  // over them) or, for a formula of a shared shape, of its program.
  std::int32_t tree = -1;
  std::int32_t program = -1;
};
static_assert(sizeof(Node) == 24);
// A full sheet's texts are mostly short: the entries take 56 bytes each.
static_assert(sizeof(SheetSources::Entry) <= 56);

// Whether a kept text equals the one handed over: the edit compares every
// text of the sheet, most of them 8 to 16 bytes, read as two words each.
bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 8 || n > 16) return std::memcmp(a.data(), b.data(), n) == 0;
  std::uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a.data(), 8);
  std::memcpy(&b0, b.data(), 8);
  std::memcpy(&a1, a.data() + n - 8, 8);
  std::memcpy(&b1, b.data() + n - 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Position equality as one word: the edit compares every cell's position.
bool same_position(Position a, Position b) {
  static_assert(sizeof(Position) == sizeof(std::uint64_t));
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether two short texts are equal, compared a word at a time in place:
// the shape keys meet this once per formula.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return false;
  }
  for (; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Whether `holds` is true of some node of the tree.
template <typename Holds>
bool any_node(const AstNode& node, const Holds& holds) {
  if (holds(node)) return true;
  return node.visit([&](const auto& n) -> bool {
    using T = std::decay_t<decltype(n)>;
    if constexpr (std::is_same_v<T, AstNode::BinaryOp> || std::is_same_v<T, AstNode::Comparison>) {
      return any_node(*n.left, holds) || any_node(*n.right, holds);
    } else if constexpr (std::is_same_v<T, AstNode::UnaryOp>) {
      return any_node(*n.operand, holds);
    } else if constexpr (std::is_same_v<T, AstNode::FunctionCall>) {
      for (const AstNode& arg : n.args)
        if (any_node(arg, holds)) return true;
      return false;
    } else if constexpr (std::is_same_v<T, AstNode::ArrayLiteral>) {
      for (const auto& row : n.rows)
        for (const AstNode& el : row)
          if (any_node(el, holds)) return true;
      return false;
    } else {
      return false;
    }
  });
}

// Substitution only rebuilds trees; one without names comes back unchanged.
bool contains_name(const AstNode& tree) {
  return any_node(tree, [](const AstNode& n) { return n.get_if<AstNode::Name>() != nullptr; });
}

// Whole columns and rows reach to the used extent: such a formula reads more
// or less as the extent moves.
bool has_whole_lines(const AstNode& tree) {
  return any_node(tree, [](const AstNode& n) {
    return n.get_if<AstNode::ColumnRange>() != nullptr || n.get_if<AstNode::RowRange>() != nullptr;
  });
}

bool calls_custom(const AstNode& tree, const Registry& registry) {
  return any_node(tree, [&](const AstNode& n) {
    const auto* call = n.get_if<AstNode::FunctionCall>();
    return call != nullptr && registry.find_function(call->name) != nullptr;
  });
}

// Bit for bit: a recalculation that stores the same value again changes nothing.
bool same_value(const CellValue& a, const CellValue& b) {
  if (a.is_number() && b.is_number())
    return std::bit_cast<std::uint64_t>(a.number_value()) ==
           std::bit_cast<std::uint64_t>(b.number_value());
  return a == b;
}

bool same_regions(const OrderedMap<std::string, SpillRegion>& a,
                  const OrderedMap<std::string, SpillRegion>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [anchor, region] : a) {
    auto it = b.find(anchor);
    if (it == b.end() || !(it->second == region)) return false;
  }
  return true;
}

std::uint32_t saturating_end(std::uint32_t start, std::uint32_t count) {
  std::uint64_t end = static_cast<std::uint64_t>(start) + std::max<std::uint32_t>(count, 1) - 1;
  return end > kU32Max ? kU32Max : static_cast<std::uint32_t>(end);
}

}  // namespace

struct Sheet::Scratch {
  PosTable node_of, value_slot, owner_node, prev_owner;
  NumberGrid numbers;  // beside value_slot: what its slots hold, where they hold numbers
  EdgeLists direct, segments;
  // seg_nodes counts the nodes under each segment; seg_count is the copy
  // that ordering counts down.
  std::vector<std::int32_t> seg_nodes, seg_count, indegree, pending, order;
  std::vector<char> remapped;
  bool index_valid = false;  // value_slot indexes values_ as it is now
  // Shapes seen, to their program or -1 (parsed formula by formula); they
  // hold across recalculations, since a shape's tree depends on its text only.
  std::unordered_map<std::string, std::int32_t> shapes;
  std::vector<shared::Program> programs;
  std::string shape_key;
  std::vector<shared::Written> shape_refs;
  // The last shape looked up and what it found: formulas filled along a row
  // or down a column meet the same shape over and over.
  std::string last_shape;
  std::optional<std::int32_t> last_found;
  shared::RunSpace run_space;
  // The trees of formulas parsed one by one. Those of unchanged texts are
  // named by their source entries and serve every recalculation; the rest
  // (trees with names substituted, trees of texts since changed) are
  // dropped with all of them once they outnumber the live ones.
  std::vector<std::expected<AstNode, FormulaError>> trees;
  // For each tree up to its size, whether it reads whole columns or rows;
  // filled when first asked, emptied with the trees.
  std::vector<char> tree_lines;
  // Whether the source entries' parses name this sheet's trees and
  // programs: not yet in a copied sheet, whose tables start afresh.
  bool parses_kept = false;

  // What a single full pass leaves for the next recalculation to start
  // from, beside its edges, order and tables above: it holds while the
  // sheet's cells stay where they are, no block is placed and nothing but
  // texts changes (no names, supplied values or arrays, registry or grid).
  struct Graph {
    bool valid = false;
    std::vector<Node> nodes;
    std::vector<std::int32_t> rank;     // node to its place in the order
    std::vector<std::int32_t> varying;  // the nodes that vary, in node order
    std::uint32_t last_row = 1, last_col = 1;
    std::pair<std::uint32_t, std::uint32_t> window;
    std::uint64_t leaves = 1;
    std::size_t seg_stride = 0;
    bool use_segments = false, segments_counted = false;
    const Registry* registry = nullptr;
    std::uint32_t grid_rows = 0, grid_cols = 0;
    std::size_t edges = 0;  // how many edges the pass recorded
  };
  Graph graph;
  // A recalculation from the graph: the entries whose texts changed, the
  // nodes it is to evaluate, and those whose cells had no value before
  // (empty when no cell came).
  std::vector<std::int32_t> changed_entries;
  std::vector<char> dirty, added;
};

Sheet::ScratchHolder::ScratchHolder() : tables(std::make_unique<Scratch>()) {}
Sheet::ScratchHolder::ScratchHolder(const ScratchHolder&) : ScratchHolder() {}
Sheet::ScratchHolder::ScratchHolder(ScratchHolder&& other) noexcept
    : tables(std::move(other.tables)) {}
Sheet::ScratchHolder& Sheet::ScratchHolder::operator=(const ScratchHolder&) {
  tables = std::make_unique<Scratch>();
  return *this;
}
Sheet::ScratchHolder& Sheet::ScratchHolder::operator=(ScratchHolder&& other) noexcept {
  tables = std::move(other.tables);
  return *this;
}
Sheet::ScratchHolder::~ScratchHolder() = default;

// One pass over the nodes: measure the used extent, set the earlier spill
// output aside, index the cells, order them by their dependencies, then
// evaluate literals and formulas and place their results.
struct Sheet::Pass {
  Pass(Sheet& sheet, std::vector<Node>& nodes, const std::vector<std::string_view>& anchor_odds)
      : sheet(sheet), nodes(nodes), anchor_odds(anchor_odds), t(sheet.scratch()), cells(*this) {}
  Sheet& sheet;
  std::vector<Node>& nodes;
  // The odd ids of the anchors past the source entries ("" for an A1 id).
  const std::vector<std::string_view>& anchor_odds;
  Scratch& t;
  std::uint32_t last_row = 1, last_col = 1;  // the window: texts and every block
  UsedExtent reach;                          // what whole columns and rows see
  std::size_t spilling = 0;
  // The tables' window (columns, rows); the owner table takes it at the first block.
  std::pair<std::uint32_t, std::uint32_t> window;
  bool owners_windowed = false;
  // Ids that name no cell, to their slot in values_; filled when first needed.
  std::unordered_map<std::string, std::int32_t> odd_slot;
  bool odd_slot_built = false;

  // The blocks of the previous pass, set aside while this one places its own.
  OrderedMap<std::string, SpillRegion> prev_regions;
  OrderedMap<std::string, std::string> prev_owners;
  struct PrevRegion {
    std::int32_t anchor;
    Rect rect;
  };
  std::vector<PrevRegion> prev_blocks;

  // Range dependencies are counted per column over a segment tree of rows.
  std::uint64_t leaves = 1;
  bool use_segments = false;      // long ranges may go through segments
  bool segments_counted = false;  // some range did: seg_nodes holds the counts
  std::size_t seg_stride = 0;

  static constexpr std::int32_t kNotANode = -2;

  // The values stored so far, read in place through their slots: the same
  // answers as the formula lookup, without a call and a copy per cell.
  struct Cells final : CellSource {
    explicit Cells(const Pass& pass) : pass(pass) {}
    void read_row(std::uint32_t row, std::uint32_t col, std::uint32_t count,
                  const CellValue** out) const override {
      // Local copies: the stores through `out` could otherwise alias them.
      const StoredValue* const values = pass.sheet.values_.data();
      // Column or row 0 names no cell: the wrapped position lies outside every window.
      const Position first = a1::written_position(col, row);
      if (const std::int32_t* const slots = pass.t.value_slot.dense_run(first, count)) {
        for (std::uint32_t i = 0; i < count; ++i) {
          const std::int32_t slot = slots[i];
          out[i] = slot >= 0 ? &values[slot].value : nullptr;
        }
        return;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t slot = pass.t.value_slot.get(a1::written_position(col + i, row));
        out[i] = slot >= 0 ? &values[slot].value : nullptr;
      }
    }
    const double* read_numbers(std::uint32_t row, std::uint32_t col,
                               std::uint32_t count) const override {
      return pass.t.numbers.run(a1::written_position(col, row), count);
    }
    RangeScans* range_scans() const override { return &scans; }
    const Pass& pass;
    // Forgotten over each cell as store() changes its value.
    mutable RangeScans scans;
  };
  Cells cells;

  // Node i's text; null for an anchor of a supplied array without text.
  const std::string* text_of(std::size_t i) const {
    const auto& entries = sheet.sources_.entries();
    return i < entries.size() ? &entries[i].text() : nullptr;
  }
  // Node i's id text when it is not the A1 text of its position ("" when it is).
  std::string_view odd_of(std::size_t i) const {
    const auto& entries = sheet.sources_.entries();
    return i < entries.size() ? sheet.sources_.odd_id(entries[i]) : anchor_odds[i - entries.size()];
  }
  std::string node_id(std::size_t i) const {
    const std::string_view odd = odd_of(i);
    return odd.empty() ? a1::cell_id(*nodes[i].pos) : std::string(odd);
  }

  bool counted(std::size_t i) const {
    return segments_counted && nodes[i].pos && !t.remapped[i] &&
           col_number(*nodes[i].pos) <= last_col && row_number(*nodes[i].pos) <= last_row;
  }

  // Stores a value at a cell, keeping its place among the values. `odd` is
  // the id's text when it is not the A1 text of `pos` (and when there is no pos).
  void store(std::string_view odd, const std::optional<Position>& pos, CellValue&& v) {
    auto& values = sheet.values_;
    if (pos) {
      cells.scans.forget(pos->col + 1u, pos->row + 1u);
      t.numbers.set(*pos, v);
      std::int32_t slot = t.value_slot.get(*pos);
      if (slot >= 0) {
        values[static_cast<std::size_t>(slot)].value = std::move(v);
        return;
      }
      t.value_slot.set(*pos, static_cast<std::int32_t>(values.size()));
      StoredValue& added = values.emplace_back();
      added.pos = *pos;
      added.at_cell = true;
      added.value = std::move(v);
      if (!odd.empty()) added.odd_id = sheet.add_odd_id(odd);
      return;
    }
    store_without_cell(odd, std::move(v));
  }

  void store_without_cell(std::string_view id, CellValue&& v) {
    auto& values = sheet.values_;
    if (!odd_slot_built) {
      for (std::size_t i = 0; i < values.size(); ++i)
        if (!values[i].at_cell)
          odd_slot.emplace(sheet.odd_ids_[static_cast<std::size_t>(values[i].odd_id)],
                           static_cast<std::int32_t>(i));
      odd_slot_built = true;
    }
    auto [it, inserted] = odd_slot.try_emplace(std::string(id), 0);
    if (!inserted) {
      values[static_cast<std::size_t>(it->second)].value = std::move(v);
      return;
    }
    it->second = static_cast<std::int32_t>(values.size());
    StoredValue& added = values.emplace_back();
    added.odd_id = sheet.add_odd_id(id);
    added.value = std::move(v);
  }

  void place_result(std::int32_t anchor_node, ArrayValue array);
  bool spill_collides(std::int32_t anchor_node, const ArrayValue& array) const;

  std::expected<void, SheetError> run();
  // True when the parse holds for the text alone (no names were substituted).
  static bool parse_formula(Node& n, const std::string& text, Scratch& t,
                            const NamedDefinitions& names);
  // Keeps the shape just looked up, and what it maps to, as the last one.
  static void remember_shape(Scratch& t, std::int32_t found) {
    std::swap(t.last_shape, t.shape_key);
    t.last_found = found;
  }
  void measure_extent();
  void set_previous_spills_aside();
  void index_cells();
  void remap_previous_spills();
  void plan_segments();
  void count_segments();
  void record_dependencies();
  // Inlined where the edges are recorded: the walk over every formula.
  template <typename Sink>
  [[gnu::always_inline]] void dependencies_of(const Node& f, Sink& sink);
  template <typename Sink>
  [[gnu::always_inline]] void depend_on(Position at, Sink& sink);
  template <typename Sink>
  void tree_dependencies(const Node& f, Sink& sink);
  std::expected<void, SheetError> order_cells();
  void evaluate_literals();
  void evaluate_formulas();
  Evaluator literal_evaluator() const;
  Evaluator formula_evaluator() const;
  CellValue literal_value(std::size_t at, const Evaluator& literal_eval) const;
  // What a node whose formula has a shared program computes.
  [[gnu::always_inline]] std::expected<CellValue, FormulaError> program_result(
      std::size_t at, const Registry& registry);
  // The same when it is a number computed from numbers alone, as most of a
  // sheet's formulas are: false when program_result must answer.
  [[gnu::always_inline]] bool program_number(std::size_t at, double& out);
  // Whether the cell at `p` holds a number, and which, as the stored values say.
  [[gnu::always_inline]] bool number_at(Position p, double& out) const;

  // Recalculating from the graph of the last pass.
  void keep(Scratch::Graph& g) const;
  void resume(const Scratch::Graph& g);
  // Node i of the sources' entries, its formula parsed unless it is kept.
  [[gnu::always_inline]] static Node node_of_entry(Sheet& sheet, std::size_t i, bool any_supplied);
  // The changed entries' nodes anew, their edges relinked where they
  // changed: Relinked when the order must be made again.
  enum class Reparsed { Same, Relinked, Unknown };
  bool sides_moved = false;  // some node turned from a literal to a formula or back
  Reparsed reparse(std::span<const std::int32_t> changed);
  struct EdgeList;
  void relink(std::int32_t at, const EdgeList& before, const EdgeList& after);
  bool reorder();
  // The sheet's values moved into the places a pass in t.order gives them,
  // literals first; a node without one (a new cell) gets an empty value.
  void place_values();
  // Whether some node's formula reads whole columns or rows.
  bool reads_whole_lines() const;
  // The graph laid anew over nodes that came, went or moved, at the used
  // extent (last row, last column) in the tables' window of `g`; false on a
  // cycle. Values are kept by position, in the places a pass in the new
  // order gives them; the cells `gone` lose theirs.
  bool relay(const Scratch::Graph& g, std::pair<std::uint32_t, std::uint32_t> extent,
             std::span<const Position> gone);
  // The formulas to evaluate again beside the changed entries once cells
  // went: those at `readers`, which read one of them, and those whose block
  // collided, which may fit now.
  std::vector<std::int32_t> rereading(std::span<const Position> readers) const;
  // The value a formula node computes, or none when it would place a block.
  std::optional<CellValue> scalar_value(std::size_t at, const Evaluator& formula_eval,
                                        const Registry& registry);
  // Evaluates the changed nodes, the `rereading` ones (formulas that read a
  // cell now gone), the varying ones and whatever depends on a value that
  // changes, in the kept order; false when a block would be placed.
  bool evaluate_changed(std::span<const std::int32_t> changed,
                        std::span<const std::int32_t> rereading = {});
  // Stores `v` at node `at` unless it holds that value already; true when
  // it changed, and the caller lists the change.
  bool restore(std::size_t at, CellValue&& v);
  // restore() of a number, without building a value to compare.
  [[gnu::always_inline]] bool restore_number(std::size_t at, double n);
  template <typename Mark>
  [[gnu::always_inline]] void for_each_dependent(std::size_t x, Mark&& mark) const;
};

bool Sheet::Pass::spill_collides(std::int32_t anchor_node, const ArrayValue& array) const {
  const Node& anchor = nodes[static_cast<std::size_t>(anchor_node)];
  const std::uint64_t col0 = anchor.pos->col, row0 = anchor.pos->row;
  for (std::uint64_t r = 0; r < array.rows; ++r) {
    for (std::uint64_t c = 0; c < array.cols; ++c) {
      if (r == 0 && c == 0) continue;
      const std::uint64_t tc = col0 + c, tr = row0 + r;
      if (tc >= sheet.grid_cols_ || tr >= sheet.grid_rows_) return true;
      const Position at{static_cast<std::uint32_t>(tr), static_cast<std::uint32_t>(tc)};
      std::int32_t n = t.node_of.get(at);
      if (n >= 0 && text_of(static_cast<std::size_t>(n)) != nullptr) return true;
      std::int32_t owner = t.owner_node.get(at);
      if (owner >= 0 && owner != anchor_node) return true;
    }
  }
  return false;
}

void Sheet::Pass::place_result(std::int32_t anchor_node, ArrayValue array) {
  const Node& anchor = nodes[static_cast<std::size_t>(anchor_node)];
  const std::string_view anchor_odd = odd_of(static_cast<std::size_t>(anchor_node));
  if (array.rows == 1 && array.cols == 1) {
    store(anchor_odd, anchor.pos, std::move(array.data[0]));
    return;
  }
  if (!anchor.pos) {
    store(anchor_odd, anchor.pos, array.data.empty() ? CellValue::empty() : array.data[0]);
    return;
  }
  ++spilling;
  auto& spill = sheet.spill_;
  const std::string anchor_id = node_id(static_cast<std::size_t>(anchor_node));
  if (array.rows == 0 || array.cols == 0) {
    spill.regions.insert_or_assign(anchor_id, SpillRegion{anchor_id, array.rows, array.cols});
    spill.arrays.insert_or_assign(anchor_id, std::move(array));
    return;
  }
  if (spill_collides(anchor_node, array)) {
    store(anchor_odd, anchor.pos, CellValue::error(FormulaError::spill()));
    return;
  }
  if (!owners_windowed) {
    t.owner_node.reset(window.first, window.second);
    owners_windowed = true;
  }
  for (std::uint32_t r = 0; r < array.rows; ++r) {
    for (std::uint32_t c = 0; c < array.cols; ++c) {
      const Position at{anchor.pos->row + r, anchor.pos->col + c};
      const bool first = r == 0 && c == 0;
      store(first ? anchor_odd : std::string_view(), at,
            CellValue(array.data[static_cast<std::size_t>(r) * array.cols + c]));
      spill.owners.insert_or_assign(first ? anchor_id : a1::cell_id(at), anchor_id);
      t.owner_node.set(at, anchor_node);
    }
  }
  spill.regions.insert_or_assign(anchor_id, SpillRegion{anchor_id, array.rows, array.cols});
  spill.arrays.insert_or_assign(anchor_id, std::move(array));
}

std::expected<void, SheetError> Sheet::Pass::run() {
  measure_extent();
  set_previous_spills_aside();
  index_cells();
  remap_previous_spills();
  plan_segments();
  record_dependencies();
  if (auto ordered = order_cells(); !ordered) return ordered;
  evaluate_literals();
  evaluate_formulas();
  return {};
}

// Used extent: texts and supplied arrays; whole columns and rows also see
// the blocks the previous pass spilled into them.
void Sheet::Pass::measure_extent() {
  const std::size_t with_text = std::min(nodes.size(), sheet.sources_.size());
  for (std::size_t i = 0; i < with_text; ++i)
    if (const Node& n = nodes[i]; n.pos) {
      last_row = std::max(last_row, row_number(*n.pos));
      last_col = std::max(last_col, col_number(*n.pos));
    }
  for (const auto& [anchor, array] : sheet.supplied_arrays_.values_container())
    if (auto p = a1::parse_keyed_id(anchor)) {
      last_row = std::max(last_row, saturating_end(row_number(*p), array.rows));
      last_col = std::max(last_col, saturating_end(col_number(*p), array.cols));
    }
  reach = UsedExtent{last_row, last_col, {}};
  for (const auto& [anchor, region] : sheet.spill_.regions.values_container())
    if (auto p = a1::parse_keyed_id(anchor)) {
      const UsedExtent::Block b{col_number(*p), row_number(*p),
                                saturating_end(col_number(*p), region.cols),
                                saturating_end(row_number(*p), region.rows)};
      reach.blocks.push_back(b);
      last_row = std::max(last_row, b.r2);
      last_col = std::max(last_col, b.c2);
    }
}

// Earlier spill output goes; each block is placed again when its anchor is.
void Sheet::Pass::set_previous_spills_aside() {
  Sheet& s = sheet;
  if (!s.spill_.owners.empty()) {
    s.retain_values([&](const StoredValue& v) {
      const std::string id = s.id_text(v);
      return !s.spill_.owners.contains(id) || s.sources_.contains(id);
    });
  }
  prev_regions = std::move(s.spill_.regions);
  prev_owners = std::move(s.spill_.owners);
  s.spill_.regions = {};
  s.spill_.arrays = {};
  s.spill_.owners = {};
}

// The tables from position to node and to value slot, over a window that
// holds the grid and the used extent.
void Sheet::Pass::index_cells() {
  sheet.values_.reserve(std::max(sheet.values_.size(), nodes.size()));
  // A sheet with nothing in it takes no window: an editor opening a new
  // workbook would otherwise touch a grid's worth of fresh pages for it.
  const bool empty = nodes.empty() && sheet.values_.empty();
  const std::uint32_t window_cols = empty ? 0 : std::max(last_col, sheet.grid_cols_);
  const std::uint32_t window_rows = empty ? 0 : std::max(last_row, sheet.grid_rows_);
  t.node_of.reset(window_cols, window_rows);
  t.value_slot.reset(window_cols, window_rows);
  t.numbers.reset(window_cols, window_rows);
  // The tables of blocks take their window only when there are blocks.
  t.owner_node.reset(0, 0);
  t.prev_owner.reset(prev_owners.empty() ? 0 : window_cols, prev_owners.empty() ? 0 : window_rows);
  window = {window_cols, window_rows};
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].pos) t.node_of.set(*nodes[i].pos, static_cast<std::int32_t>(i));
  const auto& values = sheet.values_;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const StoredValue& v = values[i];
    if (!v.at_cell) continue;
    t.value_slot.set(v.pos, static_cast<std::int32_t>(i));
    t.numbers.set(v.pos, v.value);
  }
}

// A dependency on a formerly spilled cell is a dependency on its anchor.
void Sheet::Pass::remap_previous_spills() {
  t.remapped.assign(nodes.size(), 0);
  for (const auto& [id, anchor] : prev_owners.values_container()) {
    auto p = a1::parse_keyed_id(id);
    if (!p) continue;
    std::int32_t a = kNotANode;
    if (auto ap = a1::parse_keyed_id(anchor)) {
      std::int32_t n = t.node_of.get(*ap);
      if (n >= 0 && node_id(static_cast<std::size_t>(n)) == anchor) a = n;
    }
    t.prev_owner.set(*p, a);
    std::int32_t self = t.node_of.get(*p);
    if (self >= 0 && self != a) t.remapped[static_cast<std::size_t>(self)] = 1;
  }
  for (const auto& [anchor, region] : prev_regions.values_container()) {
    auto p = a1::parse_keyed_id(anchor);
    if (!p || region.rows == 0 || region.cols == 0) continue;
    std::int32_t n = t.node_of.get(*p);
    if (n < 0) continue;
    prev_blocks.push_back(
        {n, Rect{col_number(*p), row_number(*p), saturating_end(col_number(*p), region.cols),
                 saturating_end(row_number(*p), region.rows)}});
  }
}

// A segment releases its formulas once every node inside it is ordered.
// 64 bits: for rows past 2^31 the doubling would wrap a 32-bit count to 0.
void Sheet::Pass::plan_segments() {
  while (leaves < last_row) leaves <<= 1;
  use_segments = static_cast<std::uint64_t>(last_col) * leaves * 2 <= (1u << 23);
  seg_stride = static_cast<std::size_t>(leaves) * 2;
  t.seg_count.clear();
}

// Counted when the first long range needs them: a sheet without one spares
// the counting and, while ordering, the walk up the tree from every node.
void Sheet::Pass::count_segments() {
  segments_counted = true;
  t.seg_nodes.assign(static_cast<std::size_t>(last_col) * seg_stride, 0);
  t.segments.reset(t.seg_nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!counted(i)) continue;
    std::size_t base = static_cast<std::size_t>(nodes[i].pos->col) * seg_stride;
    for (std::size_t v = leaves + nodes[i].pos->row; v >= 1; v >>= 1) ++t.seg_nodes[base + v];
  }
}

// Each formula's references become edges: to single nodes, to the previous
// blocks a range meets, and to the segments covering a long range.
void Sheet::Pass::record_dependencies() {
  t.direct.reset(nodes.size());
  t.indegree.assign(nodes.size(), 0);
  // Room for the edges the programs name, and one for each other formula.
  std::size_t edges = 0;
  for (const Node& f : nodes)
    edges += f.program >= 0 ? t.programs[static_cast<std::size_t>(f.program)].refs.size()
                            : (f.tree >= 0 ? 1 : 0);
  t.direct.reserve(edges);
  struct Record {
    Pass& pass;
    EdgeLists& direct_edges;
    EdgeLists& segment_edges;
    std::int32_t* indegree;
    std::int32_t target = 0;
    void direct(std::size_t from) { add(direct_edges, from); }
    void segment(std::size_t from) { add(segment_edges, from); }
    bool segments() {
      if (!pass.segments_counted) pass.count_segments();
      return true;
    }
    void add(EdgeLists& lists, std::size_t from) {
      lists.add(from, target);
      ++indegree[target];
    }
  } record{*this, t.direct, t.segments, t.indegree.data()};
  for (std::size_t fi = 0; fi < nodes.size(); ++fi) {
    record.target = static_cast<std::int32_t>(fi);
    dependencies_of(nodes[fi], record);
  }
  t.direct.seal();
  if (segments_counted) t.segments.seal();
}

// The edges record_dependencies makes for formula node `f`, in the order it
// makes them, handed to sink.direct(from) and sink.segment(from); before the
// first segment edge sink.segments() is asked, and false ends the walk.
template <typename Sink>
inline void Sheet::Pass::dependencies_of(const Node& f, Sink& sink) {
  if (f.supplied_anchor) return;
  if (f.program < 0) {
    if (f.tree >= 0 && t.trees[static_cast<std::size_t>(f.tree)]) tree_dependencies(f, sink);
    return;
  }
  const std::uint32_t col = col_number(*f.pos), row = row_number(*f.pos);
  for (const shared::Offset& o : t.programs[static_cast<std::size_t>(f.program)].refs)
    depend_on(shared::ref_position(o, col, row), sink);
}

// The edge from whatever computes the cell at `at` (its node, or the
// anchor that spilled over it last pass).
template <typename Sink>
inline void Sheet::Pass::depend_on(Position at, Sink& sink) {
  const std::int32_t m = t.prev_owner.get(at);
  if (m == kNotANode) return;
  const std::int32_t dep = m >= 0 ? m : t.node_of.get(at);
  if (dep >= 0) sink.direct(static_cast<std::size_t>(dep));
}

template <typename Sink>
void Sheet::Pass::tree_dependencies(const Node& f, Sink& sink) {
  const AstNode& tree = *t.trees[static_cast<std::size_t>(f.tree)];
  auto on_pos = [&](Position at) { depend_on(at, sink); };
  bool walking = true;
  auto on_cell = [&](std::string_view, std::uint32_t col, std::uint32_t row) {
    on_pos(a1::written_position(col, row));
  };
  auto on_rect = [&](Rect r) {
    if (!walking) return;
    if (r.cells() <= 16 || !use_segments) {
      for (std::uint64_t row = r.r1; row <= r.r2; ++row)
        for (std::uint64_t col = r.c1; col <= r.c2; ++col)
          on_pos(a1::written_position(static_cast<std::uint32_t>(col),
                                      static_cast<std::uint32_t>(row)));
      return;
    }
    for (const PrevRegion& b : prev_blocks)
      if (b.rect.c1 <= r.c2 && r.c1 <= b.rect.c2 && b.rect.r1 <= r.r2 && r.r1 <= b.rect.r2)
        sink.direct(static_cast<std::size_t>(b.anchor));
    if (r.c1 > last_col || r.r1 > last_row) return;
    if (!sink.segments()) {
      walking = false;
      return;
    }
    const std::uint32_t c2 = std::min(r.c2, last_col), r2 = std::min(r.r2, last_row);
    for (std::uint32_t col = r.c1; col <= c2; ++col) {
      const std::size_t base = static_cast<std::size_t>(col - 1) * seg_stride;
      auto take = [&](std::size_t v) {
        if (t.seg_nodes[base + v] > 0) sink.segment(base + v);
      };
      std::size_t lo = leaves + r.r1 - 1, hi = leaves + r2;  // [lo, hi)
      while (lo < hi) {
        if (lo & 1) take(lo++);
        if (hi & 1) take(--hi);
        lo >>= 1;
        hi >>= 1;
      }
    }
  };
  walk_refs(tree, reach, on_cell, on_rect);
}

// First in, first out, starting from the nodes without dependencies in node order.
std::expected<void, SheetError> Sheet::Pass::order_cells() {
  auto& order = t.order;
  order.clear();
  order.reserve(nodes.size());
  // Counted down on copies: the graph keeps the counts for the next ordering.
  if (segments_counted) t.seg_count = t.seg_nodes;
  t.pending = t.indegree;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (t.pending[i] == 0) order.push_back(static_cast<std::int32_t>(i));
  auto release = [&](std::int32_t f) {
    if (--t.pending[static_cast<std::size_t>(f)] == 0) order.push_back(f);
  };
  for (std::size_t head = 0; head < order.size(); ++head) {
    const auto x = static_cast<std::size_t>(order[head]);
    t.direct.for_each(x, release);
    if (counted(x)) {
      std::size_t base = static_cast<std::size_t>(nodes[x].pos->col) * seg_stride;
      for (std::size_t v = leaves + nodes[x].pos->row; v >= 1; v >>= 1)
        if (--t.seg_count[base + v] == 0) t.segments.for_each(base + v, release);
    }
  }
  // The counted-down copies are not kept between recalculations.
  std::vector<std::int32_t>().swap(t.pending);
  std::vector<std::int32_t>().swap(t.seg_count);
  if (order.size() == nodes.size()) return {};
  std::vector<char> ordered(nodes.size(), 0);
  for (std::int32_t i : order) ordered[static_cast<std::size_t>(i)] = 1;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!ordered[i]) missing.push_back(node_id(i));
  return std::unexpected(SheetError::cycle(std::move(missing)));
}

Evaluator Sheet::Pass::literal_evaluator() const {
  return Evaluator([](Position) { return CellValue::empty(); }, reach.last_row, reach.last_col)
      .with_registry(sheet.registry_);
}

Evaluator Sheet::Pass::formula_evaluator() const {
  return Evaluator(
             [this](Position p) {
               std::int32_t slot = t.value_slot.get(p);
               return slot >= 0 ? sheet.values_[static_cast<std::size_t>(slot)].value
                                : CellValue::empty();
             },
             reach.last_row, reach.last_col)
      .with_registry(sheet.registry_)
      .with_extent(&reach)
      .with_cell_source(&cells)
      .with_spill_resolver([this](Position p) -> std::optional<ArrayValue> {
        auto it = sheet.spill_.arrays.find(a1::written_id(p));
        if (it == sheet.spill_.arrays.end()) return std::nullopt;
        return it->second;
      });
}

CellValue Sheet::Pass::literal_value(std::size_t at, const Evaluator& literal_eval) const {
  const SheetSources::Entry& e = sheet.sources_.entries()[at];
  if (const CellValue* shared = e.shared_text()) return literal_eval.evaluate_literal(*shared);
  auto v = literal_eval.evaluate(e.text());
  return v ? std::move(*v) : CellValue::error(std::move(v.error()));
}

inline std::expected<CellValue, FormulaError> Sheet::Pass::program_result(
    std::size_t at, const Registry& registry) {
  const Node& n = nodes[at];
  return shared::run(
      t.programs[static_cast<std::size_t>(n.program)], col_number(*n.pos), row_number(*n.pos),
      [this](Position p) -> const CellValue* {
        const std::int32_t slot = t.value_slot.get(p);
        return slot >= 0 ? &sheet.values_[static_cast<std::size_t>(slot)].value : nullptr;
      },
      registry, t.run_space);
}

inline bool Sheet::Pass::number_at(Position p, double& out) const {
  if (t.numbers.in_window(p)) {
    const bool held = t.numbers.number_at(p, out);
#ifndef NDEBUG
    const std::int32_t slot = t.value_slot.get(p);
    const CellValue* v = slot >= 0 ? &sheet.values_[static_cast<std::size_t>(slot)].value : nullptr;
    assert(held == (v && v->is_number()));
    assert(!held ||
           std::bit_cast<std::uint64_t>(v->number_value()) == std::bit_cast<std::uint64_t>(out));
#endif
    return held;
  }
  const std::int32_t slot = t.value_slot.get(p);
  if (slot < 0) return false;
  const CellValue& v = sheet.values_[static_cast<std::size_t>(slot)].value;
  if (!v.is_number()) return false;
  out = v.number_value();
  return true;
}

inline bool Sheet::Pass::program_number(std::size_t at, double& out) {
  const Node& n = nodes[at];
  const shared::Program& program = t.programs[static_cast<std::size_t>(n.program)];
  if (program.number_steps.empty()) return false;
  return shared::run_numbers(
      program, col_number(*n.pos), row_number(*n.pos),
      [this](Position p, double& number) { return number_at(p, number); }, t.run_space, out);
}

// Literals and supplied values first, in dependency order.
void Sheet::Pass::evaluate_literals() {
  const Evaluator literal_eval = literal_evaluator();
  for (std::int32_t i : t.order) {
    const auto at = static_cast<std::size_t>(i);
    Node& n = nodes[at];
    if (n.supplied_anchor) continue;
    if (n.supplied_value) {
      store(odd_of(at), n.pos, CellValue(sheet.supplied_values_.at(node_id(at))));
    } else if (!n.formula) {
      store(odd_of(at), n.pos, literal_value(at, literal_eval));
    }
  }
}

// Then formulas and supplied arrays, placing each result as it comes.
void Sheet::Pass::evaluate_formulas() {
  const Evaluator formula_eval = formula_evaluator();
  const Registry& registry = formula_eval.registry();
  for (std::int32_t i : t.order) {
    const auto at = static_cast<std::size_t>(i);
    Node& n = nodes[at];
    if (n.supplied_anchor) {
      place_result(i, sheet.supplied_arrays_.at(node_id(at)));
    } else if (n.program >= 0) {
      if (double number; program_number(at, number)) {
        store(odd_of(at), n.pos, CellValue::number(number));
        continue;
      }
      auto result = program_result(at, registry);
      if (result)
        store(odd_of(at), n.pos, std::move(*result));
      else
        store(odd_of(at), n.pos, CellValue::error(std::move(result.error())));
    } else if (n.tree >= 0) {
      const auto& parsed = t.trees[static_cast<std::size_t>(n.tree)];
      if (!parsed) {
        store(odd_of(at), n.pos, CellValue::error(parsed.error()));
        continue;
      }
      auto result = formula_eval.eval_node(*parsed);
      if (result)
        place_result(i, std::move(*result));
      else
        store(odd_of(at), n.pos, CellValue::error(std::move(result.error())));
    }
  }
}

void Sheet::Pass::keep(Scratch::Graph& g) const {
  g.rank.assign(g.nodes.size(), 0);
  for (std::size_t k = 0; k < t.order.size(); ++k)
    g.rank[static_cast<std::size_t>(t.order[k])] = static_cast<std::int32_t>(k);
  g.varying.clear();
  for (std::size_t i = 0; i < g.nodes.size(); ++i)
    if (g.nodes[i].varies) g.varying.push_back(static_cast<std::int32_t>(i));
  g.last_row = last_row;
  g.last_col = last_col;
  g.window = window;
  g.leaves = leaves;
  g.seg_stride = seg_stride;
  g.use_segments = use_segments;
  g.segments_counted = segments_counted;
  g.registry = sheet.registry_.get();
  g.grid_rows = sheet.grid_rows_;
  g.grid_cols = sheet.grid_cols_;
  g.edges = t.direct.size() + (segments_counted ? t.segments.size() : 0);
  g.valid = true;
}

void Sheet::Pass::resume(const Scratch::Graph& g) {
  last_row = g.last_row;
  last_col = g.last_col;
  reach = UsedExtent{last_row, last_col, {}};
  window = g.window;
  leaves = g.leaves;
  seg_stride = g.seg_stride;
  use_segments = g.use_segments;
  segments_counted = g.segments_counted;
}

// The edges dependencies_of makes for a node, as (through a segment, from).
struct Sheet::Pass::EdgeList {
  const Pass& pass;
  std::vector<std::pair<bool, std::size_t>> edges;
  bool unknown = false;  // a long range met while no segments are counted
  void direct(std::size_t from) { edges.emplace_back(false, from); }
  void segment(std::size_t from) { edges.emplace_back(true, from); }
  bool segments() {
    unknown = unknown || !pass.segments_counted;
    return pass.segments_counted;
  }
};

// Puts node `at`'s new edges in place of its old ones, each list kept in
// the order of its targets as recording makes them.
void Sheet::Pass::relink(std::int32_t at, const EdgeList& before, const EdgeList& after) {
  for (const auto& [segment, from] : before.edges)
    (segment ? t.segments : t.direct).remove(from, at);
  for (const auto& [segment, from] : after.edges)
    (segment ? t.segments : t.direct).insert(from, at);
  t.indegree[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(after.edges.size());
}

Sheet::Pass::Reparsed Sheet::Pass::reparse(std::span<const std::int32_t> changed) {
  Reparsed outcome = Reparsed::Same;
  bool varying_moved = false;
  sides_moved = false;
  for (const std::int32_t i : changed) {
    const auto at = static_cast<std::size_t>(i);
    const Node fresh = node_of_entry(sheet, at, false);
    Node& kept = nodes[at];
    EdgeList before{*this, {}}, after{*this, {}};
    dependencies_of(kept, before);
    dependencies_of(fresh, after);
    if (before.unknown || after.unknown) return Reparsed::Unknown;
    if (before.edges != after.edges) {
      relink(i, before, after);
      outcome = Reparsed::Relinked;
    }
    // Literals are stored before formulas: a node changing sides moves its value.
    if (fresh.formula != kept.formula) {
      sides_moved = true;
      outcome = Reparsed::Relinked;
    }
    varying_moved = varying_moved || fresh.varies != kept.varies;
    kept = fresh;
  }
  if (varying_moved) {
    auto& varying = t.graph.varying;
    varying.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i].varies) varying.push_back(static_cast<std::int32_t>(i));
  }
  return outcome;
}

// The order anew over the relinked graph; false on a cycle, which only a
// full pass reports as it should. Values move to the places a pass in the
// new order would give them: literals first, then formulas, each in order.
bool Sheet::Pass::reorder() {
  std::vector<std::int32_t> was = t.order;
  if (!order_cells()) return false;
  auto& g = t.graph;
  if (t.order == was && !sides_moved) return true;
  for (std::size_t k = 0; k < t.order.size(); ++k)
    g.rank[static_cast<std::size_t>(t.order[k])] = static_cast<std::int32_t>(k);
  place_values();
  return true;
}

void Sheet::Pass::place_values() {
  std::vector<StoredValue> values;
  values.reserve(nodes.size());
  for (const bool formulas : {false, true})
    for (const std::int32_t i : t.order) {
      const Node& n = nodes[static_cast<std::size_t>(i)];
      if (n.formula != formulas) continue;
      const std::int32_t slot = t.value_slot.get(*n.pos);
      t.value_slot.set(*n.pos, static_cast<std::int32_t>(values.size()));
      if (slot >= 0) {
        values.push_back(std::move(sheet.values_[static_cast<std::size_t>(slot)]));
        continue;
      }
      StoredValue& v = values.emplace_back();
      v.pos = *n.pos;
      v.at_cell = true;
    }
  sheet.values_ = std::move(values);
}

bool Sheet::Pass::relay(const Scratch::Graph& g, std::pair<std::uint32_t, std::uint32_t> extent,
                        std::span<const Position> gone) {
  last_row = extent.first;
  last_col = extent.second;
  reach = UsedExtent{last_row, last_col, {}};
  window = g.window;
  t.node_of.reset(window.first, window.second);
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].pos) t.node_of.set(*nodes[i].pos, static_cast<std::int32_t>(i));
  t.owner_node.reset(0, 0);
  t.prev_owner.reset(0, 0);
  t.remapped.assign(nodes.size(), 0);
  plan_segments();
  record_dependencies();
  if (!order_cells()) return false;
  for (const Position p : gone) {
    t.value_slot.set(p, PosTable::kNone);
    t.numbers.set(p, CellValue::empty());
  }
  place_values();
  return true;
}

std::vector<std::int32_t> Sheet::Pass::rereading(std::span<const Position> readers) const {
  std::vector<std::int32_t> out;
  // A reader that is now a literal has a new text, and is among the changed.
  for (const Position p : readers)
    if (const std::int32_t f = t.node_of.get(p);
        f >= 0 && nodes[static_cast<std::size_t>(f)].formula)
      out.push_back(f);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].formula) continue;
    const std::int32_t slot = t.value_slot.get(*nodes[i].pos);
    const CellValue& v = sheet.values_[static_cast<std::size_t>(slot)].value;
    if (v.is_error() && v.error_value().kind() == FormulaError::Kind::Spill)
      out.push_back(static_cast<std::int32_t>(i));
  }
  return out;
}

std::optional<CellValue> Sheet::Pass::scalar_value(std::size_t at, const Evaluator& formula_eval,
                                                   const Registry& registry) {
  const Node& n = nodes[at];
  if (n.program >= 0) {
    auto result = program_result(at, registry);
    if (result) return std::move(*result);
    return CellValue::error(std::move(result.error()));
  }
  const auto& parsed = t.trees[static_cast<std::size_t>(n.tree)];
  if (!parsed) return CellValue::error(parsed.error());
  auto result = formula_eval.eval_node(*parsed);
  if (!result) return CellValue::error(std::move(result.error()));
  if (result->rows != 1 || result->cols != 1) return std::nullopt;
  return std::move(result->data[0]);
}

bool Sheet::Pass::restore(std::size_t at, CellValue&& v) {
  const Position p = *nodes[at].pos;
  const std::int32_t slot = t.value_slot.get(p);
  assert(slot >= 0);  // a single pass without blocks gives every node a value
  CellValue& stored = sheet.values_[static_cast<std::size_t>(slot)].value;
  // A cell that had no value changes whatever it now holds.
  const bool came = !t.added.empty() && t.added[at];
  if (!came && same_value(stored, v)) return false;
  // store() in place: the cell has its slot and an id of its own text.
  cells.scans.forget(p.col + 1u, p.row + 1u);
  t.numbers.set(p, v);
  stored = std::move(v);
  return true;
}

inline bool Sheet::Pass::restore_number(std::size_t at, double n) {
  const Position p = *nodes[at].pos;
  const std::int32_t slot = t.value_slot.get(p);
  assert(slot >= 0);
  CellValue& stored = sheet.values_[static_cast<std::size_t>(slot)].value;
  const bool came = !t.added.empty() && t.added[at];
  if (!came && stored.is_number() &&
      std::bit_cast<std::uint64_t>(stored.number_value()) == std::bit_cast<std::uint64_t>(n))
    return false;
  cells.scans.forget(p.col + 1u, p.row + 1u);
  // A number is made again in place, holding nothing to release: a move
  // assignment's swap costs more than the number itself, and so does a
  // temporary's destruction.
  if (stored.is_number())
    ::new (static_cast<void*>(&stored)) CellValue(CellValue::number(n));
  else
    stored = CellValue::number(n);
  t.numbers.set(p, stored);
  return true;
}

// The formulas that read node x: through its own edges, and through the
// segments over its cell.
template <typename Mark>
inline void Sheet::Pass::for_each_dependent(std::size_t x, Mark&& mark) const {
  t.direct.for_each(x, mark);
  if (!counted(x)) return;
  const std::size_t base = static_cast<std::size_t>(nodes[x].pos->col) * seg_stride;
  for (std::size_t v = leaves + nodes[x].pos->row; v >= 1; v >>= 1)
    t.segments.for_each(base + v, mark);
}

bool Sheet::Pass::evaluate_changed(std::span<const std::int32_t> changed,
                                   std::span<const std::int32_t> rereading) {
  const auto& rank = t.graph.rank;
  auto& dirty = t.dirty;
  dirty.assign(nodes.size(), 0);
  // The formulas marked and not yet evaluated, and where in the order the first of them stands.
  std::size_t waiting = 0, first = t.order.size();
  auto mark = [&](std::int32_t f) {
    char& d = dirty[static_cast<std::size_t>(f)];
    if (d) return;
    d = 1;
    ++waiting;
    first = std::min(first, static_cast<std::size_t>(rank[static_cast<std::size_t>(f)]));
  };
  const Evaluator literal_eval = literal_evaluator();
  for (const std::int32_t i : changed) {
    const auto at = static_cast<std::size_t>(i);
    if (nodes[at].formula) {
      mark(i);
    } else if (restore(at, literal_value(at, literal_eval))) {
      sheet.changed_.push_back(*nodes[at].pos);
      for_each_dependent(at, mark);
    }
  }
  for (const std::int32_t i : rereading) mark(i);
  for (const std::int32_t i : t.graph.varying) mark(i);
  // What reads a node stands later in the order than the node itself.
  auto mark_later = [&](std::int32_t f) {
    char& d = dirty[static_cast<std::size_t>(f)];
    if (d) return;
    d = 1;
    ++waiting;
  };
  // A formula whose value changed is flagged, and listed after the walk in
  // the order of the walk.
  constexpr char kChanged = 2;
  const Evaluator formula_eval = formula_evaluator();
  const Registry& registry = formula_eval.registry();
  std::size_t k = first, changes = 0;
  for (; waiting > 0 && k < t.order.size(); ++k) {
    const auto at = static_cast<std::size_t>(t.order[k]);
    if (!dirty[at]) continue;
    --waiting;
    bool changed_here;
    if (double number; nodes[at].program >= 0 && program_number(at, number)) {
      changed_here = restore_number(at, number);
    } else {
      auto v = scalar_value(at, formula_eval, registry);
      if (!v) return false;
      changed_here = restore(at, std::move(*v));
    }
    if (!changed_here) continue;
    dirty[at] = kChanged;
    ++changes;
    for_each_dependent(at, mark_later);
  }
  auto& listed = sheet.changed_;
  listed.reserve(listed.size() + changes);
  for (std::size_t j = first; changes > 0 && j < k; ++j) {
    const auto at = static_cast<std::size_t>(t.order[j]);
    if (dirty[at] != kChanged) continue;
    listed.push_back(*nodes[at].pos);
    --changes;
  }
  return true;
}

std::string SheetSources::id_of(const Entry& e) const {
  return e.odd_id >= 0 ? odd_ids_[static_cast<std::size_t>(e.odd_id)] : a1::cell_id(e.pos);
}

std::int32_t SheetSources::index_at(Position p) const {
  if (p.col < GRID_COLS && p.row < GRID_ROWS) {
    const std::size_t i = static_cast<std::size_t>(p.row) * GRID_COLS + p.col;
    return i < dense_.size() ? dense_[i] : -1;
  }
  const auto it = sparse_.find(pos_key(p));
  return it == sparse_.end() ? -1 : it->second;
}

std::int32_t SheetSources::index_of(std::string_view id) const {
  if (const auto pos = a1::parse_own_id(id)) return index_at(*pos);
  const auto it = odd_.find(std::string(id));
  return it == odd_.end() ? -1 : it->second;
}

const std::string* SheetSources::find(std::string_view id) const {
  const std::int32_t i = index_of(id);
  return i >= 0 ? &entries_[static_cast<std::size_t>(i)].text() : nullptr;
}

const std::string* SheetSources::text_at(Position p) const {
  const std::int32_t i = index_at(p);
  return i >= 0 ? &entries_[static_cast<std::size_t>(i)].text() : nullptr;
}

void SheetSources::index(std::size_t entry) {
  const Entry& e = entries_[entry];
  const auto i = static_cast<std::int32_t>(entry);
  if (e.odd_id >= 0) {
    odd_.insert_or_assign(odd_ids_[static_cast<std::size_t>(e.odd_id)], i);
  } else if (e.pos.col < GRID_COLS && e.pos.row < GRID_ROWS) {
    const std::size_t at = static_cast<std::size_t>(e.pos.row) * GRID_COLS + e.pos.col;
    if (at >= dense_.size()) dense_.resize((at / GRID_COLS + 1) * GRID_COLS, -1);
    dense_[at] = i;
  } else {
    sparse_.insert_or_assign(pos_key(e.pos), i);
  }
}

SheetSources::Entry::Entry(const Entry& o)
    : pos(o.pos),
      odd_id(o.odd_id),
      tree(o.tree),
      program(o.program),
      at_cell(o.at_cell),
      shared_(o.shared_) {
  if (shared_)
    new (&value_) CellValue(o.value_);
  else
    new (&own_) std::string(o.own_);
}

SheetSources::Entry::Entry(Entry&& o) noexcept
    : pos(o.pos),
      odd_id(o.odd_id),
      tree(o.tree),
      program(o.program),
      at_cell(o.at_cell),
      shared_(o.shared_) {
  if (shared_) {
    new (&value_) CellValue(std::move(o.value_));
    // What is left of `o` holds an empty string, as a moved-from string would.
    o.value_.~CellValue();
    new (&o.own_) std::string();
    o.shared_ = false;
  } else {
    new (&own_) std::string(std::move(o.own_));
  }
}

SheetSources::Entry& SheetSources::Entry::operator=(const Entry& o) {
  if (this != &o) *this = Entry(o);
  return *this;
}

SheetSources::Entry& SheetSources::Entry::operator=(Entry&& o) noexcept {
  if (this == &o) return *this;
  drop_text();
  new (this) Entry(std::move(o));
  return *this;
}

void SheetSources::Entry::drop_text() noexcept {
  if (shared_)
    value_.~CellValue();
  else
    own_.~basic_string();
}

// set_text when the text is or becomes a held value.
void SheetSources::Entry::set_text_held(std::string_view text) {
  if (shares(text)) {
    set_text(std::string(text));
    return;
  }
  value_.~CellValue();
  new (&own_) std::string(text);
  shared_ = false;
}

void SheetSources::Entry::set_text(std::string&& text) {
  if (!shares(text)) {
    if (shared_) {
      value_.~CellValue();
      new (&own_) std::string();
      shared_ = false;
    }
    own_ = std::move(text);
    return;
  }
  // Made before the old text goes, so that a failed allocation leaves it.
  CellValue value = CellValue::text(std::move(text));
  drop_text();
  new (&value_) CellValue(std::move(value));
  shared_ = true;
}

void SheetSources::set_at(Position p, std::string_view text) {
  set_text_at(p, text);
}
void SheetSources::set_at(Position p, std::string&& text) {
  set_text_at(p, std::move(text));
}
void SheetSources::set_at(Position p, const HeldText& text) {
  set_text_at(p, text);
}
void SheetSources::set(std::string_view id, std::string_view text) {
  set_text(id, text);
}
void SheetSources::set(std::string_view id, std::string&& text) {
  set_text(id, std::move(text));
}

template <typename Text>
void SheetSources::set_text_at(Position p, Text&& text) {
  if (p.col >= GRID_COLS || p.row >= GRID_ROWS) {
    set_text(a1::cell_id(p), std::forward<Text>(text));
    return;
  }
  // A grid cell is found in the dense table, indexed by position.
  const std::size_t at = static_cast<std::size_t>(p.row) * GRID_COLS + p.col;
  if (at >= dense_.size()) dense_.resize((at / GRID_COLS + 1) * GRID_COLS, -1);
  std::int32_t& slot = dense_[at];
  if (slot >= 0) {
    retext(entries_[static_cast<std::size_t>(slot)], std::forward<Text>(text));
    return;
  }
  slot = static_cast<std::int32_t>(entries_.size());
  Entry& e = entries_.emplace_back();
  e.pos = p;
  e.at_cell = true;
  e.set_text(std::forward<Text>(text));
}

template <typename Text>
void SheetSources::set_text(std::string_view id, Text&& text) {
  auto pos = a1::parse_own_id(id);
  const bool canonical = pos.has_value();
  // The common case, a cell of the grid set under its own A1 text, in one
  // lookup of the dense table.
  if (canonical && pos->col < GRID_COLS && pos->row < GRID_ROWS) {
    set_text_at(*pos, std::forward<Text>(text));
    return;
  }
  if (!canonical) pos = a1::parse_keyed_id(id);
  const std::string_view odd = canonical ? std::string_view() : id;
  std::int32_t found = -1;
  if (odd.empty()) {
    found = index_at(*pos);
  } else if (const auto it = odd_.find(std::string(odd)); it != odd_.end()) {
    found = it->second;
  }
  if (found >= 0) {
    retext(entries_[static_cast<std::size_t>(found)], std::forward<Text>(text));
    return;
  }
  Entry& e = entries_.emplace_back();
  e.at_cell = pos.has_value();
  if (pos) e.pos = *pos;
  e.set_text(std::forward<Text>(text));
  if (!odd.empty()) {
    e.odd_id = static_cast<std::int32_t>(odd_ids_.size());
    odd_ids_.emplace_back(odd);
  }
  index(entries_.size() - 1);
}

void SheetSources::Entry::set_text(const HeldText& text) {
  if (text.value == nullptr || !shares(text.text)) {
    set_text(text.text);
    return;
  }
  assert(text.value->is_text() && text.value->text_value() == text.text);
  CellValue value = *text.value;
  drop_text();
  new (&value_) CellValue(std::move(value));
  shared_ = true;
}

namespace {

std::string_view text_of(std::string_view text) {
  return text;
}
std::string_view text_of(const SheetSources::HeldText& text) {
  return text.text;
}

/// A placed cell's text as the sources take it.
SheetSources::HeldText held(const Sheet::PlacedText& cell) {
  return {cell.text, cell.value};
}

}  // namespace

template <typename Text>
void SheetSources::retext(Entry& e, Text&& text) {
  if (e.text() == text_of(text)) return;
  e.set_text(std::forward<Text>(text));
  e.tree = e.program = -1;
}

void SheetSources::reserve(std::size_t entries) {
  entries_.reserve(entries);
}

void SheetSources::reindex() {
  std::fill(dense_.begin(), dense_.end(), -1);
  sparse_.clear();
  odd_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index(i);
}

void SheetSources::remove(const std::vector<std::string>& ids) {
  std::vector<char> drop(entries_.size(), 0);
  bool any = false;
  for (const std::string& id : ids)
    if (const std::int32_t i = index_of(id); i >= 0) {
      drop[static_cast<std::size_t>(i)] = 1;
      any = true;
    }
  if (!any) return;
  std::vector<Entry> kept;
  std::vector<std::string> kept_ids;
  kept.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (drop[i]) continue;
    Entry& e = entries_[i];
    if (e.odd_id >= 0) {
      kept_ids.push_back(std::move(odd_ids_[static_cast<std::size_t>(e.odd_id)]));
      e.odd_id = static_cast<std::int32_t>(kept_ids.size() - 1);
    }
    kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
  odd_ids_ = std::move(kept_ids);
  reindex();
}

Sheet::Sheet() : registry_(std::make_shared<const Registry>()) {}
Sheet::Sheet(std::shared_ptr<const Registry> registry) : registry_(std::move(registry)) {}

std::expected<void, RegistryError> Sheet::register_type(TypeHandlerPtr handler) {
  return custom::register_type(registry_, std::move(handler));
}

std::expected<void, RegistryError> Sheet::register_function(CustomFunctionPtr function) {
  return custom::register_function(registry_, std::move(function));
}

Sheet::Scratch& Sheet::scratch() {
  if (!scratch_.tables) scratch_.tables = std::make_unique<Scratch>();
  return *scratch_.tables;
}

std::string Sheet::id_text(const StoredValue& v) const {
  if (v.odd_id >= 0) return odd_ids_[static_cast<std::size_t>(v.odd_id)];
  return a1::cell_id(v.pos);
}

std::int32_t Sheet::add_odd_id(std::string_view id) {
  odd_ids_.emplace_back(id);
  return static_cast<std::int32_t>(odd_ids_.size() - 1);
}

template <typename Keep>
void Sheet::retain_values(Keep keep) {
  std::vector<StoredValue> kept;
  std::vector<std::string> kept_ids;
  kept.reserve(values_.size());
  for (StoredValue& v : values_) {
    if (!keep(std::as_const(v))) continue;
    if (v.odd_id >= 0) {
      kept_ids.push_back(std::move(odd_ids_[static_cast<std::size_t>(v.odd_id)]));
      v.odd_id = static_cast<std::int32_t>(kept_ids.size() - 1);
    }
    kept.push_back(std::move(v));
  }
  values_ = std::move(kept);
  odd_ids_ = std::move(kept_ids);
  values_by_id_stale_ = true;
  if (scratch_.tables) scratch_.tables->index_valid = false;
}

const OrderedMap<std::string, CellValue>& Sheet::values() const {
  if (values_by_id_stale_) {
    values_by_id_.clear();
    values_by_id_.reserve(values_.size());
    for (const StoredValue& v : values_) values_by_id_.insert_or_assign(id_text(v), v.value);
    values_by_id_stale_ = false;
  }
  return values_by_id_;
}

const CellValue* Sheet::value_at(Position p) const {
  if (scratch_.tables && scratch_.tables->index_valid) {
    const std::int32_t slot = scratch_.tables->value_slot.get(p);
    return slot >= 0 ? &values_[static_cast<std::size_t>(slot)].value : nullptr;
  }
  for (const StoredValue& v : values_)
    if (v.at_cell && v.pos == p) return &v.value;
  return nullptr;
}

std::optional<Position> Sheet::owner_at(Position p) const {
  if (spill_.owners.empty()) return std::nullopt;
  auto anchor = owner_of(a1::cell_id(p));
  if (!anchor) return std::nullopt;
  return a1::parse_keyed_id(*anchor);
}

std::expected<void, SheetError> Sheet::set_cells(
    const std::vector<std::pair<std::string, std::string>>& cells) {
  put_cells(cells);
  return recalculate();
}

std::expected<void, SheetError> Sheet::set_cells(
    std::vector<std::pair<std::string, std::string>>&& cells) {
  put_cells(cells);
  // The list's memory goes back before the recalculation's tables are made.
  std::vector<std::pair<std::string, std::string>>().swap(cells);
  return recalculate();
}

std::expected<void, SheetError> Sheet::set_cells_at(std::span<const PlacedText> cells) {
  // Removals and supplied values go by id: those lists take the ids.
  const bool by_id = !supplied_values_.empty() ||
                     std::any_of(cells.begin(), cells.end(),
                                 [](const PlacedText& cell) { return cell.text.empty(); });
  if (by_id) {
    std::vector<std::pair<std::string, std::string>> named;
    named.reserve(cells.size());
    for (const PlacedText& cell : cells) named.emplace_back(a1::cell_id(cell.pos), cell.text);
    return set_cells(std::move(named));
  }
  sources_.reserve(sources_.size() + cells.size());
  for (const PlacedText& cell : cells) sources_.set_at(cell.pos, held(cell));
  return recalculate();
}

std::expected<void, SheetError> Sheet::replace_cells_at(std::span<const PlacedText> cells) {
  if (replace_changed(cells)) return {};
  if (!replace_texts(cells)) return set_cells_at(cells);
  return recalculate_all(true);
}

std::expected<void, SheetError> Sheet::replace_cells_edited(
    std::span<const PlacedText> edits, const std::function<std::vector<PlacedText>()>& all) {
  if (replace_edited(edits)) return {};
  return replace_cells_at(all());
}

std::expected<void, SheetError> Sheet::replace_cells_at(std::vector<PlacedText>&& cells) {
  if (replace_changed(cells)) return {};
  if (!replace_texts(cells)) return set_cells_at(cells);
  // Released before the recalculation takes its own memory.
  std::vector<PlacedText>().swap(cells);
  return recalculate_all(true);
}

bool Sheet::graph_reusable() const {
  if (!scratch_.tables || !scratch_.tables->graph.valid) return false;
  const Scratch::Graph& g = scratch_.tables->graph;
  return names_.empty() && supplied_values_.empty() && supplied_arrays_.empty() &&
         g.registry == registry_.get() && g.grid_rows == grid_rows_ && g.grid_cols == grid_cols_;
}

bool Sheet::replace_changed(std::span<const PlacedText> cells) {
  if (!graph_reusable()) return false;
  Scratch& t = *scratch_.tables;
  auto& entries = sources_.entries_;
  if (entries.size() != cells.size()) return replace_moved(cells);
  auto& changed = t.changed_entries;
  changed.clear();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const SheetSources::Entry& e = entries[i];
    // The graph knows every entry by position, in the order of the entries.
    // A kept text is never empty, so an equal one is not either.
    if (!same_position(e.pos, cells[i].pos)) return replace_moved(cells);
    if (same_text(e.text(), cells[i].text)) continue;
    if (cells[i].text.empty()) return false;
    changed.push_back(static_cast<std::int32_t>(i));
  }
  return recalculate_changed(
      [&](std::size_t k) { return held(cells[static_cast<std::size_t>(changed[k])]); });
}

bool Sheet::replace_edited(std::span<const PlacedText> edits) {
  // Many edits are found as cheaply by comparing every text.
  if (!graph_reusable() || edits.size() > sources_.size() / 8 + 16) return false;
  Scratch& t = *scratch_.tables;
  auto& entries = sources_.entries_;
  std::vector<std::pair<std::int32_t, SheetSources::HeldText>> edited;
  edited.reserve(edits.size());
  for (const PlacedText& edit : edits) {
    // A cell that comes or goes moves the entries: the whole list decides.
    const std::int32_t i = sources_.index_at(edit.pos);
    if (i < 0 || edit.text.empty()) return false;
    if (!same_text(entries[static_cast<std::size_t>(i)].text(), edit.text)) {
      edited.emplace_back(i, held(edit));
    }
  }
  // A repeated position names its text now in each of its edits.
  std::sort(edited.begin(), edited.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  edited.erase(std::unique(edited.begin(), edited.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               edited.end());
  auto& changed = t.changed_entries;
  changed.clear();
  for (const auto& [i, text] : edited) changed.push_back(i);
  return recalculate_changed([&](std::size_t k) { return edited[k].second; });
}

template <typename TextOf>
bool Sheet::recalculate_changed(TextOf&& new_text) {
  Scratch& t = *scratch_.tables;
  Scratch::Graph& g = t.graph;
  auto& entries = sources_.entries_;
  const auto& changed = t.changed_entries;
  // Parses the full pass would drop must stay while the graph names them.
  if (t.trees.size() + changed.size() > 2 * sources_.size() + 1024 ||
      t.shapes.size() + changed.size() > 4 * sources_.size() + 4096)
    return false;
  g.valid = false;
  for (std::size_t k = 0; k < changed.size(); ++k) {
    SheetSources::retext(entries[static_cast<std::size_t>(changed[k])], new_text(k));
  }
  changed_.clear();
  std::vector<std::string_view> no_anchors;
  Pass pass(*this, g.nodes, no_anchors);
  pass.resume(g);
  // Edges left unlinked by relinking are not reused: past a bound, a full
  // pass lays the graph out afresh.
  if (t.direct.size() + (g.segments_counted ? t.segments.size() : 0) > 2 * g.edges + 4096)
    return false;
  const Pass::Reparsed reparsed = pass.reparse(changed);
  if (reparsed == Pass::Reparsed::Unknown) return false;
  if (reparsed == Pass::Reparsed::Relinked && !pass.reorder()) return false;
  t.added.clear();
  if (!pass.evaluate_changed(changed)) return false;
  g.valid = true;
  changes_known_ = true;
  values_by_id_stale_ = true;
  return true;
}

bool Sheet::replace_moved(std::span<const PlacedText> cells) {
  Scratch& t = *scratch_.tables;
  Scratch::Graph& g = t.graph;
  std::uint32_t last_row = 1, last_col = 1;
  for (const PlacedText& cell : cells) {
    if (cell.text.empty()) return false;
    last_row = std::max(last_row, row_number(cell.pos));
    last_col = std::max(last_col, col_number(cell.pos));
  }
  // The tables keep their window; the segments are laid out for the extent.
  const bool moved = last_row != g.last_row || last_col != g.last_col;
  if (moved &&
      std::pair(std::max(last_col, grid_cols_), std::max(last_row, grid_rows_)) != g.window)
    return false;
  g.valid = false;
  SheetSources before = std::exchange(sources_, SheetSources());
  auto& fresh = t.changed_entries;
  fresh.clear();
  adopt_texts(cells, before, &fresh, &t.added);
  // The cells gone, and the formulas that read them in the graph as it was.
  std::vector<std::string_view> no_anchors;
  std::vector<Position> gone, readers;
  {
    Pass was(*this, g.nodes, no_anchors);
    was.resume(g);
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
      const Position p = *g.nodes[i].pos;
      if (sources_.index_at(p) >= 0) continue;
      gone.push_back(p);
      was.for_each_dependent(
          i, [&](std::int32_t f) { readers.push_back(*g.nodes[static_cast<std::size_t>(f)].pos); });
    }
  }
  std::size_t unparsed = 0;
  for (const std::int32_t i : fresh)
    unparsed += sources_.entries_[static_cast<std::size_t>(i)].text().front() == '=' ? 1 : 0;
  // Parses the full pass would drop must stay while the graph names them.
  if (t.trees.size() + unparsed > 2 * sources_.size() + 1024 ||
      t.shapes.size() + unparsed > 4 * sources_.size() + 4096)
    return false;
  changed_.clear();
  std::vector<Node> nodes;
  nodes.reserve(sources_.size());
  for (std::size_t i = 0; i < sources_.size(); ++i)
    nodes.push_back(Pass::node_of_entry(*this, i, false));
  g.nodes = std::move(nodes);
  Pass pass(*this, g.nodes, no_anchors);
  if (moved && pass.reads_whole_lines()) return false;
  if (!pass.relay(g, {last_row, last_col}, gone)) return false;
  pass.keep(g);
  g.valid = false;
  const std::vector<std::int32_t> rereading =
      gone.empty() ? std::vector<std::int32_t>() : pass.rereading(readers);
  if (!pass.evaluate_changed(fresh, rereading)) return false;
  changed_.insert(changed_.end(), gone.begin(), gone.end());
  g.valid = true;
  changes_known_ = true;
  values_by_id_stale_ = true;
  return true;
}

bool Sheet::Pass::reads_whole_lines() const {
  auto& lines = t.tree_lines;
  for (std::size_t i = lines.size(); i < t.trees.size(); ++i)
    lines.push_back(t.trees[i] && has_whole_lines(*t.trees[i]) ? 1 : 0);
  return std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) {
    return n.tree >= 0 && lines[static_cast<std::size_t>(n.tree)];
  });
}

void Sheet::adopt_texts(std::span<const PlacedText> cells, const SheetSources& before,
                        std::vector<std::int32_t>* fresh, std::vector<char>* added) {
  sources_.reserve(cells.size());
  for (const PlacedText& cell : cells) sources_.set_at(cell.pos, held(cell));
  if (added) added->assign(sources_.entries_.size(), 0);
  for (std::size_t i = 0; i < sources_.entries_.size(); ++i) {
    SheetSources::Entry& e = sources_.entries_[i];
    const std::int32_t was = e.at_cell && e.odd_id < 0 ? before.index_at(e.pos) : -1;
    const SheetSources::Entry* old =
        was >= 0 ? &before.entries_[static_cast<std::size_t>(was)] : nullptr;
    if (old && old->text() == e.text()) {
      e.tree = old->tree;
      e.program = old->program;
      continue;
    }
    if (fresh) fresh->push_back(static_cast<std::int32_t>(i));
    if (added && !old) (*added)[i] = 1;
  }
}

bool Sheet::replace_texts(std::span<const PlacedText> cells) {
  forget_results();
  const bool plain = supplied_values_.empty() && supplied_arrays_.empty() &&
                     std::none_of(cells.begin(), cells.end(),
                                  [](const PlacedText& cell) { return cell.text.empty(); });
  auto& entries = sources_.entries_;
  const bool same_cells = plain && entries.size() == cells.size() &&
                          std::equal(entries.begin(), entries.end(), cells.begin(),
                                     [](const SheetSources::Entry& e, const PlacedText& cell) {
                                       return e.at_cell && e.odd_id < 0 && e.pos == cell.pos;
                                     });
  if (same_cells) {
    // The common edit: the same cells in the same order, a few texts new.
    for (std::size_t i = 0; i < cells.size(); ++i) SheetSources::retext(entries[i], held(cells[i]));
    return true;
  }
  // Cells came or went: the sources are set as a new sheet's would be, and
  // each entry whose cell held the same text before takes its parse over.
  SheetSources before = std::exchange(sources_, SheetSources());
  if (!plain) return false;
  adopt_texts(cells, before);
  return true;
}

void Sheet::forget_results() {
  values_.clear();
  odd_ids_.clear();
  values_by_id_.clear();
  values_by_id_stale_ = true;
  spill_ = {};
  if (scratch_.tables) scratch_.tables->index_valid = false;
}

void Sheet::forget_parses() {
  for (SheetSources::Entry& e : sources_.entries_) e.tree = e.program = -1;
  scratch().trees.clear();
  scratch().tree_lines.clear();
}

template <typename Cells>
void Sheet::put_cells(Cells& cells) {
  sources_.reserve(sources_.size() + cells.size());
  // Removals are gathered and applied in one rebuild; a cell set again after
  // being emptied in the same batch flushes them first, so it moves to the end.
  std::unordered_map<std::string, char> removed;
  auto flush = [&] {
    if (removed.empty()) return;
    std::vector<std::string> ids;
    ids.reserve(removed.size());
    for (const auto& entry : removed) ids.push_back(entry.first);
    sources_.remove(ids);
    retain_values([&](const StoredValue& v) { return !removed.contains(id_text(v)); });
    removed.clear();
  };
  for (auto& [id, text] : cells) {
    if (!supplied_values_.empty()) supplied_values_.erase(id);
    if (text.empty()) {
      removed.emplace(id, 1);
      continue;
    }
    if (!removed.empty() && removed.contains(id)) flush();
    // A list handed over gives its texts up rather than have them copied.
    if constexpr (std::is_const_v<Cells>)
      sources_.set(id, text);
    else
      sources_.set(id, std::move(text));
  }
  flush();
}

// Parses the node's formula, or finds the program of its shape.
bool Sheet::Pass::parse_formula(Node& n, const std::string& text, Scratch& t,
                                const NamedDefinitions& names) {
  auto& key = t.shape_key;
  auto& refs = t.shape_refs;
  const bool shaped = n.pos && shared::shape_of(text, n.pos->col + 1, n.pos->row + 1, key, refs);
  // What the shape maps to, when it is known.
  std::optional<std::int32_t> known;
  bool last = false;  // the same shape as the last one looked up
  if (shaped) {
    if (t.last_found && same_bytes(key, t.last_shape)) {
      known = t.last_found;
      last = true;
    } else if (const auto found = t.shapes.find(key); found != t.shapes.end()) {
      known = found->second;
    }
  }
  if (known && *known >= 0) {
    n.program = *known;
    if (!last) remember_shape(t, *known);
    return true;
  }
  auto tree = Parser::parse(text);
  n.tree = static_cast<std::int32_t>(t.trees.size());
  bool plain = true;
  if (!tree) {
    t.trees.emplace_back(std::unexpected(tree.error().to_formula_error()));
  } else if (contains_name(*tree)) {
    t.trees.push_back(names::resolve_names(std::move(*tree), names));
    plain = false;
  } else {
    if (shaped && !known) {
      auto program = shared::compile(*tree, refs, n.pos->col + 1, n.pos->row + 1);
      const std::int32_t index = program ? static_cast<std::int32_t>(t.programs.size()) : -1;
      if (program) {
        // run_numbers finds room for the most operands of any program.
        auto& numbers = t.run_space.numbers;
        if (numbers.size() < program->depth) numbers.resize(program->depth);
        t.programs.push_back(std::move(*program));
      }
      t.shapes.emplace(key, index);
      if (index >= 0) {
        n.program = index;
        n.tree = -1;
        remember_shape(t, index);
        return true;
      }
      known = index;
    }
    t.trees.push_back(std::move(*tree));
  }
  if (shaped && !known) {
    t.shapes.emplace(key, -1);
    known = -1;
  }
  if (shaped && !last) remember_shape(t, *known);
  return plain;
}

inline Node Sheet::Pass::node_of_entry(Sheet& sheet, std::size_t i, bool any_supplied) {
  SheetSources::Entry& e = sheet.sources_.entries_[i];
  Node n;
  if (e.at_cell) n.pos = e.pos;
  if (any_supplied) {
    const std::string id = sheet.sources_.id_of(e);
    n.supplied_value = sheet.supplied_values_.contains(id);
    n.supplied_anchor = sheet.supplied_arrays_.contains(id);
  }
  n.formula = !n.supplied_value && !e.text().empty() && e.text().front() == '=';
  if (!n.formula || n.supplied_anchor) return n;
  Scratch& t = sheet.scratch();
  if (e.tree >= 0 || e.program >= 0) {
    n.tree = e.tree;
    n.program = e.program;
  } else if (parse_formula(n, e.text(), t, sheet.names_)) {
    // Kept with its text; the source entries are the sheet's own.
    e.tree = n.tree;
    e.program = n.program;
  }
  if (n.tree >= 0) {
    const auto& parsed = t.trees[static_cast<std::size_t>(n.tree)];
    n.varies = parsed && calls_custom(*parsed, *sheet.registry_);
  }
  return n;
}

std::expected<void, SheetError> Sheet::recalculate() {
  return recalculate_all(false);
}

std::expected<void, SheetError> Sheet::recalculate_all(bool fresh) {
  values_by_id_stale_ = true;
  changes_known_ = false;
  changed_.clear();
  Scratch& t = scratch();
  t.index_valid = false;
  t.graph.valid = false;
  if (!t.parses_kept) {
    forget_parses();
    t.parses_kept = true;
  }
  // The shapes hold across recalculations; a sheet of many one-off shapes
  // starts afresh rather than growing without bound. Trees no entry names
  // any more go the same way.
  if (t.shapes.size() > 4 * sources_.size() + 4096) {
    forget_parses();
    t.shapes.clear();
    t.programs.clear();
    t.last_found.reset();
  }
  if (t.trees.size() > 2 * sources_.size() + 1024) forget_parses();
  std::vector<Node> nodes;
  nodes.reserve(sources_.size() + supplied_arrays_.size());
  const bool any_supplied = !supplied_values_.empty() || !supplied_arrays_.empty();
  for (std::size_t i = 0; i < sources_.size(); ++i)
    nodes.push_back(Pass::node_of_entry(*this, i, any_supplied));
  std::vector<std::string_view> anchor_odds;
  for (const auto& entry : supplied_arrays_.values_container()) {
    if (sources_.contains(entry.first)) continue;
    Node n;
    n.pos = a1::parse_keyed_id(entry.first);
    anchor_odds.push_back(odd_part(entry.first));
    n.supplied_anchor = true;
    nodes.push_back(std::move(n));
  }
  // What the next recalculation may start from: a single pass over cells
  // named by position, with nothing but their texts in play.
  fresh = fresh && !any_supplied && names_.empty() &&
          std::all_of(sources_.entries().begin(), sources_.entries().end(),
                      [](const SheetSources::Entry& e) { return e.at_cell && e.odd_id < 0; });

  // Passes repeat while the blocks still move; a chain of spills that feed
  // each other settles one link per pass.
  OrderedMap<std::string, SpillRegion> snapshot = spill_.regions;
  std::size_t most_spilling = 0;
  for (std::size_t pass_count = 1;; ++pass_count) {
    Pass pass(*this, nodes, anchor_odds);
    if (auto r = pass.run(); !r) return r;
    scratch().index_valid = true;
    most_spilling = std::max(most_spilling, pass.spilling);
    const bool settled = same_regions(snapshot, spill_.regions);
    if (settled && fresh && pass_count == 1 && spill_.regions.empty()) {
      t.graph.nodes = std::move(nodes);
      pass.keep(t.graph);
    }
    if (settled) return {};
    if (pass_count >= most_spilling + 2) return {};
    snapshot = spill_.regions;
  }
}

std::optional<std::string> Sheet::owner_of(std::string_view id) const {
  auto it = spill_.owners.find(std::string(id));
  if (it == spill_.owners.end()) return std::nullopt;
  return it->second;
}

}  // namespace korel_core
