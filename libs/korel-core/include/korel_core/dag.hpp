// The engine's model of one sheet for one recalculation: raw cell texts,
// computed values, spill bookkeeping and the shared registry. set_cells stores
// the texts and recalculates at once: parse, substitute names, order the cells
// by their dependencies (first in, first out, in the order cells were set),
// evaluate literals then formulas, and place array results, repeating the pass
// while the spill regions still change. replace_cells_at recalculates from
// the last pass's graph what changed texts reach, when the result is the same.
// A dependency cycle fails a recalculation with the cells it leaves out of
// the order (those on the cycle and what reads them): they hold the cycle
// error, and every other cell the value it would have without the cycle.
#pragma once

#include <tsl/ordered_map.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korel_core/a1.hpp"
#include "korel_core/custom.hpp"
#include "korel_core/error.hpp"
#include "korel_core/names.hpp"
#include "korel_core/types.hpp"

namespace korel_core {

namespace dag {
struct Node;
}  // namespace dag

/// Insertion-ordered map over a vector, so entries can be reached by index.
/// Its erase is O(n): remove many keys by rebuilding (dag::retain) instead.
template <typename K, typename V>
using OrderedMap = tsl::ordered_map<K, V, std::hash<K>, std::equal_to<K>,
                                    std::allocator<std::pair<K, V>>, std::vector<std::pair<K, V>>>;

/// One block placed by a spilled result.
struct SpillRegion {
  std::string anchor;
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  friend bool operator==(const SpillRegion&, const SpillRegion&) = default;
};

/// What the last pass placed as blocks.
struct SpillState {
  OrderedMap<std::string, SpillRegion> regions;  ///< anchor id to its block
  OrderedMap<std::string, std::string> owners;   ///< cell id to anchor id (the anchor owns itself)
  OrderedMap<std::string, ArrayValue> arrays;    ///< anchor id to the whole placed array
};

/// The grid every sheet of the system has; spills never reach beyond it.
inline constexpr std::uint32_t GRID_ROWS = 1000;
inline constexpr std::uint32_t GRID_COLS = 26;

/// The texts of a sheet's cells, in the order their ids were first set. An id
/// that is its cell's own A1 text ("B3") is kept as the position alone and
/// found through a table by position; any other id ("b3", "B03", "total")
/// keeps its text. Read in place: walking it copies no text.
class SheetSources {
 public:
  /// A text handed in with the text value the caller holds it in, if any:
  /// an entry that holds its text as a value shares that one.
  struct HeldText {
    std::string_view text;
    const CellValue* value = nullptr;  ///< a text value of `text`, or null
  };
  /// One cell's text. A long text that is no formula is held as a text
  /// value, which the cell's value then shares instead of copying it.
  class Entry {
    // First, so that the fields below pack into the words after it.
    union {
      std::string own_;
      CellValue value_;
    };

   public:
    Entry() noexcept : own_() {}
    Entry(const Entry& o);
    Entry(Entry&& o) noexcept;
    Entry& operator=(const Entry& o);
    Entry& operator=(Entry&& o) noexcept;
    ~Entry() { drop_text(); }

    const std::string& text() const { return shared_ ? value_.text_value() : own_; }
    /// The text as a value to share, or null when it is kept as a plain string.
    const CellValue* shared_text() const { return shared_ ? &value_ : nullptr; }
    void set_text(std::string_view text) {
      // Inline for the common short text: every cell of a sheet is set.
      if (shared_ || shares(text))
        set_text_held(text);
      else
        own_.assign(text);
    }
    /// set_text without copying a text that is kept as it comes.
    void set_text(std::string&& text);
    /// set_text sharing the caller's text value when there is one.
    void set_text(const HeldText& text);

    Position pos;              ///< the cell the id reads as, when at_cell
    std::int32_t odd_id = -1;  ///< the id's own text in odd_ids(), or -1: pos's A1 text
    /// The sheet's parse of a formula text, kept while the text stays: its
    /// tree or its shape's program among the sheet's own, or -1 each when
    /// the text has none kept. Setting another text drops it.
    std::int32_t tree = -1;
    std::int32_t program = -1;
    bool at_cell = false;  ///< the id reads as a cell (a1::parse_keyed_id)

