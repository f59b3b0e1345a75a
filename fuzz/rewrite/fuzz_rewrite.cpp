// The reference rewriters on outside formulas. Oracle: a formula that parses
// still parses after copying, row and column insertion and deletion; the
// rewrite of formulas by their shared shapes gives each formula what its
// rewrite alone gives.
//
// Input: four bytes of edit (row and column offsets, the line an insertion or
// deletion touches, how many lines), then the formula text after "=".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "korel_core/parser.hpp"
#include "korel_core/refs.hpp"

namespace {

void must_parse(const std::string& before, const std::string& after, const char* what) {
  if (korel_core::Parser::parse(after)) return;
  std::fprintf(stderr, "%s turned %s into %s, which does not parse\n", what, before.c_str(),
               after.c_str());
  std::abort();
}

/// The formula and two copies of it filled down and right, rewritten by
/// shape in one StructuralRewrite, each against its rewrite alone.
void same_by_shape(const std::string& formula, const korel_core::Deletion& lines,
                   korel_core::refs::StructuralRewrite::Change change) {
  using korel_core::refs::StructuralRewrite;
  StructuralRewrite rewrite(lines, change);
  const korel_core::Position at{3, 2};
  for (const auto& [rows, cols] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}}) {
    const std::string copy = korel_core::refs::shift_formula_refs(formula, rows, cols, 1000, 26);
    const korel_core::Position cell{at.row + static_cast<std::uint32_t>(rows),
                                    at.col + static_cast<std::uint32_t>(cols)};
    const std::string alone = change == StructuralRewrite::Change::Insertion
                                  ? korel_core::refs::adjust_refs_for_insertion(copy, lines)
                                  : korel_core::refs::adjust_refs_for_deletion(copy, lines);
    const std::string by_shape = rewrite(copy, cell);
    if (by_shape == alone) continue;
    std::fprintf(stderr, "by shape %s became %s, alone %s\n", copy.c_str(), by_shape.c_str(),
                 alone.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 4096) return 0;
  const auto rows = static_cast<std::int8_t>(data[0]);
  const auto cols = static_cast<std::int8_t>(data[1]);
  // Lines near 0 and near the 32-bit limits.
  const std::uint32_t line = (data[2] & 0x80) ? 4294967295u - (data[2] & 0x7F) : data[2];
  const std::uint32_t count = 1 + data[3] % 4;
  const std::string formula = "=" + std::string(reinterpret_cast<const char*>(data + 4), size - 4);
  if (!korel_core::Parser::parse(formula)) return 0;

  using korel_core::refs::adjust_refs_for_deletion;
  using korel_core::refs::adjust_refs_for_insertion;
  using korel_core::refs::shift_formula_refs;
  must_parse(formula, shift_formula_refs(formula, rows, cols, 1000, 26), "copying");
  must_parse(formula, shift_formula_refs(formula, rows, cols, 4294967295u, 4294967295u),
             "copying on the widest grid");
  // An insertion repeats its index once per line; a deletion names each line.
  const std::vector<std::uint32_t> inserted(count, line);
  std::vector<std::uint32_t> deleted;
  for (std::uint32_t k = 0; k < count && line + k >= line; ++k) deleted.push_back(line + k);
  for (bool columns : {false, true}) {
    auto edit = [&](const std::vector<std::uint32_t>& v) {
      return columns ? korel_core::Deletion{v, {}} : korel_core::Deletion{{}, v};
    };
    must_parse(formula, adjust_refs_for_insertion(formula, edit(inserted)), "insertion");
    must_parse(formula, adjust_refs_for_deletion(formula, edit(deleted)), "deletion");
    same_by_shape(formula, edit(inserted), korel_core::refs::StructuralRewrite::Change::Insertion);
    same_by_shape(formula, edit(deleted), korel_core::refs::StructuralRewrite::Change::Deletion);
  }
  return 0;
}
