// What the files of the recalculation share beyond dag.hpp, private to the
// engine: the node a pass orders, the tables a sheet keeps between passes
// (Sheet::Scratch) and one pass over them (Sheet::Pass), whose phases live in
// dag_pass.cpp (the full pass) and dag_changed.cpp (from the kept graph).
// What the walks over every node call is defined here, so that it inlines
// where it is used.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dag_tables.hpp"
#include "korel_core/dag.hpp"
#include "korel_core/eval.hpp"
#include "korel_core/parser.hpp"
#include "shared_formula.hpp"

namespace korel_core {

namespace dag {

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
inline bool contains_name(const AstNode& tree) {
  return any_node(tree, [](const AstNode& n) { return n.get_if<AstNode::Name>() != nullptr; });
}

// Whole columns and rows reach to the used extent: such a formula reads more
// or less as the extent moves.
inline bool has_whole_lines(const AstNode& tree) {
  return any_node(tree, [](const AstNode& n) {
    return n.get_if<AstNode::ColumnRange>() != nullptr || n.get_if<AstNode::RowRange>() != nullptr;
  });
}

inline bool calls_custom(const AstNode& tree, const Registry& registry) {
  return any_node(tree, [&](const AstNode& n) {
    const auto* call = n.get_if<AstNode::FunctionCall>();
    return call != nullptr && registry.find_function(call->name) != nullptr;
  });
}

/// A placed cell's text as the sources take it.
inline SheetSources::HeldText held(const Sheet::PlacedText& cell) {
  return {cell.text, cell.value};
}

}  // namespace dag

struct Sheet::Scratch {
  dag::PosTable node_of, value_slot, owner_node, prev_owner;
  dag::NumberGrid numbers;  // beside value_slot: what its slots hold, where they hold numbers
  dag::EdgeLists direct, segments;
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
  // How many trees and shapes a sheet of `entries` texts keeps at most:
  // past them, a full pass drops what no entry names any more.
  static std::size_t max_trees(std::size_t entries) { return 2 * entries + 1024; }
  static std::size_t max_shapes(std::size_t entries) { return 4 * entries + 4096; }
  // Whether `more` parses fit beside those kept: the parses a full pass
  // would drop must stay while the kept graph names them.
  bool parses_fit(std::size_t more, std::size_t entries) const {
    return trees.size() + more <= max_trees(entries) && shapes.size() + more <= max_shapes(entries);
  }

  // What a single full pass leaves for the next recalculation to start
  // from, beside its edges, order and tables above: it holds while the
  // sheet's cells stay where they are, no block is placed and nothing but
  // texts changes (no names, supplied values or arrays, registry or grid).
  struct Graph {
    bool valid = false;
    std::vector<dag::Node> nodes;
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

// One pass over the nodes: measure the used extent, set the earlier spill
// output aside, index the cells, order them by their dependencies, then
// evaluate literals and formulas and place their results.
struct Sheet::Pass {
  Pass(Sheet& sheet, std::vector<dag::Node>& nodes,
       const std::vector<std::string_view>& anchor_odds)
      : sheet(sheet), nodes(nodes), anchor_odds(anchor_odds), t(sheet.scratch()), cells(*this) {}
  Sheet& sheet;
  std::vector<dag::Node>& nodes;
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
    dag::Rect rect;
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
    assert(i < entries.size() + anchor_odds.size());
    return i < entries.size() ? sheet.sources_.odd_id(entries[i]) : anchor_odds[i - entries.size()];
  }
  std::string node_id(std::size_t i) const {
    const std::string_view odd = odd_of(i);
    return odd.empty() ? a1::cell_id(*nodes[i].pos) : std::string(odd);
  }