   private:
    /// Whether a text is held as a value: long enough to live on the heap
    /// anyway, and no formula, whose value is never its text.
    static bool shares(std::string_view text) { return text.size() > 15 && text.front() != '='; }
    void drop_text() noexcept;
    void set_text_held(std::string_view text);
    bool shared_ = false;
  };
  /// One entry as (id text, cell text); the id text is built for the walk.
  struct Item {
    std::string id;
    const std::string& text;
  };
  class iterator {
   public:
    iterator(const SheetSources& sources, std::size_t i) : sources_(&sources), i_(i) {}
    Item operator*() const {
      const Entry& e = sources_->entries_[i_];
      return Item{sources_->id_of(e), e.text()};
    }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const SheetSources* sources_;
    std::size_t i_;
  };

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const { return iterator(*this, entries_.size()); }
  /// The entries in order, without building id texts.
  const std::vector<Entry>& entries() const { return entries_; }
  /// The id an entry was set under: its odd text, or its position's A1 text.
  std::string id_of(const Entry& e) const;
  /// The id text of an entry kept under its own text, or "" for one kept by position.
  std::string_view odd_id(const Entry& e) const {
    return e.odd_id >= 0 ? std::string_view(odd_ids_[static_cast<std::size_t>(e.odd_id)])
                         : std::string_view();
  }

  /// The text set under `id`, or null.
  const std::string* find(std::string_view id) const;
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  /// The text set under the A1 id of `p` ("B3" for {2, 1}), or null.
  const std::string* text_at(Position p) const;

  /// Sets the text under `id`; an id set before keeps its place.
  void set(std::string_view id, std::string_view text);
  /// set under the A1 id of `p`, without the id's text inside the grid.
  void set_at(Position p, std::string_view text);
  /// The same, taking the text over.
  void set(std::string_view id, std::string&& text);
  void set_at(Position p, std::string&& text);
  void set_at(Position p, const HeldText& text);
  /// Removes every entry whose id is in `ids`, in one rebuild.
  void remove(const std::vector<std::string>& ids);
  /// Room for `entries` in all, so that setting that many allocates once.
  void reserve(std::size_t entries);

 private:
  friend class Sheet;
  /// Gives an entry `text`, dropping its kept parse when the text changes.
  template <typename Text>
  static void retext(Entry& e, Text&& text);
  template <typename Text>
  void set_text_at(Position p, Text&& text);
  template <typename Text>
  void set_text(std::string_view id, Text&& text);
  /// The entry set under `id`, or -1.
  std::int32_t index_of(std::string_view id) const;
  std::int32_t index_at(Position p) const {
    if (p.col < GRID_COLS && p.row < GRID_ROWS) {
      const std::size_t i = static_cast<std::size_t>(p.row) * GRID_COLS + p.col;
      return i < dense_.size() ? dense_[i] : -1;
    }
    return sparse_index_at(p);
  }
  /// index_at for a position past the dense table.
  std::int32_t sparse_index_at(Position p) const;
  void index(std::size_t entry);
  void reindex();

  std::vector<Entry> entries_;
  std::vector<std::string> odd_ids_;
  /// Entry of the A1 id of each cell in the first GRID_COLS columns, rows
  /// growing as cells are set; other positions and odd ids are hashed.
  std::vector<std::int32_t> dense_;
  std::unordered_map<std::uint64_t, std::int32_t> sparse_;
  std::unordered_map<std::string, std::int32_t> odd_;
};

class Sheet {
 public:
  /// No cells and a new, empty registry of its own.
  Sheet();
  /// No cells; shares `registry`.
  explicit Sheet(std::shared_ptr<const Registry> registry);
  static Sheet new_with_registry(std::shared_ptr<const Registry> registry) {
    return Sheet(std::move(registry));
  }

