// The database underneath a Store, for tests that set up or inspect rows the
// store's own operations do not reach. Only tests see the connection.
#pragma once

#include "store/store.hpp"

namespace tabrin {

struct StoreTestAccess {
  static sqlite::Connection& conn(Store& store) { return store.conn_; }
};

/// The store's connection.
inline sqlite::Connection& conn_of(Store& store) {
  return StoreTestAccess::conn(store);
}

}  // namespace tabrin
