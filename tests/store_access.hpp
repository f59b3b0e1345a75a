// The database underneath a Store, for tests that set up or inspect rows the
// store's own operations do not reach. Only tests see the connection.
#pragma once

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

/// The store's connection.
inline sqlite::Connection& conn_of(Store& store) {
  return StoreTestAccess::conn(store);
}

}  // namespace tabrin