  /// Copy-on-write registration on the sheet's registry.
  std::expected<void, RegistryError> register_type(TypeHandlerPtr handler);
  std::expected<void, RegistryError> register_function(CustomFunctionPtr function);

  /// Stores each (id, text) in order (an empty text removes the cell), then recalculates.
  std::expected<void, SheetError> set_cells(
      const std::vector<std::pair<std::string, std::string>>& cells);
  /// The same, taking the list over: it is emptied, its memory released
  /// before the recalculation needs its own.
  std::expected<void, SheetError> set_cells(
      std::vector<std::pair<std::string, std::string>>&& cells);
  /// A cell text at a position, for set_cells_at.
  struct PlacedText {
    Position pos;
    std::string_view text;
    /// A text value of `text` the caller holds, shared instead of copied
    /// when the sheet holds the text as a value; or null.
    const CellValue* value = nullptr;
  };
  /// The same as set_cells with each position's A1 id ("B3" for {2, 1}),
  /// no id text built: the caller that keeps cells by position.
  std::expected<void, SheetError> set_cells_at(std::span<const PlacedText> cells);
  /// The sheet as a new one sharing this registry, names and supplied
  /// values would be after set_cells_at(cells): the texts become exactly
  /// `cells`, every value and block computed before goes, and the sheet is
  /// recalculated. Only work on texts survives: a cell whose position and
  /// text are unchanged keeps its parse, so a caller that hands over its
  /// whole sheet after each edit re-reads only the texts that changed; and
  /// when the same cells come after a single pass that placed no block, with
  /// no names, supplied values or arrays, only what the changed texts reach
  /// is evaluated again (changed_cells() then lists what changed).
  std::expected<void, SheetError> replace_cells_at(std::span<const PlacedText> cells);
  /// The same, taking the list over: its memory is released before the
  /// recalculation needs its own.
  std::expected<void, SheetError> replace_cells_at(std::vector<PlacedText>&& cells);
  /// replace_cells_at for a caller that knows where its texts changed since
  /// the last list it handed in: every cell keeps its text and its place in
  /// that list but those of `edits` (a position, repeats allowed, with its
  /// text now; empty for no cell). The whole list, which `all` makes, is
  /// read only when the edits add or remove cells or the change cannot be
  /// followed from the last pass.
  std::expected<void, SheetError> replace_cells_edited(
      std::span<const PlacedText> edits, const std::function<std::vector<PlacedText>()>& all);
  std::expected<void, SheetError> recalculate();
  /// The cells whose value or spill owner the last recalculation changed,
  /// each once, in no fixed order; none when it was a full pass, after which
  /// any cell may have changed. Only replace_cells_at gives a list, when the
  /// previous recalculation left a graph it can start from.
  std::optional<std::span<const Position>> changed_cells() const {
    if (!changes_known_) return std::nullopt;
    return std::span<const Position>(changed_);
  }

  /// The anchor whose block covers the cell in the last pass, or none.
  std::optional<std::string> owner_of(std::string_view id) const;

  /// Largest block corner a spill may reach (rows, cols); beyond it a spill collides.
  void set_grid_bounds(std::uint32_t rows, std::uint32_t cols) {
    grid_rows_ = rows;
    grid_cols_ = cols;
  }

