// The changeset reader on outside bytes (patch files). Oracle: bytes it
// accepts are safe to hand to SQLite, whose iterator then reads the same
// changes, in the same order, of the same tables (a table's name read
// without case, as both do), and ends; and a changegroup takes them. The
// renderer then writes one line per change with no control character in
// it, or, when a workbook table has another shape, refuses before any line.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/changeset.hpp"
#include "store/patch_render.hpp"
#include "store/schema.hpp"
#include "text/ascii.hpp"

namespace cs = tabrin::store::changeset;

namespace {

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "accepted changeset, but SQLite %s\n", what);
  std::abort();
}

[[noreturn]] void misrendered(const char* what) {
  std::fprintf(stderr, "accepted changeset, but the renderer %s\n", what);
  std::abort();
}

bool misshapen(const cs::Parsed& parsed) {
  for (const cs::TableHeader& header : parsed.tables) {
    for (const auto& shape : tabrin::store::schema::kTableShapes) {
      if (header.name == shape.name && header.pk.size() != shape.columns) return true;
    }
  }
  return false;
}

void check_rendering(const cs::ByteView bytes, const cs::Parsed& parsed) {
  std::string text;
  auto rendered = tabrin::store::patch::render_changeset(bytes, text);
  if (misshapen(parsed)) {
    if (rendered || !text.empty()) misrendered("shows a workbook table of another shape");
    return;
  }
  if (!rendered) misrendered("fails");
  std::size_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++lines;
    } else if (c < 0x20 || c == 0x7f) {
      misrendered("writes a control character");
    }
  }
  if (lines != parsed.changes.size() || (!text.empty() && text.back() != '\n'))
    misrendered("writes another number of lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const cs::ByteView bytes(data, size);
  auto parsed = cs::parse(bytes);
  if (!parsed) return 0;
  auto iter = cs::Iterator::start(bytes);
  if (!iter) disagree("cannot start an iterator");
  std::size_t seen = 0;
  while (true) {
    auto more = iter->next();
    if (!more) disagree("fails while iterating");
    if (!*more) break;
    if (seen >= parsed->changes.size()) disagree("reads more changes");
    const char* table = nullptr;
    int columns = 0, op = 0, indirect = 0;
    sqlite3changeset_op(iter->handle(), &table, &columns, &op, &indirect);
    const cs::Change& change = parsed->changes[seen];
    if (op != change.op || (indirect != 0) != change.indirect || table == nullptr ||
        !text::ascii_iequal(parsed->tables[change.table].name, table))
      disagree("reads another change");
    ++seen;
  }
  if (seen != parsed->changes.size()) disagree("reads fewer changes");
  auto group = cs::ChangeGroup::create();
  if (!group || !group->add(bytes)) disagree("refuses it in a changegroup");
  check_rendering(bytes, *parsed);
  return 0;
}
