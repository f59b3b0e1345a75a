// Messages and diagnostic dumps of StoreError, and the quoted form in which
// paths appear inside them (so a path with blanks, quotes or control
// characters is shown unambiguously and cannot disturb the terminal).
#include "store/errors.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "text/utf8.hpp"

namespace tabrin {
namespace errors {

std::string quote_path(std::string_view path) {
  std::string out = "\"";
  for (std::size_t i = 0; i < path.size();) {
    const text::Decoded decoded = text::decode_utf8(path, i);
    if (!decoded.valid) {
      // Every byte of a bad sequence is shown, one at a time.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(path[i]));
      ++i;
      continue;
    }
    const std::size_t len = decoded.length;
    const char32_t cp = decoded.code_point;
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

std::string StoreError::Engine::text() const {
  return std::visit(Overloaded{
                        [](const korel_core::SheetError& e) { return e.to_string(); },
                        [](const korel_core::RegistryError& e) { return e.to_string(); },
                        [](const std::string& e) { return e; },
                    },
                    error);
}

bool StoreError::is_cycle() const {
  const Engine* engine = get_if<Engine>();
  if (engine == nullptr) return false;
  const auto* sheet = std::get_if<korel_core::SheetError>(&engine->error);
  return sheet != nullptr && sheet->kind() == korel_core::SheetError::Kind::Cycle;
}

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
          [](const Engine& e) { return fmt::format("formula engine: {}", e.text()); },
          [](const Io& e) { return fmt::format("io: {}", e.error.message()); },
          [](const PatchAlreadyOpen& e) {
            return fmt::format("a patch is already being recorded into {}", quote_path(e.path));
          },
          [](const NoActivePatch&) { return std::string("no active patch"); },
          [](const DuplicateSheetName& e) {
            return fmt::format("sheet '{}' already exists", e.name);
          },
          [](const SaveFailed& e) { return fmt::format("sqlite error: {}", e.error.message); },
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
          [](const Engine& e) { return fmt::format("Engine({})", quote_path(e.text())); },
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
          [](const SaveFailed& e) {
            constexpr const char* kUnsaved[] = {"Kept", "Restored", "Lost"};
            return fmt::format(
                "SaveFailed {{ error: Error {{ code: {}, message: {} }}, unsaved: {} }}",
                e.error.code, quote_path(e.error.message), kUnsaved[static_cast<int>(e.unsaved)]);
          },
      },
      kind_);
}

}  // namespace tabrin