  /// The cell texts as set, in order; a view, nothing is copied.
  const SheetSources& sources() const { return sources_; }
  /// The values keyed by id text, built from the positional table on first
  /// use after a recalculation (one copy of every value): for tests and
  /// callers that look values up by id. Not safe to call from two threads.
  const OrderedMap<std::string, CellValue>& values() const;
  /// How many values values() lists, without building it.
  std::size_t value_count() const { return values_.size(); }
  /// Calls f(Position, const CellValue&) for each value stored at a cell, in
  /// the order values() lists them (values under ids that name no cell are
  /// left out). The write-back path: no id text is built.
  template <typename F>
  void for_each_value(F&& f) const {
    for (const StoredValue& v : values_)
      if (v.at_cell) f(v.pos, v.value);
  }
  /// The value at a cell, or null when the cell has none.
  const CellValue* value_at(Position p) const;
  /// The anchor whose block covers the cell in the last pass, or none.
  std::optional<Position> owner_at(Position p) const;
  /// A formula the sheet runs through its shape's shared program.
  struct SharedFormula {
    std::string_view text;
    /// The program's index. Two formulas of one index at one cell have one
    /// text. Holds while the sheet is not recalculated.
    std::int32_t shape = -1;
  };
  /// The sheet's formulas that run through their shape's shared program,
  /// found by cell without a call each; valid while the sheet is not
  /// recalculated.
  class SharedFormulas {
   public:
    /// The formula at `p` when its parse is a shared program; none otherwise.
    std::optional<SharedFormula> at(Position p) const {
      const std::int32_t i = programs_ > 0 ? sources_->index_at(p) : -1;
      if (i < 0) return std::nullopt;
      const SheetSources::Entry& e = sources_->entries_[static_cast<std::size_t>(i)];
      if (!e.at_cell || e.odd_id >= 0 || e.program < 0 ||
          static_cast<std::size_t>(e.program) >= programs_) {
        return std::nullopt;
      }
      return SharedFormula{e.text(), e.program};
    }

   private:
    friend class Sheet;
    SharedFormulas(const SheetSources& sources, std::size_t programs)
        : sources_(&sources), programs_(programs) {}
    const SheetSources* sources_;
    std::size_t programs_;  ///< 0 when no program is the sheet's own
  };
  SharedFormulas shared_formulas() const { return {sources_, own_programs()}; }
  /// The cells the formula of shape `shape` at `p` refers to, left to right,
  /// into `out`; false when one would lie before the first row or column.
  bool shape_cells(std::int32_t shape, Position p, std::vector<Position>& out) const;
  /// How far the references of shape `shape` reach from their formula's cell:
  /// the least and most offset on each axis, over every reference.
  struct ShapeReach {
    std::int64_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;
    bool reads = false;  ///< false when the shape refers to no cell
  };
  ShapeReach shape_reach(std::int32_t shape) const;
  const SpillState& spill() const { return spill_; }
  const std::shared_ptr<const Registry>& registry() const { return registry_; }

  /// Values supplied from outside, used instead of the cells' own texts.
  OrderedMap<std::string, CellValue>& supplied_values() { return supplied_values_; }
  /// Named definitions handed to name substitution.
  NamedDefinitions& names() { return names_; }
  /// Arrays supplied from outside, placed at their anchors in every pass.
  OrderedMap<std::string, ArrayValue>& supplied_arrays() { return supplied_arrays_; }

 private:
  struct Pass;
  friend struct Pass;
  /// How many programs the sheet's own parses name: 0 for a copy's parses.
  std::size_t own_programs() const;