  bool counted(std::size_t i) const {
    return segments_counted && nodes[i].pos && !t.remapped[i] &&
           dag::col_number(*nodes[i].pos) <= last_col && dag::row_number(*nodes[i].pos) <= last_row;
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
  static bool parse_formula(dag::Node& n, const std::string& text, Scratch& t,
                            const NamedDefinitions& names);
  // What the shape just read (t.shape_key) maps to, when it is known; `last`
  // tells that it is the last one looked up.
  static std::optional<std::int32_t> known_shape(const Scratch& t, bool& last);
  // Compiles the tree of a shape met for the first time and keeps what the
  // shape maps to: its program's index, or -1 when it has none.
  static std::int32_t add_program(Scratch& t, const AstNode& tree, Position at);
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
  [[gnu::always_inline]] void dependencies_of(const dag::Node& f, Sink& sink);
  template <typename Sink>
  [[gnu::always_inline]] void depend_on(Position at, Sink& sink);
  template <typename Sink>
  void tree_dependencies(const dag::Node& f, Sink& sink);
  std::expected<void, SheetError> order_cells();
  // After order_cells found `cycle`: evaluates the nodes in the order and
  // gives those left out the cycle error as their value; fails with `cycle`.
  [[gnu::noinline, gnu::cold]] std::expected<void, SheetError> evaluate_beside(SheetError cycle);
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
  [[gnu::always_inline]] static dag::Node node_of_entry(Sheet& sheet, std::size_t i,
                                                        bool any_supplied);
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
  // The kept graph's cells that have no text now, into `gone`, and where
  // the formulas that read them stand, into `readers`.
  void find_gone(std::vector<Position>& gone, std::vector<Position>& readers) const;
  // The value a formula node computes, or none when it would place a block.
  std::optional<CellValue> scalar_value(std::size_t at, const Evaluator& formula_eval,
                                        const Registry& registry);
  // Evaluates the changed nodes, the `rereading` ones (formulas that read a
  // cell now gone), the varying ones and whatever depends on a value that
  // changes, in the kept order; false when a block would be placed.
  bool evaluate_changed(std::span<const std::int32_t> changed,
                        std::span<const std::int32_t> rereading = {});
  // Where evaluate_changed stands: the formulas marked and not yet
  // evaluated, where in the order the first of them stands, where the walk
  // ended and how many values it changed.
  struct Walk {
    std::size_t waiting, first, end, changes;
  };
  // Restores the changed literals and marks the formulas to evaluate: the
  // changed and rereading ones, those that vary and what reads a literal
  // whose value changed.
  void mark_changed(std::span<const std::int32_t> changed, std::span<const std::int32_t> rereading,
                    Walk& walk);
  // Evaluates the marked formulas in the kept order, marking what reads each
  // value that changes; false when a block would be placed.
  bool evaluate_marked(Walk& walk);
  // Lists the formulas whose values the walk changed, in the order of the walk.
  void list_changes(const Walk& walk);
  // Stores `v` at node `at` unless it holds that value already; true when
  // it changed, and the caller lists the change.
  bool restore(std::size_t at, CellValue&& v);
  // restore() of a number, without building a value to compare.
  [[gnu::always_inline]] bool restore_number(std::size_t at, double n);
  template <typename Mark>
  [[gnu::always_inline]] void for_each_dependent(std::size_t x, Mark&& mark) const;
};

// The edges record_dependencies makes for formula node `f`, in the order it
// makes them, handed to sink.direct(from) and sink.segment(from); before the
// first segment edge sink.segments() is asked, and false ends the walk.
template <typename Sink>
inline void Sheet::Pass::dependencies_of(const dag::Node& f, Sink& sink) {
  if (f.supplied_anchor) return;
  if (f.program < 0) {
    if (f.tree >= 0 && t.trees[static_cast<std::size_t>(f.tree)]) tree_dependencies(f, sink);
    return;
  }
  const std::uint32_t col = dag::col_number(*f.pos), row = dag::row_number(*f.pos);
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
void Sheet::Pass::tree_dependencies(const dag::Node& f, Sink& sink) {
  const AstNode& tree = *t.trees[static_cast<std::size_t>(f.tree)];
  auto on_pos = [&](Position at) { depend_on(at, sink); };
  bool walking = true;
  auto on_cell = [&](std::string_view, std::uint32_t col, std::uint32_t row) {
    on_pos(a1::written_position(col, row));
  };
  auto on_rect = [&](dag::Rect r) {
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
  dag::walk_refs(tree, reach, on_cell, on_rect);
}

inline std::expected<CellValue, FormulaError> Sheet::Pass::program_result(
    std::size_t at, const Registry& registry) {
  const dag::Node& n = nodes[at];
  assert(n.program >= 0 && n.pos);
  return shared::run(
      t.programs[static_cast<std::size_t>(n.program)], dag::col_number(*n.pos),
      dag::row_number(*n.pos),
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
  const dag::Node& n = nodes[at];
  const shared::Program& program = t.programs[static_cast<std::size_t>(n.program)];
  if (!program.numeric) return false;
  return shared::run_numbers(
      program, dag::col_number(*n.pos), dag::row_number(*n.pos),
      [this](Position p, double& number) { return number_at(p, number); }, t.run_space, out);
}

inline dag::Node Sheet::Pass::node_of_entry(Sheet& sheet, std::size_t i, bool any_supplied) {
  assert(i < sheet.sources_.entries_.size());
  SheetSources::Entry& e = sheet.sources_.entries_[i];
  dag::Node n;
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
    n.varies = parsed && dag::calls_custom(*parsed, *sheet.registry_);
  }
  return n;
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

}  // namespace korel_core
