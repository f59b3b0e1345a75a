// The sheet as listed by the store. Every sheet statement is a member of
// Store (sheets.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tabrin::store {

struct SheetMeta {
  /// The primary key, compared byte for byte.
  std::string name;
  /// The listing key; 0 for every sheet the editor creates.
  std::int64_t sort_order = 0;
  std::optional<std::string> color;
  friend bool operator==(const SheetMeta&, const SheetMeta&) = default;
};

}  // namespace tabrin::store