  /// One computed value and its cell (when the id names one); the id text is
  /// kept only when it is not the cell's canonical A1 text (lower case,
  /// leading zeros, no cell).
  struct StoredValue {
    Position pos;
    bool at_cell = false;
    std::int32_t odd_id = -1;  ///< index into odd_ids_, or -1
    CellValue value;
  };
  /// Stores the texts of set_cells, taking them out of a list that is not const.
  template <typename Cells>
  void put_cells(Cells& cells);
  /// Drops every value, block and id computed so far, as a new sheet has none.
  void forget_results();
  /// Drops the parses kept in the sources and the trees they name.
  void forget_parses();
  /// Puts `cells` in as the sources' texts for replace_cells_at, keeping the
  /// parses of unchanged texts. False when the texts need set_cells_at: the
  /// sources are then empty.
  bool replace_texts(std::span<const PlacedText> cells);
  /// Puts `cells` in over the texts of the last pass and recalculates only
  /// what the changed texts reach, from the graph and order that pass left.
  /// False when that cannot give what a full pass gives: a full pass must
  /// then run (some texts may already be in).
  bool replace_changed(std::span<const PlacedText> cells);
  /// Whether replace_changed may start from the last pass's graph.
  bool graph_reusable() const;
  /// replace_changed's work once the entries whose texts change are in the
  /// scratch list of changed entries (ascending): the k-th gets `new_text(k)`.
  template <typename TextOf>
  bool recalculate_changed(TextOf&& new_text);
  /// replace_changed over `edits` alone (see replace_cells_edited).
  bool replace_edited(std::span<const PlacedText> edits);
  /// replace_changed when cells came, went or moved: the graph is laid anew,
  /// the values kept by position, and only what the new, changed and gone
  /// cells reach is evaluated again. False when the used extent moves under
  /// a formula over whole columns or rows, or past the tables' window.
  bool replace_moved(std::span<const PlacedText> cells);
  /// Sets the sources to exactly `cells`; an entry whose cell held the same
  /// text in `before` takes its parse over. `fresh`, when not null, gets the
  /// entries that do not, and `added` a flag for each entry whose cell had none.
  void adopt_texts(std::span<const PlacedText> cells, const SheetSources& before,
                   std::vector<std::int32_t>* fresh = nullptr, std::vector<char>* added = nullptr);
  /// recalculate(), which after a single pass from no results (`fresh`)
  /// keeps its graph for replace_changed.
  std::expected<void, SheetError> recalculate_all(bool fresh);
  /// Drops the kept parses once they outgrow the sheet, or come from another.
  void bound_parses();
  /// The nodes of a pass: the source entries, then the anchors of supplied
  /// arrays without a text, whose odd ids (or "") go to `anchor_odds`.
  std::vector<dag::Node> pass_nodes(bool any_supplied, std::vector<std::string_view>& anchor_odds);
  /// Passes over `nodes` until the blocks settle; the first keeps its graph
  /// when `keep_graph` and it placed no block.
  std::expected<void, SheetError> run_passes(std::vector<dag::Node>& nodes,
                                             const std::vector<std::string_view>& anchor_odds,
                                             bool keep_graph);
  std::string id_text(const StoredValue& v) const;
  std::int32_t add_odd_id(std::string_view id);
  /// Keeps the values for which keep(stored) holds, in order.
  template <typename Keep>
  void retain_values(Keep keep);

  SheetSources sources_;
  std::vector<StoredValue> values_;  ///< in the order values were first stored
  std::vector<std::string> odd_ids_;
  mutable OrderedMap<std::string, CellValue> values_by_id_;
  mutable bool values_by_id_stale_ = true;

  /// The tables a pass works in, kept so that the next recalculation reuses
  /// their memory, and the last pass's index of values by cell. A copied
  /// Sheet starts with fresh tables of its own.
  struct Scratch;
  struct ScratchHolder {
    ScratchHolder();
    ScratchHolder(const ScratchHolder&);
    ScratchHolder(ScratchHolder&&) noexcept;
    ScratchHolder& operator=(const ScratchHolder&);
    ScratchHolder& operator=(ScratchHolder&&) noexcept;
    ~ScratchHolder();
    std::unique_ptr<Scratch> tables;
  };
  ScratchHolder scratch_;
  Scratch& scratch();
  OrderedMap<std::string, CellValue> supplied_values_;
  NamedDefinitions names_;
  SpillState spill_;
  OrderedMap<std::string, ArrayValue> supplied_arrays_;
  std::shared_ptr<const Registry> registry_;
  std::uint32_t grid_rows_ = GRID_ROWS;
  std::uint32_t grid_cols_ = GRID_COLS;
  std::vector<Position> changed_;  ///< what changed_cells() lists
  bool changes_known_ = false;
};

namespace dag {

/// The ids of the rectangle between two corners, row by row; nothing when it
/// holds more than MAX_ARRAY_CELLS cells.
void expand_rect(std::string_view col_a, std::uint32_t row_a, std::string_view col_b,
                 std::uint32_t row_b, std::vector<std::string>& out);

/// The ids a tree depends on, left to right, duplicates kept; whole columns and
/// rows reach to the used extent.
void collect_refs_inner(const AstNode& tree, std::uint32_t last_row, std::uint32_t last_col,
                        std::vector<std::string>& out);

}  // namespace dag
}  // namespace korel_core
