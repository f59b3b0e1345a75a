// The unsaved-work tracker and its snapshot and restore (see unsaved.hpp).
#include "store/unsaved.hpp"

#include <array>
#include <string_view>

#include "store/changeset.hpp"

namespace tabrin::unsaved {
namespace {

/// A tracked table: its key is its leading `key_columns` columns, which is
/// how every one of them is declared.
struct Table {
  std::string_view name;
  int key_columns;
  int columns;
  std::string_view select;
  std::string_view upsert;
  std::string_view erase;
};

// Parents first: a cell needs its sheet, a format its cell.
constexpr std::array<Table, 4> kTables = {{
    {"sheet", 1, 5,
     "SELECT name, sort_order, color, created_at, updated_at FROM sheet WHERE name = ?1",
     "INSERT INTO sheet (name, sort_order, color, created_at, updated_at)"
     " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (name) DO UPDATE SET"
     " sort_order = excluded.sort_order, color = excluded.color,"
     " created_at = excluded.created_at, updated_at = excluded.updated_at",
     "DELETE FROM sheet WHERE name = ?1"},
    {"column_meta", 2, 3,
     "SELECT sheet_name, col, width FROM column_meta WHERE sheet_name = ?1 AND col = ?2",
     "INSERT INTO column_meta (sheet_name, col, width) VALUES (?1, ?2, ?3)"
     " ON CONFLICT (sheet_name, col) DO UPDATE SET width = excluded.width",
     "DELETE FROM column_meta WHERE sheet_name = ?1 AND col = ?2"},
    {"cell", 3, 7,
     "SELECT sheet_name, row, col, raw, computed, owner_row, owner_col FROM cell"
     " WHERE sheet_name = ?1 AND row = ?2 AND col = ?3",
     "INSERT INTO cell (sheet_name, row, col, raw, computed, owner_row, owner_col)"
     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (sheet_name, row, col) DO UPDATE SET"
     " raw = excluded.raw, computed = excluded.computed,"
     " owner_row = excluded.owner_row, owner_col = excluded.owner_col",
     "DELETE FROM cell WHERE sheet_name = ?1 AND row = ?2 AND col = ?3"},
    {"cell_format", 3, 4,
     "SELECT sheet_name, row, col, format_json FROM cell_format"
     " WHERE sheet_name = ?1 AND row = ?2 AND col = ?3",
     "INSERT INTO cell_format (sheet_name, row, col, format_json) VALUES (?1, ?2, ?3, ?4)"
     " ON CONFLICT (sheet_name, row, col) DO UPDATE SET format_json = excluded.format_json",
     "DELETE FROM cell_format WHERE sheet_name = ?1 AND row = ?2 AND col = ?3"},
}};

std::optional<std::size_t> table_index(std::string_view name) {
  for (std::size_t i = 0; i < kTables.size(); ++i) {
    if (kTables[i].name == name) return i;
  }
  return std::nullopt;
}

int admit_tracked(void*, const char* name) {
  return table_index(name) ? 1 : 0;
}

sqlite::Error out_of_memory() {
  return changeset::error_of(SQLITE_NOMEM);
}

sqlite::Result<Value> copy_value(sqlite3_value* value) {
  Value copy(sqlite3_value_dup(value), &sqlite3_value_free);
  if (!copy) return std::unexpected(out_of_memory());
  return copy;
}

/// The key of the change under the iterator: from its new values for an
/// INSERT, else from its old values, which always hold the key.
sqlite::Result<std::vector<Value>> change_key(sqlite3_changeset_iter* it, int op, int key_columns) {
  std::vector<Value> key;
  key.reserve(static_cast<std::size_t>(key_columns));
  for (int i = 0; i < key_columns; ++i) {
    sqlite3_value* value = nullptr;
    const int rc = op == SQLITE_INSERT ? sqlite3changeset_new(it, i, &value)
                                       : sqlite3changeset_old(it, i, &value);
    if (rc != SQLITE_OK) return std::unexpected(changeset::error_of(rc));
    if (value == nullptr) return std::unexpected(changeset::error_of(SQLITE_CORRUPT));
    auto copy = copy_value(value);
    if (!copy) return std::unexpected(copy.error());
    key.push_back(std::move(*copy));
  }
  return key;
}

sqlite::Result<void> bind_values(sqlite::Statement& stmt, const std::vector<Value>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int rc = sqlite3_bind_value(stmt.handle(), static_cast<int>(i) + 1, values[i].get());
    if (rc != SQLITE_OK) return std::unexpected(changeset::error_of(rc));
  }
  return {};
}

/// The row under `key` as it stands, none when there is none.
sqlite::Result<std::optional<std::vector<Value>>> read_row(sqlite::Connection& conn,
                                                           const Table& table,
                                                           const std::vector<Value>& key) {
  auto stmt = conn.prepare_cached(table.select);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_values(**stmt, key); !bound) return std::unexpected(bound.error());
  auto found = (*stmt)->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  std::vector<Value> columns;
  columns.reserve(static_cast<std::size_t>(table.columns));
  for (int i = 0; i < table.columns; ++i) {
    auto copy = copy_value(sqlite3_column_value((*stmt)->handle(), i));
    if (!copy) return std::unexpected(copy.error());
    columns.push_back(std::move(*copy));
  }
  return columns;
}

