// Changesets as people read them, and their inversion: the patch tools and
// the editor's patch view share these. One line per change, such as
// "UPDATE sheet: Sheet1", "Sheet1!B3: 1 \u2192 2" or "Sheet1!C [width]: + 30";
// texts are escaped so that no control character reaches a terminal.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/errors.hpp"

namespace tabrin::store {

/// One value of a change as the renderer shows it; a blob keeps only its size.
struct ValueDescription {
  struct Null {};
  struct Integer {
    std::int64_t value = 0;
  };
  struct Real {
    double value = 0;
  };
  /// Invalid UTF-8 already replaced by U+FFFD.
  struct Text {
    std::string value;
  };
  struct Blob {
    std::uint64_t size = 0;
  };
  using Variant = std::variant<Null, Integer, Real, Text, Blob>;

  Variant value;

  /// The description of a value SQLite handed out.
  static ValueDescription of(sqlite3_value* value);
  /// NULL, 42, 2.5, "quoted \"text\"", <blob 3B>.
  std::string text() const;
};

namespace patch {

/// The inverse changeset: INSERT and DELETE swapped, UPDATE's values swapped.
std::expected<std::vector<std::uint8_t>, StoreError> invert_bytes(
    std::span<const std::uint8_t> bytes);

/// Writes one line per change of the changeset to `out`, holding its lock
/// throughout. Sqlite for bytes that cannot be read and, before any line,
/// for a change to a workbook table whose column count is not the
/// workbook's; Io for a failed write. Lines written before a failure stay
/// written.
std::expected<void, StoreError> render_changeset(std::span<const std::uint8_t> bytes,
                                                 std::FILE* out);
/// The same lines appended to `out`.
std::expected<void, StoreError> render_changeset(std::span<const std::uint8_t> bytes,
                                                 std::string& out);

}  // namespace patch
}  // namespace tabrin::store
