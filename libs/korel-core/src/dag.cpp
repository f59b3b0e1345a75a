// The sheet: its texts in, its values out, and the recalculation that runs
// passes until the spilled blocks settle. The maps of the model are keyed by
// id texts, but a pass works on positions (dag_tables.hpp); the pass itself
// is in dag_pass.cpp, and recalculating from the graph a single pass left is
// in dag_changed.cpp.
#include "korel_core/dag.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <type_traits>
#include <unordered_map>

#include "dag_pass.hpp"

namespace korel_core {

using namespace dag;

namespace {

// The id text of a position as a formula writes it (1-based column number, row).
std::string id_of(std::uint32_t col_number, std::uint32_t row_number) {
  return a1::written_id(a1::written_position(col_number, row_number));
}

// The id's own text unless it is the A1 text of the cell it reads as.
std::string_view odd_part(std::string_view id) {
  return a1::parse_own_id(id) ? std::string_view() : id;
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

std::size_t Sheet::own_programs() const {
  // Only this sheet's own parses name its programs: not yet a copy's.
  if (!scratch_.tables || !scratch_.tables->parses_kept) return 0;
  return scratch_.tables->programs.size();
}

bool Sheet::shape_cells(std::int32_t shape, Position p, std::vector<Position>& out) const {
  out.clear();
  const auto& programs = scratch_.tables->programs;
  assert(shape >= 0 && static_cast<std::size_t>(shape) < programs.size());
  constexpr std::int64_t kMost = std::numeric_limits<std::uint32_t>::max();
  for (const shared::Offset& o : programs[static_cast<std::size_t>(shape)].refs) {
    const std::int64_t col = std::int64_t{p.col} + o.col, row = std::int64_t{p.row} + o.row;
    if (col < 0 || row < 0 || col > kMost || row > kMost) return false;
    out.push_back(Position{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)});
  }
  return true;
}

Sheet::ShapeReach Sheet::shape_reach(std::int32_t shape) const {
  const auto& programs = scratch_.tables->programs;
  assert(shape >= 0 && static_cast<std::size_t>(shape) < programs.size());
  ShapeReach reach;
  for (const shared::Offset& o : programs[static_cast<std::size_t>(shape)].refs) {
    if (!reach.reads) {
      reach = {o.row, o.row, o.col, o.col, true};
      continue;
    }
    reach.first_row = std::min(reach.first_row, o.row);
    reach.last_row = std::max(reach.last_row, o.row);
    reach.first_col = std::min(reach.first_col, o.col);
    reach.last_col = std::max(reach.last_col, o.col);
  }
  return reach;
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
  bound_parses();
  const bool any_supplied = !supplied_values_.empty() || !supplied_arrays_.empty();
  std::vector<std::string_view> anchor_odds;
  std::vector<Node> nodes = pass_nodes(any_supplied, anchor_odds);
  // What the next recalculation may start from: a single pass over cells
  // named by position, with nothing but their texts in play.
  const bool keep_graph =
      fresh && !any_supplied && names_.empty() &&
      std::all_of(sources_.entries().begin(), sources_.entries().end(),
                  [](const SheetSources::Entry& e) { return e.at_cell && e.odd_id < 0; });
  return run_passes(nodes, anchor_odds, keep_graph);
}

void Sheet::bound_parses() {
  Scratch& t = scratch();
  if (!t.parses_kept) {
    forget_parses();
    t.parses_kept = true;
  }
  // The shapes hold across recalculations; a sheet of many one-off shapes
  // starts afresh rather than growing without bound. Trees no entry names
  // any more go the same way.
  if (t.shapes.size() > Scratch::max_shapes(sources_.size())) {
    forget_parses();
    t.shapes.clear();
    t.programs.clear();
    t.last_found.reset();
  }
  if (t.trees.size() > Scratch::max_trees(sources_.size())) forget_parses();
}

std::vector<Node> Sheet::pass_nodes(bool any_supplied, std::vector<std::string_view>& anchor_odds) {
  std::vector<Node> nodes;
  nodes.reserve(sources_.size() + supplied_arrays_.size());
  for (std::size_t i = 0; i < sources_.size(); ++i)
    nodes.push_back(Pass::node_of_entry(*this, i, any_supplied));
  for (const auto& entry : supplied_arrays_.values_container()) {
    if (sources_.contains(entry.first)) continue;
    Node n;
    n.pos = a1::parse_keyed_id(entry.first);
    anchor_odds.push_back(odd_part(entry.first));
    n.supplied_anchor = true;
    nodes.push_back(std::move(n));
  }
  assert(nodes.size() == sources_.size() + anchor_odds.size());
  return nodes;
}

std::expected<void, SheetError> Sheet::run_passes(std::vector<Node>& nodes,
                                                  const std::vector<std::string_view>& anchor_odds,
                                                  bool keep_graph) {
  Scratch& t = scratch();
  // Passes repeat while the blocks still move; a chain of spills that feed
  // each other settles one link per pass.
  OrderedMap<std::string, SpillRegion> snapshot = spill_.regions;
  std::size_t most_spilling = 0;
  for (std::size_t pass_count = 1;; ++pass_count) {
    Pass pass(*this, nodes, anchor_odds);
    auto r = pass.run();
    t.index_valid = true;
    // The cells a cycle leaves out hold its error, every other its value.
    if (!r) return r;
    most_spilling = std::max(most_spilling, pass.spilling);
    const bool settled = same_regions(snapshot, spill_.regions);
    if (settled && keep_graph && pass_count == 1 && spill_.regions.empty()) {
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
