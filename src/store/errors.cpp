// Messages and diagnostic dumps of StoreError, and the quoted form in which
// paths appear inside them (so a path with blanks, quotes or control
// characters is shown unambiguously and cannot disturb the terminal).
#include "store/errors.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace tabrin {
namespace errors {
namespace {

/// Length of the valid UTF-8 sequence starting at `i` and its code point, or none.
std::optional<std::pair<std::size_t, char32_t>> decode_utf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) return std::pair{std::size_t{1}, char32_t{lead}};
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{len, cp};
}

}  // namespace

std::string quote_path(std::string_view path) {
  std::string out = "\"";
  for (std::size_t i = 0; i < path.size();) {
    const auto decoded = decode_utf8(path, i);
    if (!decoded) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(path[i]));
      ++i;
      continue;
    }
    const auto [len, cp] = *decoded;
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(path.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace errors

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string StoreError::message() const {
  using errors::quote_path;
  return std::visit(
      Overloaded{
          [](const Sqlite& e) { return fmt::format("sqlite error: {}", e.error.message); },
          [](const LegacyDatabase& e) {
            return fmt::format(
                "{} is a legacy draxel_sheets database; migrate it with `tabrin migrate <old> "
                "<new>` first",
                quote_path(e.path));
          },
          [](const UnknownDatabase& e) {
            return fmt::format(
                "{} is not a recognised tabrin database (application_id={:#010x}, "
                "user_version={})",
                quote_path(e.path), static_cast<std::uint32_t>(e.app_id), e.user_version);
          },
          [](const UnsupportedSchemaVersion& e) {
            return fmt::format(
                "{} is a tabrin database from a future schema version ({}); this build supports "
                "up to v{}",
                quote_path(e.path), e.user_version, e.supported);
          },
          [](const Engine& e) { return fmt::format("formula engine: {}", e.text); },
          [](const Io& e) { return fmt::format("io: {}", e.error.message()); },
          [](const PatchAlreadyOpen& e) {
            return fmt::format("a patch is already being recorded into {}", quote_path(e.path));
          },
          [](const NoActivePatch&) { return std::string("no active patch"); },
          [](const DuplicateSheetName& e) {
            return fmt::format("sheet '{}' already exists", e.name);
          },
      },
      kind_);
}

std::string StoreError::debug() const {
  using errors::quote_path;
  return std::visit(
      Overloaded{
          [](const Sqlite& e) {
            return fmt::format("Sqlite(Error {{ code: {}, message: {} }})", e.error.code,
                               quote_path(e.error.message));
          },
          [](const LegacyDatabase& e) {
            return fmt::format("LegacyDatabase {{ path: {} }}", quote_path(e.path));
          },
          [](const UnknownDatabase& e) {
            return fmt::format("UnknownDatabase {{ path: {}, app_id: {}, user_version: {} }}",
                               quote_path(e.path), e.app_id, e.user_version);
          },
          [](const UnsupportedSchemaVersion& e) {
            return fmt::format(
                "UnsupportedSchemaVersion {{ path: {}, user_version: {}, supported: {} }}",
                quote_path(e.path), e.user_version, e.supported);
          },
          [](const Engine& e) { return fmt::format("Engine({})", quote_path(e.text)); },
          [](const Io& e) {
            return fmt::format("Io({} (os error {}))", e.error.message(), e.error.value());
          },
          [](const PatchAlreadyOpen& e) {
            return fmt::format("PatchAlreadyOpen {{ path: {} }}", quote_path(e.path));
          },
          [](const NoActivePatch&) { return std::string("NoActivePatch"); },
          [](const DuplicateSheetName& e) {
            return fmt::format("DuplicateSheetName({})", quote_path(e.name));
          },
      },
      kind_);
}

}  // namespace tabrin
