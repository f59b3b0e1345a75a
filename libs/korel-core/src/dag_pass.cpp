// The full pass: measure the used extent, set the earlier spill output aside,
// index the cells, order them by their dependencies, then evaluate literals
// and formulas and place their results. Range dependencies are counted
// through one segment tree over rows per column, so a formula reading a block
// of 25,000 cells costs a few hundred steps to order, not 25,000. A formula
// of a shape met before shares that shape's program (shared_formula.hpp).
#include "dag_pass.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "cycle_members.hpp"

namespace korel_core {

using namespace dag;

namespace {

constexpr std::uint32_t kU32Max = 0xFFFFFFFFu;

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

std::uint32_t saturating_end(std::uint32_t start, std::uint32_t count) {
  std::uint64_t end = static_cast<std::uint64_t>(start) + std::max<std::uint32_t>(count, 1) - 1;
  return end > kU32Max ? kU32Max : static_cast<std::uint32_t>(end);
}

}  // namespace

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
  // Node i is source entry i, and past the entries the anchors without text.
  assert(nodes.size() == sheet.sources_.size() + anchor_odds.size());
  measure_extent();
  set_previous_spills_aside();
  index_cells();
  remap_previous_spills();
  plan_segments();
  record_dependencies();
  if (auto ordered = order_cells(); !ordered) return evaluate_beside(std::move(ordered.error()));
  evaluate_literals();
  evaluate_formulas();
  return {};
}

// A cycle leaves out of the order only the cells on it and what reads them:
// every cell in the order reads none of those, so it computes what it would
// without the cycle. Apart from run(), whose loops stay as they are.
std::expected<void, SheetError> Sheet::Pass::evaluate_beside(SheetError cycle) {
  evaluate_literals();
  evaluate_formulas();
  std::vector<char> ordered(nodes.size(), 0);
  for (const std::int32_t i : t.order) ordered[static_cast<std::size_t>(i)] = 1;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!ordered[i]) store(odd_of(i), nodes[i].pos, CellValue::error(FormulaError::circular()));
  return std::unexpected(std::move(cycle));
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
  std::vector<char> left(nodes.size(), 1);
  for (std::int32_t i : order) left[static_cast<std::size_t>(i)] = 0;
  // A node's dependents: its direct edges, then the formulas over a long
  // range that holds it.
  const std::vector<char> looped = dag::on_cycle(left, [&](std::size_t x, auto&& to) {
    t.direct.for_each(x, to);
    if (!counted(x)) return;
    const std::size_t base = static_cast<std::size_t>(nodes[x].pos->col) * seg_stride;
    for (std::size_t v = leaves + nodes[x].pos->row; v >= 1; v >>= 1)
      t.segments.for_each(base + v, to);
  });
  std::vector<std::string> cycle, depending;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (left[i]) (looped[i] ? cycle : depending).push_back(node_id(i));
  return std::unexpected(SheetError::cycle(std::move(cycle), std::move(depending)));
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

// Parses the node's formula, or finds the program of its shape.
bool Sheet::Pass::parse_formula(Node& n, const std::string& text, Scratch& t,
                                const NamedDefinitions& names) {
  const bool shaped =
      n.pos && shared::shape_of(text, n.pos->col + 1, n.pos->row + 1, t.shape_key, t.shape_refs);
  bool last = false;  // the same shape as the last one looked up
  // What the shape maps to: a program's index, -1 for none, or unknown.
  constexpr std::int32_t kUnknown = -2;
  std::int32_t known = kUnknown;
  if (shaped) {
    if (const std::optional<std::int32_t> found = known_shape(t, last)) known = *found;
  }
  if (known >= 0) {
    n.program = known;
    if (!last) remember_shape(t, known);
    return true;
  }
  auto tree = Parser::parse(text);
  const bool named = tree && contains_name(*tree);
  if (tree && !named && shaped && known == kUnknown) {
    known = add_program(t, *tree, *n.pos);
    if (known >= 0) {
      n.program = known;
      remember_shape(t, known);
      return true;
    }
  }
  n.tree = static_cast<std::int32_t>(t.trees.size());
  if (!tree)
    t.trees.emplace_back(std::unexpected(tree.error().to_formula_error()));
  else if (named)
    t.trees.push_back(names::resolve_names(std::move(*tree), names));
  else
    t.trees.push_back(std::move(*tree));
  if (shaped && known == kUnknown) {
    t.shapes.emplace(t.shape_key, -1);
    known = -1;
  }
  if (shaped && !last) remember_shape(t, known);
  return !named;
}

std::optional<std::int32_t> Sheet::Pass::known_shape(const Scratch& t, bool& last) {
  if (t.last_found && same_bytes(t.shape_key, t.last_shape)) {
    last = true;
    return t.last_found;
  }
  if (const auto found = t.shapes.find(t.shape_key); found != t.shapes.end()) return found->second;
  return std::nullopt;
}

std::int32_t Sheet::Pass::add_program(Scratch& t, const AstNode& tree, Position at) {
  auto program = shared::compile(tree, t.shape_refs, at.col + 1, at.row + 1);
  const std::int32_t index = program ? static_cast<std::int32_t>(t.programs.size()) : -1;
  if (program) {
    // run_numbers finds room for the most operands of any program.
    auto& numbers = t.run_space.numbers;
    if (numbers.size() < program->depth) numbers.resize(program->depth);
    t.programs.push_back(std::move(*program));
  }
  t.shapes.emplace(t.shape_key, index);
  return index;
}

}  // namespace korel_core
