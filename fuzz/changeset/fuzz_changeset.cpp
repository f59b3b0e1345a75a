// The changeset reader on outside bytes (patch files). Oracle: bytes it
// accepts are safe to hand to SQLite, whose iterator then reads the same
// changes, in the same order, and ends; and a changegroup takes them.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "store/changeset.hpp"

namespace cs = tabrin::changeset;

namespace {

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "accepted changeset, but SQLite %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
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
    if (op != change.op || (indirect != 0) != change.indirect ||
        parsed->tables[change.table].name != table)
      disagree("reads another change");
    ++seen;
  }
  if (seen != parsed->changes.size()) disagree("reads fewer changes");
  auto group = cs::ChangeGroup::create();
  if (!group || !group->add(bytes)) disagree("refuses it in a changegroup");
  return 0;
}
