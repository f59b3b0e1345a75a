// Recalculation from the graph the last single pass left. While the sheet's
// cells stay where they are and nothing but texts changes, an edit reparses
// the changed texts, relinks their edges where they differ (edges are kept in
// the order recording makes them, so relinking leaves them as a new pass
// would) and evaluates, in the kept order, only what reads a value that
// changed. Cells that came, went or moved lay the graph anew but keep the
// values by position. Whatever cannot be followed so falls back to a full pass.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "dag_pass.hpp"

namespace korel_core {

using namespace dag;

namespace {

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

// Bit for bit: a recalculation that stores the same value again changes nothing.
bool same_value(const CellValue& a, const CellValue& b) {
  if (a.is_number() && b.is_number())
    return std::bit_cast<std::uint64_t>(a.number_value()) ==
           std::bit_cast<std::uint64_t>(b.number_value());
  return a == b;
}

// The used extent of `cells` (last row, last column); none when some text is empty.
std::optional<std::pair<std::uint32_t, std::uint32_t>> extent_of(
    std::span<const Sheet::PlacedText> cells) {
  std::uint32_t last_row = 1, last_col = 1;
  for (const Sheet::PlacedText& cell : cells) {
    if (cell.text.empty()) return std::nullopt;
    last_row = std::max(last_row, row_number(cell.pos));
    last_col = std::max(last_col, col_number(cell.pos));
  }
  return std::pair(last_row, last_col);
}

}  // namespace

void Sheet::Pass::keep(Scratch::Graph& g) const {
  // Only a pass that ordered every node leaves a graph to start from.
  assert(t.order.size() == g.nodes.size());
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
  [[maybe_unused]] std::int32_t before_i = -1;
  for (const std::int32_t i : changed) {
    const auto at = static_cast<std::size_t>(i);
    // The changed entries come ascending, each once, among the nodes.
    assert(i > before_i && at < nodes.size());
    before_i = i;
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
  // Every node is a cell, and each has its place now.
  assert(values.size() == nodes.size());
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

// A formula whose value changed is flagged so, and listed after the walk in
// the order of the walk.
constexpr char kChanged = 2;

bool Sheet::Pass::evaluate_changed(std::span<const std::int32_t> changed,
                                   std::span<const std::int32_t> rereading) {
  t.dirty.assign(nodes.size(), 0);
  Walk walk{0, t.order.size(), 0, 0};
  mark_changed(changed, rereading, walk);
  if (!evaluate_marked(walk)) return false;
  list_changes(walk);
  return true;
}

void Sheet::Pass::mark_changed(std::span<const std::int32_t> changed,
                               std::span<const std::int32_t> rereading, Walk& walk) {
  const auto& rank = t.graph.rank;
  auto& dirty = t.dirty;
  assert(rank.size() == nodes.size() && dirty.size() == nodes.size());
  auto mark = [&](std::int32_t f) {
    char& d = dirty[static_cast<std::size_t>(f)];
    if (d) return;
    d = 1;
    ++walk.waiting;
    walk.first = std::min(walk.first, static_cast<std::size_t>(rank[static_cast<std::size_t>(f)]));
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
}

bool Sheet::Pass::evaluate_marked(Walk& walk) {
  auto& dirty = t.dirty;
  // Kept in locals through the walk: the stores to `dirty` could alias the walk's fields.
  std::size_t waiting = walk.waiting, changes = 0, k = walk.first;
  // What reads a node stands later in the order than the node itself.
  auto mark_later = [&](std::int32_t f) {
    char& d = dirty[static_cast<std::size_t>(f)];
    if (d) return;
    assert(t.graph.rank[static_cast<std::size_t>(f)] > static_cast<std::int32_t>(k));
    d = 1;
    ++waiting;
  };
  const Evaluator formula_eval = formula_evaluator();
  const Registry& registry = formula_eval.registry();
  for (; waiting > 0 && k < t.order.size(); ++k) {
    const auto at = static_cast<std::size_t>(t.order[k]);
    if (!dirty[at]) continue;
    assert(nodes[at].formula);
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
  // Every node marked stands in the order, at or after the first marked.
  assert(waiting == 0);
  walk.end = k;
  walk.changes = changes;
  return true;
}

void Sheet::Pass::list_changes(const Walk& walk) {
  auto& listed = sheet.changed_;
  listed.reserve(listed.size() + walk.changes);
  std::size_t changes = walk.changes;
  for (std::size_t j = walk.first; changes > 0 && j < walk.end; ++j) {
    const auto at = static_cast<std::size_t>(t.order[j]);
    if (t.dirty[at] != kChanged) continue;
    listed.push_back(*nodes[at].pos);
    --changes;
  }
  assert(changes == 0);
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
  if (!t.parses_fit(changed.size(), sources_.size())) return false;
  g.valid = false;
  for (std::size_t k = 0; k < changed.size(); ++k) {
    SheetSources::retext(entries[static_cast<std::size_t>(changed[k])], new_text(k));
  }
  changed_.clear();
  std::vector<std::string_view> no_anchors;
  Pass pass(*this, g.nodes, no_anchors);
  pass.resume(g);
  assert(g.nodes.size() == sources_.size());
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
  const auto extent = extent_of(cells);
  if (!extent) return false;
  const auto [last_row, last_col] = *extent;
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
  std::vector<std::string_view> no_anchors;
  std::vector<Position> gone, readers;
  {
    Pass was(*this, g.nodes, no_anchors);
    was.resume(g);
    was.find_gone(gone, readers);
  }
  std::size_t unparsed = 0;
  for (const std::int32_t i : fresh)
    unparsed += sources_.entries_[static_cast<std::size_t>(i)].text().front() == '=' ? 1 : 0;
  if (!t.parses_fit(unparsed, sources_.size())) return false;
  changed_.clear();
  g.nodes = pass_nodes(false, no_anchors);
  Pass pass(*this, g.nodes, no_anchors);
  if (moved && pass.reads_whole_lines()) return false;
  if (!pass.relay(g, *extent, gone)) return false;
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

void Sheet::Pass::find_gone(std::vector<Position>& gone, std::vector<Position>& readers) const {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Position p = *nodes[i].pos;
    if (sheet.sources_.index_at(p) >= 0) continue;
    gone.push_back(p);
    for_each_dependent(
        i, [&](std::int32_t f) { readers.push_back(*nodes[static_cast<std::size_t>(f)].pos); });
  }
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

}  // namespace korel_core
