// The database underneath a Store, for tests that set up or inspect rows the
// store's own operations do not reach. Only tests see the connection.
#pragma once

#include <stdexcept>

#include "store/store.hpp"

namespace tabrin {

struct StoreTestAccess {
  static sqlite::Connection& conn(Store& store) { return store.conn_; }
  /// Whether the store keeps `sheet` in step with the database, so its next
  /// recalculation reads nothing.
  static bool keeps(const Store& store, std::string_view sheet) {
    return store.kept_in_step(sheet) != nullptr;
  }
};

/// The store's connection, with the computed texts that wait for a
/// write-back written first: a test reads and writes underneath what any
/// reader of the database would see.
inline sqlite::Connection& conn_of(Store& store) {
  if (!store.write_back()) throw std::runtime_error("the write-back failed");
  return StoreTestAccess::conn(store);
}

/// The store's connection as it stands, waiting texts unwritten.
inline sqlite::Connection& unsettled_conn_of(Store& store) {
  return StoreTestAccess::conn(store);
}

}  // namespace tabrin
