// The texts of a sheet's cells (SheetSources): entries in the order their ids
// were first set, found by position through a dense table over the grid and
// by any other id through hashes, each holding its text or, for a long text
// that is no formula, the text value its cell then shares.
#include <algorithm>
#include <cassert>
#include <string>

#include "dag_tables.hpp"
#include "korel_core/dag.hpp"

namespace korel_core {

using dag::pos_key;

// A full sheet's texts are mostly short: the entries take 56 bytes each.
static_assert(sizeof(SheetSources::Entry) <= 56);

std::string SheetSources::id_of(const Entry& e) const {
  return e.odd_id >= 0 ? odd_ids_[static_cast<std::size_t>(e.odd_id)] : a1::cell_id(e.pos);
}

std::int32_t SheetSources::sparse_index_at(Position p) const {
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

}  // namespace

template <typename Text>
void SheetSources::retext(Entry& e, Text&& text) {
  if (e.text() == text_of(text)) return;
  e.set_text(std::forward<Text>(text));
  e.tree = e.program = -1;
}

// The sheet retexts its entries with the texts it is handed.
template void SheetSources::retext(Entry& e, SheetSources::HeldText&& text);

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

}  // namespace korel_core