/// The sheet a row of any tracked table belongs to: its first key column.
void note_sheet(const std::vector<Value>& key, std::set<std::string, std::less<>>& sheets) {
  sqlite3_value* name = key.front().get();
  if (sqlite3_value_type(name) != SQLITE_TEXT) return;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(name));
  if (text != nullptr) sheets.emplace(text, static_cast<std::size_t>(sqlite3_value_bytes(name)));
}

sqlite::Result<void> run_with(sqlite::Connection& conn, std::string_view sql,
                              const std::vector<Value>& values) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = bind_values(**stmt, values); !bound) return bound;
  return (*stmt)->run();
}

}  // namespace

sqlite::Result<Tracker> Tracker::start(sqlite::Connection& conn) {
  sqlite3_session* raw = nullptr;
  if (const int rc = sqlite3session_create(conn.handle(), "main", &raw); rc != SQLITE_OK) {
    sqlite3session_delete(raw);
    return std::unexpected(changeset::error_of(rc));
  }
  sqlite::Session session(raw);
  sqlite3session_table_filter(raw, &admit_tracked, nullptr);
  if (const int rc = sqlite3session_attach(raw, nullptr); rc != SQLITE_OK) {
    return std::unexpected(changeset::error_of(rc));
  }
  return Tracker(std::move(session));
}

void Tracker::enable(bool on) {
  sqlite3session_enable(session_.handle(), on ? 1 : 0);
}

sqlite::Result<Snapshot> Tracker::snapshot(sqlite::Connection& conn) const {
  changeset::Buffer changed;
  if (const int rc =
          sqlite3session_changeset(session_.handle(), changed.size_out(), changed.data_out());
      rc != SQLITE_OK) {
    return std::unexpected(changeset::error_of(rc));
  }
  Snapshot snapshot;
  for (std::size_t i = 0; i < kTables.size(); ++i) snapshot.tables.push_back(TableRows{i, {}});
  auto it = changeset::Iterator::start(changed.view());
  if (!it) return std::unexpected(it.error());
  for (;;) {
    auto more = it->next();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const char* name = nullptr;
    int columns = 0;
    int op = 0;
    int indirect = 0;
    if (const int rc = sqlite3changeset_op(it->handle(), &name, &columns, &op, &indirect);
        rc != SQLITE_OK) {
      return std::unexpected(changeset::error_of(rc));
    }
    const std::optional<std::size_t> index = name != nullptr ? table_index(name) : std::nullopt;
    if (!index) continue;
    const Table& table = kTables[*index];
    auto key = change_key(it->handle(), op, table.key_columns);
    if (!key) return std::unexpected(key.error());
    auto row = read_row(conn, table, *key);
    if (!row) return std::unexpected(row.error());
    note_sheet(*key, snapshot.sheets);
    snapshot.tables[*index].rows.push_back(Row{std::move(*key), std::move(*row)});
  }
  return snapshot;
}

sqlite::Result<void> restore(sqlite::Connection& conn, const Snapshot& snapshot) {
  // Rows present go in parents first; rows gone leave children first, so no
  // step ever breaks a foreign key.
  for (const TableRows& table : snapshot.tables) {
    for (const Row& row : table.rows) {
      if (!row.columns) continue;
      if (auto done = run_with(conn, kTables[table.table].upsert, *row.columns); !done) return done;
    }
  }
  for (auto table = snapshot.tables.rbegin(); table != snapshot.tables.rend(); ++table) {
    for (const Row& row : table->rows) {
      if (row.columns) continue;
      if (auto done = run_with(conn, kTables[table->table].erase, row.key); !done) return done;
    }
  }
  return {};
}

}  // namespace tabrin::unsaved
